// A start that cannot open the catalogue says why, on a second line under the
// warning users know, in both programs; and the next command tries again, so a
// lock released or a server back up is used without a restart.
#include "collection_window.h"
#include "main_window.h"
#include "query_window_fixture.h"
#include "server_support.h"

using namespace gps;
using namespace gps::test;

namespace {

// The catalogue file in a shape of another tool's: table GPS without 外置卡类型.
void writeOtherShape(const QString& path) {
    // Builds a normal catalogue first, then replaces GPS with a copy that keeps only three
    // columns. The rows go through x because the old GPS must be dropped before a new table can
    // take its name.
    auto db = makeCatalogue(path, {sampleRecord()});
    db->connection().exec("CREATE TABLE x AS SELECT * FROM GPS");
    db->connection().exec("DROP TABLE GPS");
    db->connection().exec("CREATE TABLE GPS AS SELECT 编号, 设备品牌, 设备型号 FROM x");
    db->connection().exec("DROP TABLE x");
}

// Another program's exclusive lock on a catalogue file, held while it lives.
class ExclusiveFileLock {
public:
    // Opening with testKey means the path must already hold a catalogue that key opens. BEGIN
    // EXCLUSIVE then holds the lock until the destructor rolls the empty transaction back.
    explicit ExclusiveFileLock(const QString& path) : db_(CatalogueFile::openExisting(path, testKey())) {
        db_->connection().exec("BEGIN EXCLUSIVE");
    }
    ~ExclusiveFileLock() { db_->connection().exec("ROLLBACK"); }

private:
    // Owns the locking connection. It is destroyed after the destructor body, so the rollback
    // always runs on an open connection.
    std::unique_ptr<CatalogueFile> db_;
};

// Holds a sandbox and a collection window that is made only in start(), so a test can shape the
// database file before the program opens it.
struct Collector {
    Sandbox box;
    std::unique_ptr<collector::CollectionWindow> window;
    void start() { window = std::make_unique<collector::CollectionWindow>(box.context()); }
    // Fills the 16 inputs from r, then clicks the button named Tjsj. The tests read the outcome
    // from the recorded dialogs.
    void submit(const DeviceRecord& r) {
        fillInputs(window.get(), r);
        QTest::mouseClick(window->findChild<QPushButton*>("Tjsj"), Qt::LeftButton);
    }
};

}  // namespace

class StartUpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a way to spoil the file with the start of the expected second line. A wrong
    // key and a text file expect the same reason.
    void fileReasons_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another password") << "key"
                                          << "数据库文件已损坏或密码不符";
        QTest::newRow("not a catalogue") << "text"
                                         << "数据库文件已损坏或密码不符";
        QTest::newRow("another shape") << "shape"
                                       << "数据库文件的数据表“GPS”";
        QTest::newRow("locked by another program") << "locked"
                                                   << "数据库文件正被其他程序使用";
    }
    // The reason under the warning, in both programs; the file stays as it was.
    void fileReasons() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QueryWindowFixture f;
        Collector c;
        // Both programs get the same damage, each in its own sandbox folder.
        for (const QString& path : {f.box.databasePath(), c.box.databasePath()}) {
            // The "key" row writes a catalogue under a key other than testKey. The "locked" row
            // writes a sound catalogue that is locked further down.
            if (kind == "key") makeCatalogue(path, {sampleRecord()}, "another");
            if (kind == "text") writeBytes(path, "no catalogue here");
            if (kind == "shape") writeOtherShape(path);
            if (kind == "locked") makeCatalogue(path, {sampleRecord()});
        }
        // Held through pointers so the locks exist only for the locked row, yet last through both
        // starts.
        std::unique_ptr<ExclusiveFileLock> lockF, lockC;
        if (kind == "locked") {
            lockF = std::make_unique<ExclusiveFileLock>(f.box.databasePath());
            lockC = std::make_unique<ExclusiveFileLock>(c.box.databasePath());
        }
        // Read before either start, so the final comparison shows whether starting changed the
        // file.
        const QByteArray before = fileBytes(f.box.databasePath());
        f.start();
        c.start();
        // Each program must show exactly one dialog of two lines: the usual warning, then a reason
        // beginning with the row's text. QVERIFY2 prints the actual reason when it differs.
        for (const QStringList& texts : {f.box.dialogs.texts(), c.box.dialogs.texts()}) {
            QCOMPARE(texts.size(), 1);
            const QStringList lines = texts[0].split('\n');
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], QStringLiteral("数据库连接错误！"));
            QVERIFY2(lines[1].startsWith(reason), qPrintable(lines[1]));
        }
        QVERIFY(!f.window->isConnected());
        QVERIFY(!c.window->isConnected());
        // Drops the query program's lock before its file bytes are read again.
        lockF.reset();
        QCOMPARE(fileBytes(f.box.databasePath()), before);
    }

    // The file was locked by another program at start; released, the next command
    // opens it and does its work, in either program.
    void aFailedStartIsTriedAgain() {
        QueryWindowFixture f;
        Collector c;
        // Given its own brand and model, so the final check finds the submitted row and not the
        // one the file starts with.
        const DeviceRecord r = sampleRecord(QStringLiteral("后来"), QStringLiteral("K1"));
        makeCatalogue(f.box.databasePath(), {sampleRecord()});
        makeCatalogue(c.box.databasePath(), {sampleRecord()});
        {
            // Both locks live to the closing brace of this block, covering both starts and one
            // retry.
            ExclusiveFileLock lockF(f.box.databasePath());
            ExclusiveFileLock lockC(c.box.databasePath());
            f.start();
            c.start();
            // Only first lines are compared, because the second line carries the reason.
            QCOMPARE(f.box.dialogs.firstLines(), QStringList({"数据库连接错误！"}));
            QCOMPARE(c.box.dialogs.firstLines(), QStringList({"数据库连接错误！"}));
            // Still locked: the command says so again, with the reason.
            f.box.dialogs.clear();
            // With the lock still held, Command1 must try to connect again and show a single
            // dialog naming the lock.
            f.click("Command1");
            QCOMPARE(f.box.dialogs.texts().size(), 1);
            QVERIFY(f.box.dialogs.texts()[0].contains(QStringLiteral("正被其他程序使用")));
        }
        f.box.dialogs.clear();
        // Once the locks are gone the same click connects with no dialog. It shows the one row,
        // counts 1 in total and 1 current, and the Sbpp list holds its all-entry plus the sample
        // brand.
        f.click("Command1");
        QVERIFY(f.box.dialogs.shown.isEmpty());
        QVERIFY(f.window->isConnected());
        QCOMPARE(f.grid()->model()->rowCount(), 1);
        QCOMPARE(f.counts(), QStringLiteral("累计数据：1 条    当前数据：1 条"));
        QCOMPARE(f.items("Sbpp"), QStringList({"全部", sampleRecord()[0]}));

        c.box.dialogs.clear();
        // The collection program retries on submit. It gets one success message, a connected
        // window, and the record read back through a separate connection.
        c.submit(r);
        QCOMPARE(c.box.dialogs.texts(), QStringList({"数据提交成功！"}));
        QVERIFY(c.window->isConnected());
        QVERIFY(CatalogueFile::openExisting(c.box.databasePath(), testKey())->contains(r));
    }

    // Three ways of failing to reach the server share one reason. A refused operation and a table
    // lacking a column each get their own reason.
    void serverReasons_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no server") << "no server"
                                   << "无法连接数据库服务器";
        QTest::newRow("login refused") << "refused"
                                       << "无法连接数据库服务器";
        QTest::newRow("malformed setting") << "malformed"
                                           << "无法连接数据库服务器";
        QTest::newRow("no right to read the table") << "no rights"
                                                    << "数据库服务器拒绝了此操作";
        QTest::newRow("a table of another shape") << "shape"
                                                  << "数据库服务器上的数据表“GPS”不合要求";
    }
    void serverReasons() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ServerDatabase db;
        db.open();  // the table, made by the owner's program
        QByteArray conninfo = db.conninfo();
        // A socket path that does not exist, so no server can answer.
        if (kind == "no server") conninfo = "host=/nonexistent/socket port=5432 dbname=x";
        if (kind == "refused") conninfo = withLogin(conninfo, "no_such_login", db.name());
        // dbname has no value, so the connection string cannot be parsed.
        if (kind == "malformed") conninfo = "host=/tmp dbname";
        if (kind == "no rights") {
            // The role is dropped first so one left from an earlier run does not make CREATE fail.
            // The new role can log in but has been granted nothing on the table.
            psql(testServer(), "DROP ROLE IF EXISTS gps_nobody; CREATE ROLE gps_nobody LOGIN;");
            conninfo = withLogin(conninfo, "gps_nobody", db.name());
        }
        if (kind == "shape") db.sql("ALTER TABLE \"GPS\" DROP COLUMN \"外置卡类型\"");
        // Made before either window, so both starts see this connection string.
        ServerSetting setting(conninfo);
        QueryWindowFixture f;
        f.start();
        Collector c;
        c.start();
        for (const QStringList& texts : {f.box.dialogs.texts(), c.box.dialogs.texts()}) {
            QCOMPARE(texts.size(), 1);
            const QStringList lines = texts[0].split('\n');
            QCOMPARE(lines[0], QStringLiteral("数据库连接错误！"));
            // A missing second line fails the same check, which then prints the whole dialog text.
            QVERIFY2(lines.size() == 2 && lines[1].startsWith(reason), qPrintable(texts[0]));
            // Neither a file's words nor a password.
            QVERIFY2(!lines[1].contains(QStringLiteral("文件")), qPrintable(lines[1]));
        }
    }
};

// Runs each private slot as a test, and each _data slot feeds its namesake row by row. The moc
// include below is needed because the class is declared in this .cpp.
QTEST_MAIN(StartUpTest)
#include "test_start_up.moc"
