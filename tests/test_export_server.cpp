// Copy and export with the catalogue on a PostgreSQL server: the export job reads
// the server's display in its order, and the window exports and copies what its
// grid shows, as with the catalogue file.
#include "export_job.h"
#include "export_test_support.h"
#include "query_window_fixture.h"
#include "server_support.h"

#include <QAction>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>

using namespace gps;
using namespace gps::test;

namespace {

// Odd values in brand, model and the other fields, over several chunks.
QList<DeviceRecord> oddRecords(int n) {
    // Brands and models carry a quote, a leading '=', a tab and a newline, so the export and copy
    // paths meet values that need quoting or look like formulas.
    const QStringList brands{"甲", "Bravo", "\"引号\"", "=1+2"};
    const QStringList models{"M2", "m1", "a\tb", "line\nbreak"};
    QList<DeviceRecord> out;
    for (int i = 0; i < n; ++i) {
        // Steps of 7 and 3 over lists of four: 7i mod 4 is 3 exactly when i mod 4 is 1, so brand
        // "=1+2" falls on i = 1, 5, 9…, always with model "line\nbreak" because 3i mod 4 is then 3
        // too.
        DeviceRecord r = sampleRecord(brands[(i * 7) % brands.size()], models[(i * 3) % models.size()]);
        // Field 12 differs per record and holds a quote, a CR LF pair and an emoji outside the
        // BMP.
        r[12] = QStringLiteral("行 %1 😀, \"x\"\r\n").arg(i);
        // Every fifth record, from i = 0, gets "-5", a value starting with a minus sign.
        r[2] = i % 5 == 0 ? QStringLiteral("-5") : QStringLiteral("车机");
        out << r;
    }
    return out;
}

std::vector<ExportColumn> columnsOf(std::initializer_list<int> fields) {
    std::vector<ExportColumn> out;
    // Captions are the fields' names, in list order, so {1, 0, 12, 2} puts field 1 in the first
    // column.
    for (int k : fields) out.push_back({k, fieldNames()[k]});
    return out;
}

// Header first, then one line per record in the order given; CSV expectations pass each value
// through csvValue, while xlsx compares the stored values as they are.
Rows expectedRows(const std::vector<ExportColumn>& columns, const std::vector<StoredRecord>& rows, bool csv) {
    Rows out;
    QStringList header;
    for (const ExportColumn& c : columns) header << c.caption;
    out << header;
    for (const StoredRecord& r : rows) {
        QStringList line;
        for (const ExportColumn& c : columns) line << (csv ? csvValue(r.fields[c.field]) : r.fields[c.field]);
        out << line;
    }
    return out;
}

}  // namespace

class ExportServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Four rows: each format, once unfiltered and once for brand "=1+2".
    void jobExportsTheServersDisplay_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("oneBrand");
        for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Xlsx}) {
            const char* s = f == ExportFormat::Csv ? "csv" : "xlsx";
            QTest::addRow("%s, 全部", s) << int(f) << false;
            QTest::addRow("%s, one brand", s) << int(f) << true;
        }
    }
    void jobExportsTheServersDisplay() {
        QFETCH(int, format);
        QFETCH(bool, oneBrand);
        const auto f = ExportFormat(format);
        const bool csv = f == ExportFormat::Csv;
        ServerDatabase server;
        auto db = server.open();
        // More than twice ExportJob::kChunkRows records.
        for (const DeviceRecord& r : oddRecords(2 * ExportJob::kChunkRows + 300)) db->insert(r);
        QueryFilter filter;
        if (oneBrand) filter.brand = QStringLiteral("=1+2");
        // The same filter feeds the count, the job and the expected rows, so the outcome's count
        // must equal n.
        const int64_t n = db->count(filter);
        QTemporaryDir out;
        const QString target = out.filePath(csv ? "服务器.csv" : "服务器.xlsx");
        const auto columns = columnsOf({1, 0, 12, 2});

        ExportJob job(*db, filter, n, f, target, columns);
        QEventLoop loop;
        connect(&job, &ExportJob::finished, &loop, &QEventLoop::quit);
        job.start();
        // The job works asynchronously; the test waits in this loop until finished fires.
        loop.exec();
        QCOMPARE(job.outcome().status, ExportOutcome::Status::Exported);
        QCOMPARE(job.outcome().count, n);
        const QString kind = csv ? "csv" : "xlsx";
        COMPARE_ROWS(readBackRows(kind, readBackAll({{kind, target}})[0].toObject()),
                     expectedRows(columns, db->fetch(filter, 0, static_cast<int>(n)), csv));
        // The folder must hold only the target file, with nothing else left beside it.
        QCOMPARE(entries(out.path()), QStringList{QFileInfo(target).fileName()});
    }

    // The window on the server: 导出 CSV… and 复制 of everything give what the grid
    // shows.
    void windowExportsAndCopiesFromTheServer() {
        ServerDatabase server;
        {
            // The setup connection is dropped at the end of this block, before the window opens
            // its own.
            auto db = server.open();
            for (const DeviceRecord& r : oddRecords(40)) db->insert(r);
        }
        const ServerSetting setting(server.conninfo());
        QueryWindowFixture w;
        w.start();
        QVERIFY(w.window->isConnected());
        w.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        // Check4 is unticked before 查询, and the grid must then show all 40 records.
        w.get<QCheckBox>("Check4")->setChecked(false);  // 设备方案
        w.click("Command1");
        QCOMPARE(w.grid()->model()->rowCount(), 40);

        QTemporaryDir out;
        const QString target = out.filePath("窗口.csv");
        // The queued name answers the save dialog that the ExportCsv action opens.
        w.box.dialogs.saveNames.push_back(target);
        w.window->findChild<QAction*>("ExportCsv")->trigger();
        QCOMPARE(w.box.dialogs.texts(), QStringList{"成功导出 40 条数据！"});
        w.grid()->setFocus();
        // Ctrl+A then Ctrl+C copies the whole grid; the clipboard text goes to a file so that
        // readBackAll can parse it as TSV.
        QTest::keyClick(w.grid(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w.grid(), Qt::Key_C, Qt::ControlModifier);
        const QString clip = out.filePath("clipboard.txt");
        writeBytes(clip, QGuiApplication::clipboard()->text().toUtf8());

        // The grid's rows over its shown columns, each value as stored.
        Rows shown;
        QStringList header;
        QList<int> fields;
        // Column 0 holds the record id, read at the row loop below, so field k shows in column k +
        // 1; for example, column 1 is field 0. Hidden columns are skipped.
        for (int c = 1; c <= kFieldCount; ++c) {
            if (w.grid()->isColumnHidden(c)) continue;
            header << fieldNames()[c - 1];
            fields << c - 1;
        }
        // Field 3 must be among the hidden columns.
        QVERIFY(!header.contains(fieldNames()[3]));
        Rows csvRows{header}, clipRows{header};
        for (int r = 0; r < 40; ++r) {
            // Expected values come from the stored record found by the row's id, not from the
            // grid's text.
            const auto record = w.window->database()->record(w.cell(r, 0).toLongLong());
            QVERIFY(record);
            QStringList csvLine, clipLine;
            for (int k : fields) {
                csvLine << csvValue(record->fields[k]);
                clipLine << record->fields[k];
            }
            csvRows << csvLine;
            clipRows << clipLine;
        }
        // Both files are read back in one call: entry 0 is the CSV, entry 1 the clipboard.
        const QJsonArray got = readBackAll({{"csv", target}, {"tsv", clip}});
        COMPARE_ROWS(readBackRows("csv", got[0].toObject()), csvRows);
        COMPARE_ROWS(readBackRows("tsv", got[1].toObject()), clipRows);
    }
};

QTEST_MAIN(ExportServerTest)
#include "test_export_server.moc"
