// The CSV export of the odd values opened by LibreOffice Calc, as a user who
// double-clicks the file gets it (the text import's own defaults), and as a script's
// `soffice --convert-to` with no options gets it: Calc saves what it read as xlsx,
// read back from the sheet XML. Every value must come back in its own cell as
// stored, except where Calc itself cannot keep it; those are named below with what
// Calc makes of them, so a change on either side shows.
#include "export_test_support.h"
#include "odd_values.h"
#include "table_export.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <map>

using namespace gps;
using namespace gps::test;

namespace {

// Per odd value two rows: the value in one shown column (a different one each
// value) among plain neighbours, then the value in every column, so a value that
// spills into its neighbours or swallows them shows.
std::vector<StoredRecord> oddRecords(const std::vector<ExportColumn>& columns) {
    std::vector<StoredRecord> out;
    const auto values = oddExportValues();
    for (qsizetype i = 0; i < values.size(); ++i) {
        StoredRecord alone;
        alone.id = 2 * i + 1;
        for (int k = 0; k < kFieldCount; ++k) alone.fields[k] = QStringLiteral("r%1f%2").arg(i).arg(k);
        alone.fields[columns[static_cast<size_t>(i) % columns.size()].field] = values[i].second;
        StoredRecord everywhere;
        everywhere.id = 2 * i + 2;
        everywhere.fields.fill(values[i].second);
        out.push_back(alone);
        out.push_back(everywhere);
    }
    return out;
}

struct Cell {
    QString text;
    QString type;  // "s" or "inlineStr" text, "n" a number, "" no cell
    bool operator==(const Cell& o) const { return text == o.text && type == o.type; }
};

QString describe(const Cell& c) {
    QString shown;
    for (const QChar ch : c.text.left(40)) {
        shown += ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch.isNonCharacter()
                     ? QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'))
                     : QString(ch);
    }
    return QStringLiteral("%1 \"%2\"%3")
        .arg(c.type.isEmpty() ? QStringLiteral("no cell") : c.type, shown,
             c.text.size() > 40 ? QStringLiteral("…") : QString());
}

// What Calc holds for an exported value: the CSV's text (a value that a spreadsheet
// would run carries the export's leading '; Calc shows it, as it takes no ' in a file
// for its own input mark), less what Calc itself cannot keep.
Cell whatCalcKeeps(const QString& name, const QString& value) {
    if (value.isEmpty()) return {};  // no cell at all
    // Numbers written as text: Calc's import reads a field that looks like a number
    // as one, quoted or not, unless the user marks the column as text.
    if (name == QLatin1String("0800")) return {QStringLiteral("800"), QStringLiteral("n")};
    if (name == QLatin1String("1E5")) return {QStringLiteral("100000"), QStringLiteral("n")};
    QString text = csvValue(value);
    // A cell's line breaks are LF only: CR LF and a lone CR become LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // A cell holds no NUL.
    text.remove(QChar(0));
    return {text, QStringLiteral("s")};
}

// The bytes Calc read as Windows-1252 characters: the 27 of its own above 0x7F, the
// Latin-1 ones as themselves, and the five bytes it has no character for as Calc
// keeps them, U+F100 plus the byte.
QByteArray windows1252Bytes(const QString& text) {
    QByteArray out;
    QStringEncoder toBytes("Windows-1252");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0xF100 && u <= 0xF1FF) {
            out += char(u - 0xF100);
        } else if (u < 0x100) {
            out += char(u);
        } else {
            out += QByteArray(toBytes(QStringView(&c, 1)));
        }
    }
    return out;
}

// Runs Calc on `csv` with a profile and home of its own under `work`, so parallel
// runs and a user's own LibreOffice never meet; the xlsx it writes, or "" with why.
QString convertWithCalc(const QString& soffice, const QString& csv, const QString& work,
                        const QString& inFilter, QString* why) {
    QDir().mkpath(work + "/home");
    QDir().mkpath(work + "/out");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", work + "/home");
    env.remove("SAL_USE_VCLPLUGIN");
    QStringList args{"--headless", "--norestore", "--nolockcheck", "--nodefault",
                     "-env:UserInstallation=" + QUrl::fromLocalFile(work + "/profile").toString()};
    if (!inFilter.isEmpty()) args << "--infilter=" + inFilter;
    args << "--convert-to"
         << "xlsx"
         << "--outdir" << work + "/out" << csv;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(soffice, args);
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        *why = "soffice did not finish within 3 minutes";
        return {};
    }
    const QString xlsx = work + "/out/" + QFileInfo(csv).completeBaseName() + ".xlsx";
    if (p.exitCode() != 0 || !QFile::exists(xlsx)) {
        *why =
            "soffice failed: " + QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput());
        return {};
    }
    return xlsx;
}

}  // namespace

class CalcReadBackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void calcKeepsEveryValueInItsCell_data() {
        QTest::addColumn<QString>("inFilter");
        QTest::addColumn<bool>("readAsWindows1252");
        // Calc's text import as it opens for a user: separators comma, semicolon and
        // tab, the double quote, the character set the file's BOM names (UTF-8),
        // from line 1, standard columns, quoted fields not forced to text, no special
        // numbers, no formulas evaluated (its configuration's CSVImport defaults).
        QTest::newRow("text import defaults")
            << "CSV:44/59/9,34,76,1,,0,false,false,false,false,false,-1,false" << false;
        // A script's conversion with no options at all: Calc then reads the bytes as
        // Windows-1252 whatever the BOM says, so every character beyond ASCII comes
        // out as the characters of its UTF-8 bytes; the cells must still part where
        // the values do and hold those bytes whole.
        QTest::newRow("no options") << "" << true;
    }
    void calcKeepsEveryValueInItsCell() {
        QFETCH(QString, inFilter);
        QFETCH(bool, readAsWindows1252);
        const QString soffice = QStandardPaths::findExecutable("soffice");
        QVERIFY2(!soffice.isEmpty(), "no soffice: scripts/install-deps.sh installs libreoffice-calc-nogui");
        QTemporaryDir dir;
        const QString csv = dir.filePath("odd.csv");
        const auto columns = shownColumns();
        const auto records = oddRecords(columns);
        {
            TableExport ex(ExportFormat::Csv, csv, columns);
            QVERIFY_THROWS_NO_EXCEPTION(ex.addRows(records));
            QVERIFY_THROWS_NO_EXCEPTION(ex.finish());
        }
        QString why;
        const QString xlsx = convertWithCalc(soffice, csv, dir.filePath("calc"), inFilter, &why);
        QVERIFY2(!xlsx.isEmpty(), qPrintable(why));
        const QJsonObject book = readBackAll({{"xlsx", xlsx}})[0].toObject();
        const QJsonArray sheets = book["sheets"].toArray();
        QCOMPARE(sheets.size(), 1);
        const Rows rows = rowsOf(sheets[0].toObject()["rows"]);
        const Rows types = rowsOf(sheets[0].toObject()["cell_types"]);

        QStringList wrong;
        auto check = [&](int row, int column, const QString& name, const Cell& want) {
            Cell got{row < rows.size() && column < rows[row].size() ? rows[row][column] : QString(),
                     row < types.size() && column < types[row].size() ? types[row][column] : QString()};
            if (readAsWindows1252) {
                QStringDecoder fromUtf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
                got.text = fromUtf8(windows1252Bytes(got.text));
            }
            // One line for each way a value comes back wrong, wherever it stands.
            if (!(got == want))
                wrong << QStringLiteral("%1: got %2, want %3").arg(name, describe(got), describe(want));
            Q_UNUSED(row);
            Q_UNUSED(column);
        };
        QStringList header;
        for (const ExportColumn& c : columns) header << c.caption;
        // The BOM is the first header's own when Calc does not take it for one.
        if (readAsWindows1252) header[0].prepend(QChar(0xFEFF));
        for (int k = 0; k < int(columns.size()); ++k) check(0, k, "header", {header[k], "s"});
        const auto values = oddExportValues();
        for (qsizetype i = 0; i < values.size(); ++i) {
            const auto& [name, value] = values[i];
            const Cell want = whatCalcKeeps(QString::fromUtf8(name), value);
            for (int copy = 0; copy < 2; ++copy) {
                const int row = int(2 * i + copy) + 1;
                const StoredRecord& r = records[static_cast<size_t>(row - 1)];
                for (int k = 0; k < int(columns.size()); ++k) {
                    const QString& v = r.fields[columns[static_cast<size_t>(k)].field];
                    check(row, k, v == value ? QString::fromUtf8(name) : QStringLiteral("its neighbour"),
                          v == value ? want : Cell{v, "s"});
                }
            }
        }
        if (rows.size() != int(records.size()) + 1)
            wrong << QStringLiteral("%1 rows, want %2").arg(rows.size()).arg(records.size() + 1);
        wrong.removeDuplicates();
        for (const QString& w : wrong) qWarning().noquote() << w;
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("%1 kinds of wrong cells, listed above").arg(wrong.size())));
    }
};

QTEST_MAIN(CalcReadBackTest)
#include "test_calc_read_back.moc"
