// Values are kept as stored, every code point: a leading U+FEFF (which a UTF-8
// decoder likes to take for a byte-order mark), blanks of either width, control
// characters and characters beyond U+FFFF, through every read and write, on the
// catalogue file and on the server alike.
#include "export_job.h"
#include "export_test_support.h"
#include "main_window.h"
#include "record_editor.h"
#include "modal_step.h"
#include "server_support.h"
#include "test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace gps;
using namespace gps::test;

namespace {

const QString kMark = QStringLiteral("\uFEFF");

// Brand, model and two other fields of each record carry the odd text.
QList<DeviceRecord> oddRecords() {
    const QStringList texts{kMark + QStringLiteral("凯立德"),
                            kMark,
                            kMark + kMark + QStringLiteral("x"),
                            QStringLiteral("\u3000K100\u3000"),
                            QStringLiteral("  padded "),
                            QStringLiteral("bell\x07 esc\x1b"),
                            QString::fromUcs4(U"\U0002A6A5\U0001F600")};
    QList<DeviceRecord> out;
    for (const QString& t : texts) {
        DeviceRecord r = sampleRecord(t, t + QStringLiteral("型"));
        r[12] = t;  // a list field, shown in the grid
        r[14] = t + QStringLiteral("末");
        out << r;
    }
    return out;
}

// The catalogue of the backend under test, filled by another desk's connection.
struct Backend {
    Sandbox box;
    std::unique_ptr<ServerDatabase> server;
    std::unique_ptr<ServerSetting> setting;

    explicit Backend(const QList<DeviceRecord>& records) {
        if (onServer()) {
            server = std::make_unique<ServerDatabase>();
            setting = std::make_unique<ServerSetting>(server->conninfo());
            auto db = server->open();
            for (const DeviceRecord& r : records) db->insert(r);
        } else {
            makeCatalogue(box.databasePath(), records);
        }
    }
    std::unique_ptr<Catalogue> open() const {
        if (server) return server->open();
        return CatalogueFile::openExisting(box.databasePath(), testKey());
    }
};

QList<DeviceRecord> fieldsOf(const std::vector<StoredRecord>& rows) {
    QList<DeviceRecord> out;
    for (const StoredRecord& r : rows) out << r.fields;
    return out;
}

QList<DeviceRecord> sortedList(QList<DeviceRecord> l) {
    std::sort(l.begin(), l.end());
    return l;
}

}  // namespace

class EveryCodePointTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data() { onBothBackends(); }

    // Every way the core reads a record gives the stored texts.
    void everyReadKeepsTheText() {
        const QList<DeviceRecord> records = oddRecords();
        Backend b(records);
        auto db = b.open();
        const QueryFilter all;
        const auto rows = db->fetch(all, 0, 100);
        QCOMPARE(sortedList(fieldsOf(rows)), sortedList(records));
        for (const StoredRecord& r : rows) QCOMPARE(db->record(r.id)->fields, r.fields);
        QList<DeviceRecord> scanned;
        db->scan(all, 3, [&](const std::vector<StoredRecord>& chunk) {
            scanned << fieldsOf(chunk);
            return true;
        });
        QCOMPARE(scanned, fieldsOf(rows));
        for (const DeviceRecord& r : records) {
            QVERIFY2(db->brands().contains(r[0]), qPrintable(r[0]));
            QCOMPARE(db->models(r[0]), QStringList{r[1]});
            QVERIFY(db->contains(r));
            QCOMPARE(db->submit(r), Catalogue::Submitted::Duplicate);
            QCOMPARE(db->count(QueryFilter{r[0], r[1], std::nullopt}), 1);
        }
        QStringList counted;
        for (const auto& c : db->valueCounts(all, 14)) counted << c.value;
        for (const DeviceRecord& r : records) QVERIFY2(counted.contains(r[14]), qPrintable(r[14]));
        // A mark alone is a value of its own, not the empty text.
        DeviceRecord bare = records[1];
        bare[0] = QString();
        QVERIFY(!db->contains(bare));
    }

    // 修改 of one field through the window writes the others back as stored, and
    // the grid, 复制 and 导出 CSV… show them as stored.
    void theWindowKeepsTheText() {
        const QList<DeviceRecord> records = oddRecords();
        Backend b(records);
        query::MainWindow window(b.box.context());
        window.start();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::mouseClick(window.findChild<QPushButton*>("Command1"), Qt::LeftButton);
        auto* grid = window.findChild<QTableView*>("MyGrid");
        QCOMPARE(grid->model()->rowCount(), records.size());
        auto db = b.open();
        for (int row = 0; row < records.size(); ++row) {
            const int64_t id = grid->model()->index(row, 0).data().toLongLong();
            QCOMPARE(grid->model()->index(row, 1).data().toString(), db->record(id)->fields[0]);
            QVERIFY(records.contains(db->record(id)->fields));
        }

        // 复制 of everything: the clipboard carries the values unchanged.
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        const QString clip = QGuiApplication::clipboard()->text();
        for (const DeviceRecord& r : records) {
            QVERIFY2(clip.contains(QStringLiteral("\r\n") + r[0] + QLatin1Char('\t')), qPrintable(r[0]));
        }

        // 修改 of 系统内存 on the first record.
        grid->setCurrentIndex(grid->model()->index(0, 1));
        const int64_t id = grid->model()->index(0, 0).data().toLongLong();
        DeviceRecord expected = db->record(id)->fields;
        whenModalOpens<query::RecordEditor>([](query::RecordEditor* e) {
            selectListItem(e->findChild<QComboBox*>("Xtnc"), QStringLiteral("256M"));
            QTest::mouseClick(e->findChild<QPushButton*>("Xgsj"), Qt::LeftButton);
        });
        QTest::mouseClick(window.findChild<QPushButton*>("Command3"), Qt::LeftButton);
        QCOMPARE(b.box.dialogs.texts(), QStringList({"保存成功！"}));
        expected[6] = QStringLiteral("256M");
        QCOMPARE(db->record(id)->fields, expected);

        // 导出 CSV… of the display, read back by another program.
        QTemporaryDir out;
        const QString csv = out.filePath(QStringLiteral("导出.csv"));
        std::vector<ExportColumn> columns{{0, fieldNames()[0]}, {1, fieldNames()[1]}, {14, fieldNames()[14]}};
        ExportJob job(*db, QueryFilter{}, records.size(), ExportFormat::Csv, csv, columns);
        QEventLoop loop;
        connect(&job, &ExportJob::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        QCOMPARE(job.outcome().status, ExportOutcome::Status::Exported);
        const Rows got =
            readBackRows(QStringLiteral("csv"), readBackAll({{QStringLiteral("csv"), csv}})[0].toObject());
        QCOMPARE(got.size(), records.size() + 1);
        QList<QStringList> want;
        for (const DeviceRecord& r : records)
            want << QStringList{csvValue(r[0]), csvValue(r[1]), csvValue(r[14])};
        QList<QStringList> have = got.mid(1);
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        QCOMPARE(have, want);
    }
};

QTEST_MAIN(EveryCodePointTest)
#include "test_every_code_point.moc"
