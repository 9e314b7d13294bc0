// Copy and export of what the grid shows: the files read back by other programs'
// readers (python3's csv module, the xlsx's sheet XML) give exactly the stored
// values in the shown columns and order; a failure, a full disk or a cancel leaves
// the chosen name as it was and no temporary file behind.
#include "export_test_support.h"
#include "fault_support.h"
#include "odd_values.h"
#include "table_export.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace gps;
using namespace gps::test;

namespace {

// One row per shown column holding `value` there (and in hidden field 7), each
// other field a text naming its row and field, then one row holding it everywhere.
std::vector<StoredRecord> recordsWith(const QString& value, const std::vector<ExportColumn>& columns) {
    std::vector<StoredRecord> out;
    for (size_t i = 0; i <= columns.size(); ++i) {
        StoredRecord r;
        r.id = static_cast<int64_t>(i) + 1;
        for (int k = 0; k < kFieldCount; ++k) r.fields[k] = QStringLiteral("r%1f%2").arg(i).arg(k);
        if (i < columns.size()) {
            r.fields[columns[i].field] = value;
            r.fields[7] = value;
        } else {
            r.fields.fill(value);
        }
        out.push_back(r);
    }
    return out;
}

// What a reader should find: the header, then the shown fields of every row.
Rows expected(const std::vector<ExportColumn>& columns, const std::vector<StoredRecord>& records,
              bool formulaGuard) {
    Rows out;
    QStringList header;
    for (const ExportColumn& c : columns) header << c.caption;
    out << header;
    for (const StoredRecord& r : records) {
        QStringList line;
        for (const ExportColumn& c : columns) {
            const QString& v = r.fields[c.field];
            line << (formulaGuard ? csvValue(v) : v);
        }
        out << line;
    }
    return out;
}

QJsonObject readBack(const QString& kind, const QString& path) {
    return readBackAll({{kind, path}})[0].toObject();
}

Rows sheetRows(const QJsonObject& book, int sheet) {
    const QJsonArray sheets = book["sheets"].toArray();
    return sheet < sheets.size() ? rowsOf(sheets[sheet].toObject()["rows"]) : Rows{};
}

QString suffixOf(ExportFormat f) {
    return f == ExportFormat::Csv ? "csv" : "xlsx";
}

// Adds the rows in chunks of `chunk`, as the export job will.
void addInChunks(TableExport& ex, const std::vector<StoredRecord>& rows, size_t chunk = 2) {
    for (size_t i = 0; i < rows.size(); i += chunk) {
        const auto end = rows.begin() + static_cast<qsizetype>(std::min(rows.size(), i + chunk));
        ex.addRows(std::vector<StoredRecord>(rows.begin() + static_cast<qsizetype>(i), end));
    }
}

// The failure `work` throws, if any.
template <typename Work>
std::optional<CatalogueError> failureOf(Work work) {
    try {
        work();
    } catch (const CatalogueError& e) {
        return e;
    }
    return std::nullopt;
}

// An export's failure names the target it could not write.
bool namesTarget(const CatalogueError& e, const QString& target) {
    return e.inWrittenFile() && e.place()->file == target;
}

// Enough rows that the file far outgrows the smallest limits below.
std::vector<StoredRecord> bulkRows(int n) {
    std::vector<StoredRecord> out;
    for (int i = 0; i < n; ++i) {
        StoredRecord r;
        r.id = i + 1;
        for (int k = 0; k < kFieldCount; ++k)
            r.fields[k] =
                QStringLiteral("行%1 字段%2 凯立德导航 \"GPS\", <%3>").arg(i).arg(k).arg(i * 7919 % 10007);
        out.push_back(r);
    }
    return out;
}

const QByteArray kOldBytes = QByteArrayLiteral("the file that was there before\r\n");

}  // namespace

class TableExportTest : public QObject {
    Q_OBJECT

private:
    static void oddValues() {
        QTest::addColumn<QString>("value");
        for (const auto& [name, value] : oddExportValues()) QTest::newRow(name) << value;
    }

private Q_SLOTS:
    // The same rows as CSV, as xlsx and as clipboard text, each over the shown
    // columns in shown order.
    void readsBackExactly_data() { oddValues(); }
    void readsBackExactly() {
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString csv = dir.filePath("导出.csv");
        const QString xlsx = dir.filePath("导出.xlsx");
        const QString clip = dir.filePath("clip.txt");
        writeBytes(csv, kOldBytes);
        writeBytes(xlsx, kOldBytes);
        const auto columns = shownColumns();
        const auto records = recordsWith(value, columns);

        for (const QString& target : {csv, xlsx}) {
            TableExport ex(target == csv ? ExportFormat::Csv : ExportFormat::Xlsx, target, columns);
            QVERIFY_THROWS_NO_EXCEPTION(addInChunks(ex, records));
            QVERIFY_THROWS_NO_EXCEPTION(ex.finish());
            QCOMPARE(ex.rowsWritten(), static_cast<int64_t>(records.size()));
        }
        writeBytes(clip, clipboardText(columns, records).toUtf8());
        QCOMPARE(entries(dir.path()), QStringList({"clip.txt", "导出.csv", "导出.xlsx"}));

        const QJsonArray got = readBackAll({{"csv", csv}, {"xlsx", xlsx}, {"tsv", clip}});
        QCOMPARE(got.size(), 3);

        // CSV: a BOM, CRLF line ends, RFC 4180 quoting, formula-like values guarded.
        const QJsonObject fromCsv = got[0].toObject();
        QVERIFY(fromCsv["bom"].toBool());
        QVERIFY2(fromCsv["canonical"].toBool(), "not CRLF line ends with RFC 4180 quoting");
        COMPARE_ROWS(rowsOf(fromCsv["rows"]), expected(columns, records, true));
        // A spreadsheet that splits at comma, semicolon and tab alike finds one value
        // a cell all the same.
        COMPARE_ROWS(rowsOf(fromCsv["guessed_rows"]), expected(columns, records, true));

        // xlsx: every value a string, the header frozen.
        const QJsonArray sheets = got[1].toObject()["sheets"].toArray();
        QCOMPARE(sheets.size(), 1);
        const QJsonObject sheet = sheets[0].toObject();
        QCOMPARE(sheet["name"].toString(), QStringLiteral("数据"));
        QCOMPARE(sheet["frozen_rows"].toInt(), 1);
        for (const QJsonValue& t : sheet["types"].toArray())
            QVERIFY2(t.toString() == "inlineStr" || t.toString() == "s",
                     qPrintable("a cell that is not a string: " + t.toString()));
        Rows want = expected(columns, records, false);
        // A row with no value at all has no cells, and at the end of a sheet no trace.
        while (want.back().join(QString()).isEmpty()) want.removeLast();
        COMPARE_ROWS(rowsOf(sheet["rows"]), want);
        // Every data cell carries the text format, not only the sheet's last row.
        QVERIFY(sheet["data_cells"].toInt() > 0);
        QCOMPARE(sheet["not_text_cells"].toArray(), QJsonArray());

        // Clipboard: what a CSV reader set to tabs gives, as spreadsheets read pasted
        // text; CRLF line ends, no BOM.
        const QJsonObject fromClip = got[2].toObject();
        QVERIFY(!fromClip["bom"].toBool());
        QVERIFY2(fromClip["canonical"].toBool(), "not CRLF line ends with minimal quoting");
        COMPARE_ROWS(rowsOf(fromClip["rows"]), expected(columns, records, false));
    }

    // A single shown column with an empty value still reads back as a row.
    void singleEmptyColumnKeepsItsRows_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("csv") << int(ExportFormat::Csv);
        QTest::newRow("clipboard") << -1;
    }
    void singleEmptyColumnKeepsItsRows() {
        QFETCH(int, format);
        QTemporaryDir dir;
        const std::vector<ExportColumn> columns = {{3, fieldNames()[3]}};
        std::vector<StoredRecord> records(3);
        records[1].fields[3] = "方案";
        const QString path = dir.filePath("one.csv");
        if (format < 0) {
            writeBytes(path, clipboardText(columns, records).toUtf8());
        } else {
            TableExport ex(ExportFormat::Csv, path, columns);
            QVERIFY_THROWS_NO_EXCEPTION(ex.addRows(records));
            QVERIFY_THROWS_NO_EXCEPTION(ex.finish());
        }
        const QJsonObject got = readBack(format < 0 ? "tsv" : "csv", path);
        QVERIFY(got["canonical"].toBool());
        COMPARE_ROWS(rowsOf(got["rows"]), expected(columns, records, false));
    }

    void sheetsContinue_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("none") << 0 << QStringList{"数据"};
        QTest::newRow("one") << 1 << QStringList{"数据"};
        QTest::newRow("a full sheet") << 3 << QStringList{"数据"};
        QTest::newRow("one over") << 4 << QStringList{"数据", "数据 2"};
        QTest::newRow("two full") << 6 << QStringList{"数据", "数据 2"};
        QTest::newRow("three sheets") << 8 << QStringList{"数据", "数据 2", "数据 3"};
    }
    void sheetsContinue() {
        QFETCH(int, rows);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        const QString target = dir.filePath("多表.xlsx");
        const auto columns = shownColumns();
        const auto records = bulkRows(rows);
        ExportOptions options;
        options.rowsPerSheet = 3;

        TableExport ex(ExportFormat::Xlsx, target, columns, options);
        QVERIFY_THROWS_NO_EXCEPTION(addInChunks(ex, records, 5));
        QVERIFY_THROWS_NO_EXCEPTION(ex.finish());

        const Rows all = expected(columns, records, false);
        const QJsonArray sheets = readBack("xlsx", target)["sheets"].toArray();
        QStringList gotNames;
        Rows data;
        for (const QJsonValue& s : sheets) {
            const QJsonObject sheet = s.toObject();
            gotNames << sheet["name"].toString();
            QCOMPARE(sheet["frozen_rows"].toInt(), 1);
            const Rows got = rowsOf(sheet["rows"]);
            QVERIFY(!got.isEmpty());
            QCOMPARE(got.front(), all.front());  // the header on every sheet
            QVERIFY(got.size() - 1 <= 3);
            QCOMPARE(sheet["data_cells"].toInt(), int(got.size() - 1) * int(columns.size()));
            QCOMPARE(sheet["not_text_cells"].toArray(), QJsonArray());
            data << got.mid(1);
        }
        QCOMPARE(gotNames, names);
        COMPARE_ROWS(data, all.mid(1));
    }

    // Widths follow the header and the content, within bounds.
    void columnsGetReadableWidths() {
        QTemporaryDir dir;
        const QString target = dir.filePath("widths.xlsx");
        const std::vector<ExportColumn> columns = {
            {0, "品牌"}, {1, "M"}, {2, "外置卡类型外置卡类型"}, {3, "x"}};
        StoredRecord r;
        r.fields[0] = "a";
        r.fields[1] = QString(30, u'W');
        r.fields[2] = "b";
        r.fields[3] = QString(10000, u'长');
        TableExport ex(ExportFormat::Xlsx, target, columns);
        QVERIFY_THROWS_NO_EXCEPTION(ex.addRows({r}));
        QVERIFY_THROWS_NO_EXCEPTION(ex.finish());

        const QJsonArray sheets = readBack("xlsx", target)["sheets"].toArray();
        QCOMPARE(sheets.size(), 1);
        const QJsonArray widths = sheets[0].toObject()["widths"].toArray();
        QCOMPARE(widths.size(), 4);
        const double shortOne = widths[0].toDouble(), content = widths[1].toDouble(),
                     header = widths[2].toDouble(), huge = widths[3].toDouble();
        QVERIFY2(shortOne >= 8 && shortOne < 12, qPrintable(QString::number(shortOne)));
        QVERIFY2(content >= 30 && content < 36, qPrintable(QString::number(content)));
        // Ten wide characters in the header.
        QVERIFY2(header >= 20 && header < 26, qPrintable(QString::number(header)));
        QVERIFY2(huge >= 50 && huge <= 61, qPrintable(QString::number(huge)));  // capped
    }

    // Spreadsheets count UTF-16 code units: an emoji takes two. The CSV carries any length.
    void cellLimit_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("tooLong");
        const int xlsx = int(ExportFormat::Xlsx);
        QTest::newRow("32767 ASCII") << xlsx << QString(32767, u'a') << false;
        QTest::newRow("32767 Chinese") << xlsx << QString(32767, u'长') << false;
        QTest::newRow("32767 with CR escapes") << xlsx << repeatTo("ab\r", 32767) << false;
        QTest::newRow("16383 emoji and one more") << xlsx << repeatTo("😀", 32766) + u'a' << false;
        // Written as _x005F_x0041_ so that it reads back as typed: the limit is the
        // value's, not the longer text in the file.
        QTest::newRow("32767 with _x0041_") << xlsx << repeatTo("_x0041_", 32767) << false;
        QTest::newRow("32762 with one _x0041_") << xlsx << QString(32755, u'长') + "_x0041_" << false;
        QTest::newRow("32767 with NUL") << xlsx << repeatTo(QStringLiteral("a") + QChar(0), 32767) << false;
        QTest::newRow("32768 with _x0041_") << xlsx << repeatTo("_x0041_", 32768) << true;
        QTest::newRow("32768 ASCII") << xlsx << QString(32768, u'a') << true;
        QTest::newRow("16384 emoji") << xlsx << repeatTo("😀", 32768) << true;
        QTest::newRow("100000 Chinese") << xlsx << QString(100000, u'长') << true;
        QTest::newRow("csv 100000") << int(ExportFormat::Csv) << repeatTo("长,\"\r\n", 100000) << false;
    }
    void cellLimit() {
        QFETCH(int, format);
        QFETCH(QString, value);
        QFETCH(bool, tooLong);
        const auto f = ExportFormat(format);
        QTemporaryDir dir;
        const QString name = "长值." + suffixOf(f);
        const QString target = dir.filePath(name);
        writeBytes(target, kOldBytes);
        const auto columns = shownColumns();
        std::vector<StoredRecord> records = bulkRows(3);
        records[1].fields[0] = "长品牌";
        records[1].fields[1] = "M-长";
        records[1].fields[13] = value;

        TableExport ex(f, target, columns);
        const std::optional<CatalogueError> failure = failureOf([&] {
            addInChunks(ex, records, 1);
            ex.finish();
        });
        if (tooLong) {
            QVERIFY(failure);
            QCOMPARE(failure->kind(), CatalogueError::Kind::CellTooLong);
            QVERIFY(namesTarget(*failure, target));
            QCOMPARE(failure->place()->brand, QStringLiteral("长品牌"));
            QCOMPARE(failure->place()->model, QStringLiteral("M-长"));
            QCOMPARE(failure->place()->field, 13);
            QCOMPARE(fileBytes(target), kOldBytes);
            QCOMPARE(entries(dir.path()), QStringList{name});
            // Spent: a later call fails the same way and writes nothing.
            QVERIFY_THROWS_EXCEPTION(CatalogueError, ex.finish());
            QCOMPARE(fileBytes(target), kOldBytes);
            return;
        }
        QVERIFY2(!failure, qPrintable(failure ? failure->detail() : QString()));
        const QJsonObject got = readBack(suffixOf(f), target);
        const Rows rows = f == ExportFormat::Csv ? rowsOf(got["rows"]) : sheetRows(got, 0);
        COMPARE_ROWS(rows, expected(columns, records, f == ExportFormat::Csv));
    }

    // The disk fills up: no file appears, one that was there stays as it was.
    void fullDisk_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("existing");
        for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Xlsx}) {
            for (int limit : {0, 20000, 300000}) {
                for (bool existing : {false, true}) {
                    QTest::addRow("%s, %d bytes%s", qPrintable(suffixOf(f)), limit,
                                  existing ? ", over a file" : "")
                        << int(f) << limit << existing;
                }
            }
        }
    }
    void fullDisk() {
        QFETCH(int, format);
        QFETCH(int, limit);
        QFETCH(bool, existing);
        const auto f = ExportFormat(format);
        QTemporaryDir dir;
        const QString name = "满盘." + suffixOf(f);
        const QString target = dir.filePath(name);
        if (existing) writeBytes(target, kOldBytes);
        const auto records = bulkRows(3000);
        std::optional<CatalogueError> error;
        {
            fault::FileSizeLimit full(static_cast<rlim_t>(limit));
            QVERIFY(full.ok());
            error = failureOf([&] {
                TableExport ex(f, target, shownColumns());
                addInChunks(ex, records, 500);
                ex.finish();
            });
        }
        QVERIFY(error);
        QCOMPARE(error->kind(), CatalogueError::Kind::DiskFull);
        QVERIFY(namesTarget(*error, target));
        QVERIFY(!error->detail().isEmpty());
        if (existing) {
            QCOMPARE(fileBytes(target), kOldBytes);
            QCOMPARE(entries(dir.path()), QStringList{name});
        } else {
            QCOMPARE(entries(dir.path()), QStringList{});
        }
    }

    // Around the size of the finished sheet: the export fails, or the file reads
    // back whole. Never a file cut short that claims success.
    void xlsxNeverComesOutCutShort() {
        QTemporaryDir dir;
        const auto columns = shownColumns();
        const auto records = bulkRows(1500);
        const QString probe = dir.filePath("probe.xlsx");
        {
            TableExport ex(ExportFormat::Xlsx, probe, columns);
            QVERIFY_THROWS_NO_EXCEPTION(ex.addRows(records));
            QVERIFY_THROWS_NO_EXCEPTION(ex.finish());
        }
        // The sheet's XML as the zip holds it, uncompressed.
        QProcess unzip;
        unzip.start("python3",
                    {"-c",
                     "import sys,zipfile;"
                     "print(zipfile.ZipFile(sys.argv[1]).getinfo('xl/worksheets/sheet1.xml').file_size)",
                     probe});
        QVERIFY(unzip.waitForFinished(60000));
        const qint64 sheetSize = unzip.readAllStandardOutput().trimmed().toLongLong();
        QVERIFY(sheetSize > 100000);
        QFile::remove(probe);

        const Rows want = expected(columns, records, false);
        int failures = 0;
        for (qint64 limit = sheetSize - 4000; limit <= sheetSize + 200; limit += 100) {
            const QString target = dir.filePath(QStringLiteral("cut%1.xlsx").arg(limit));
            bool done = false;
            {
                fault::FileSizeLimit full(static_cast<rlim_t>(limit));
                TableExport ex(ExportFormat::Xlsx, target, columns);
                const std::optional<CatalogueError> failure = failureOf([&] {
                    ex.addRows(records);
                    ex.finish();
                });
                done = !failure;
                if (failure) QCOMPARE(failure->kind(), CatalogueError::Kind::DiskFull);
            }
            if (!done) {
                ++failures;
                QVERIFY(!QFileInfo::exists(target));
                continue;
            }
            COMPARE_ROWS(sheetRows(readBack("xlsx", target), 0), want);
        }
        QVERIFY(failures > 0);
        QCOMPARE(entries(dir.path()).filter(".part"), QStringList{});
    }

    void cancel_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("chunksBefore");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("dropOnly");  // destroyed without finish() instead
        for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Xlsx}) {
            const QByteArray s = suffixOf(f).toUtf8();
            QTest::addRow("%s before any row", s.constData()) << int(f) << 0 << false << false;
            QTest::addRow("%s mid-way", s.constData()) << int(f) << 3 << false << false;
            QTest::addRow("%s mid-way over a file", s.constData()) << int(f) << 3 << true << false;
            QTest::addRow("%s dropped mid-way over a file", s.constData()) << int(f) << 3 << true << true;
        }
    }
    void cancel() {
        QFETCH(int, format);
        QFETCH(int, chunksBefore);
        QFETCH(bool, existing);
        QFETCH(bool, dropOnly);
        const auto f = ExportFormat(format);
        QTemporaryDir dir;
        const QString name = "取消." + suffixOf(f);
        const QString target = dir.filePath(name);
        if (existing) writeBytes(target, kOldBytes);
        const auto records = bulkRows(1000);
        {
            TableExport ex(f, target, shownColumns());
            for (int c = 0; c < chunksBefore; ++c)
                QVERIFY_THROWS_NO_EXCEPTION(ex.addRows(
                    std::vector<StoredRecord>(records.begin() + c * 100, records.begin() + (c + 1) * 100)));
            // The temporary file is there meanwhile, beside the target.
            QCOMPARE(entries(dir.path()).size(), existing ? 2 : 1);
            if (!dropOnly) {
                // Not a failure: later calls do nothing, and nothing is put in place.
                ex.cancel();
                QVERIFY(ex.cancelled());
                QVERIFY_THROWS_NO_EXCEPTION(ex.addRows(records));
                QVERIFY_THROWS_NO_EXCEPTION(ex.finish());
                QVERIFY(!ex.finished());
                QCOMPARE(ex.rowsWritten(), int64_t{chunksBefore * 100});
                QCOMPARE(entries(dir.path()), existing ? QStringList{name} : QStringList{});
            }
        }
        if (existing) {
            QCOMPARE(fileBytes(target), kOldBytes);
            QCOMPARE(entries(dir.path()), QStringList{name});
        } else {
            QCOMPARE(entries(dir.path()), QStringList{});
        }
    }

    // A program killed in the middle of an export leaves its hidden file; the next
    // export (or start) removes it, and never the file of an export still running.
    void killedExportsFileIsRemovedLater_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("csv") << int(ExportFormat::Csv);
        QTest::newRow("xlsx") << int(ExportFormat::Xlsx);
    }
    void killedExportsFileIsRemovedLater() {
        QFETCH(int, format);
        const auto f = ExportFormat(format);
        QTemporaryDir cache;
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        QTemporaryDir dir;
        const QString target = dir.filePath("中断." + suffixOf(f));
        const auto records = bulkRows(300);
        const pid_t child = ::fork();
        if (child == 0) {
            TableExport ex(f, target, shownColumns());
            ex.addRows(records);
            ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(entries(dir.path()).filter(".part").size(), 1);

        // A running export of this program, into the same folder, is left alone.
        {
            TableExport running(f, dir.filePath("进行中." + suffixOf(f)), shownColumns());
            QVERIFY_THROWS_NO_EXCEPTION(running.addRows(records));
            const QStringList parts = entries(dir.path()).filter(".part");
            QCOMPARE(parts.size(), 1);  // the killed one went when this one began
            QVERIFY(parts[0].contains("进行中"));
            removeStaleExportFiles();
            QCOMPARE(entries(dir.path()).filter(".part"), parts);
            QVERIFY_THROWS_NO_EXCEPTION(running.finish());
        }
        QCOMPARE(entries(dir.path()), QStringList{"进行中." + suffixOf(f)});
        QCOMPARE(entries(cache.path() + "/gps-catalogue/exports"), QStringList{});
        qputenv("XDG_CACHE_HOME", savedCache);
        if (savedCache.isEmpty()) qunsetenv("XDG_CACHE_HOME");
    }

    void cannotCreate_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("targetIsFolder");
        for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Xlsx}) {
            const QByteArray s = suffixOf(f).toUtf8();
            QTest::addRow("%s in a missing folder", s.constData()) << int(f) << false;
            QTest::addRow("%s onto a folder", s.constData()) << int(f) << true;
        }
    }
    void cannotCreate() {
        QFETCH(int, format);
        QFETCH(bool, targetIsFolder);
        QTemporaryDir dir;
        QString target = dir.filePath("gone/out." + suffixOf(ExportFormat(format)));
        if (targetIsFolder) {
            target = dir.filePath("folder");
            QVERIFY(QDir().mkdir(target));
        }
        const std::optional<CatalogueError> failure =
            failureOf([&] { TableExport ex(ExportFormat(format), target, shownColumns()); });
        QVERIFY(failure);
        QCOMPARE(failure->kind(), CatalogueError::Kind::CannotOpen);
        QVERIFY(namesTarget(*failure, target));
        QCOMPARE(entries(dir.path()), targetIsFolder ? QStringList{"folder"} : QStringList{});
    }

    // A replaced file keeps its permissions and, through a link, the link stays.
    void replacingKeepsPermissionsAndLinks_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("csv") << int(ExportFormat::Csv);
        QTest::newRow("xlsx") << int(ExportFormat::Xlsx);
    }
    void replacingKeepsPermissionsAndLinks() {
        QFETCH(int, format);
        const auto f = ExportFormat(format);
        QTemporaryDir dir;
        const QString real = dir.filePath("real." + suffixOf(f));
        const QString link = dir.filePath("link." + suffixOf(f));
        writeBytes(real, kOldBytes);
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
        QVERIFY(QFile::link(real, link));

        TableExport ex(f, link, shownColumns());
        QVERIFY_THROWS_NO_EXCEPTION(ex.addRows(bulkRows(3)));
        QVERIFY_THROWS_NO_EXCEPTION(ex.finish());

        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(fileBytes(real) != kOldBytes);
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(real).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(entries(dir.path()), QStringList({"link." + suffixOf(f), "real." + suffixOf(f)}));
    }
};

QTEST_GUILESS_MAIN(TableExportTest)
#include "test_table_export.moc"
