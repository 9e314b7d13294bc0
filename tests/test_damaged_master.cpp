// A program's own catalogue damaged or foreign at start-up: the program says so,
// stays usable, and leaves the file exactly as it found it.
#include "collection_window.h"
#include "damaged_files.h"
#include "query_window_fixture.h"

#include <QDir>
#include <optional>

using namespace gps;
using namespace gps::test;

class DamagedMasterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each of the eleven kinds runs twice, once with the query window (collector false) and once
    // with the collection window (collector true), giving 22 rows.
    void startUp_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("collector");
        const char* kinds[] = {"zero bytes",     "random bytes",   "truncated",    "flipped byte",
                               "plain sqlite",   "other password", "no GPS table", "missing columns",
                               "编号 not a key", "directory",      "unreadable"};
        for (const char* kind : kinds) {
            QTest::addRow("venlorm, %s", kind) << QString::fromUtf8(kind) << false;
            QTest::addRow("sarvish, %s", kind) << QString::fromUtf8(kind) << true;
        }
    }
    void startUp() {
        QFETCH(QString, kind);
        QFETCH(bool, collector);
        Sandbox box;
        const QString master = box.databasePath();
        writeDamaged(kind, master);
        // Bytes are captured only for a regular file; for the directory kind this stays empty and
        // the final check tests isDir instead.
        const QByteArray before = QFileInfo(master).isFile() ? fileBytes(master) : QByteArray();
        // Listed before any window opens, so a journal or a temporary file left by the program
        // would show up as an extra entry at the end.
        const QStringList filesBefore = QDir(box.folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

        // Emplaced only for the unreadable kind, and only once writeIsRefused shows that mode bits
        // take effect here; it is reset after the window is destroyed.
        std::optional<fault::Unprivileged> as;
        if (kind == "unreadable") {
            if (!fault::writeIsRefused(master)) QSKIP("mode bits do not bind here");
            as.emplace();
        }
        std::unique_ptr<QWidget> window;
        bool connected = false;
        // The two windows report a connection differently: the collector through isConnected, the
        // query window through a non-null database() after start().
        if (collector) {
            auto* w = new collector::CollectionWindow(box.context());
            window.reset(w);
            connected = w->isConnected();
        } else {
            auto* w = new query::MainWindow(box.context());
            window.reset(w);
            w->start();
            connected = w->database() != nullptr;
        }
        // Only the flipped-byte file is expected to open. The damage must still be found by an
        // integrity check, whether it returns something other than "ok" or throws.
        if (connected) {
            // Pages are checked as they are read, and start-up reads only a few:
            // one damaged data page goes unnoticed until something reads it.
            QCOMPARE(kind, QStringLiteral("flipped byte"));
            QVERIFY(box.dialogs.shown.isEmpty());
            auto db = openFile(master, testKey());
            QVERIFY(db);
            bool detected = false;
            try {
                detected = fault::integrity(*db) != "ok";
            } catch (const CatalogueError&) {
                detected = true;  // the check itself stops at the damaged page
            }
            QVERIFY(detected);
            // The checking connection and the window are closed before the bytes are compared, so
            // anything written on close is caught as well.
            db.reset();
            window.reset();
            QCOMPARE(fileBytes(master), before);
            return;
        }
        QCOMPARE(box.dialogs.firstLines(), QStringList{"数据库连接错误！"});
        QCOMPARE(box.dialogs.shown[0].style, MessageStyle::Warning);

        // Still usable: the commands answer with a message instead of failing.
        box.dialogs.clear();
        // A brand alone brings the prompt for the model, so input is checked before the file is
        // touched; a full record then gets exactly one critical message starting with the error
        // prefix.
        if (collector) {
            auto* brand = window->findChild<QLineEdit*>("Sbpp");
            brand->setText("B");
            window->findChild<QPushButton*>("Tjsj")->click();
            QCOMPARE(box.dialogs.texts(), QStringList{"请输入设备型号！"});
            const DeviceRecord r = fault::submittedRecord(1);
            fillInputs(window.get(), r);
            box.dialogs.clear();
            window->findChild<QPushButton*>("Tjsj")->click();
            QCOMPARE(box.dialogs.shown.size(), 1);
            QCOMPARE(box.dialogs.shown[0].style, MessageStyle::Critical);
            QVERIFY(box.dialogs.shown[0].text.startsWith("错误："));
        } else {
            // Each of the four query commands repeats the connection-error message instead of
            // failing.
            for (const char* command : {"Command1", "Command3", "Command5", "Command6"}) {
                box.dialogs.clear();
                window->findChild<QPushButton*>(command)->click();
                QCOMPARE(box.dialogs.firstLines(), QStringList{"数据库连接错误！"});
            }
        }
        // The window is closed before the optional is reset, and both before the file is read
        // again.
        window.reset();
        as.reset();

        if (kind == "directory") {
            QVERIFY(QFileInfo(master).isDir());
        } else {
            QCOMPARE(fileBytes(master), before);
        }
        // No journal, no half-made replacement beside it.
        QCOMPARE(QDir(box.folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), filesBefore);
    }
};

QTEST_MAIN(DamagedMasterTest)
#include "test_damaged_master.moc"
