// Both programs on a database server, as a team uses them: GPSDATA_SERVER set,
// the same windows, texts, counts and messages as on the file.
#include "collection_window.h"
#include "modal_step.h"
#include "query_window_fixture.h"
#include "record_editor.h"
#include "server_support.h"
#include "window_kit.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>
#include <thread>

using namespace gps;
using namespace gps::test;

namespace {

// Seven records over four brands: 凯立德/K1 appears twice exactly, and Amap and amap differ only in
// letter case. The brand list must keep Amap and amap apart, and the server must store all seven,
// so the counts read 7.
QList<DeviceRecord> threeBrands() {
    return {sampleRecord("Newsmy", "N7"), sampleRecord("凯立德", "K2"), sampleRecord("凯立德", "K1"),
            sampleRecord("Amap", "A1"),   sampleRecord("凯立德", "K1"), sampleRecord("Amap", "K1"),
            sampleRecord("amap", "a1")};
}

// Inserts each record as given, duplicates included, through a connection held only until c goes
// out of scope at the end of this call. A record filled in after a window has started therefore
// comes from another program's connection.
void fill(const ServerDatabase& db, const QList<DeviceRecord>& records) {
    auto c = db.open();
    for (const DeviceRecord& r : records) c->insert(r);
}

// The table's columns in order, as the server describes them.
QString columnsOf(const ServerDatabase& db) {
    // Gives one "name type" pair per column, comma-joined in attnum order, leaving out system
    // columns (attnum <= 0) and dropped ones. With no table GPS, to_regclass is NULL, no row
    // matches and string_agg yields NULL; the "not owner" case compares that with an empty string.
    return db.sql(QStringLiteral(
        "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ',' ORDER BY attnum)"
        " FROM pg_attribute WHERE attrelid = to_regclass('\"GPS\"') AND attnum > 0 AND NOT attisdropped;"));
}

// Everything about the database a program might change: its relations, their
// columns, and table GPS's rows.
QString stateOf(const ServerDatabase& db) {
    // Two statements. The first lists every relation in schema public by name, kind and column
    // list. The LEFT JOIN with coalesce keeps relations that have no columns of their own. The
    // second lists all of GPS's rows. Comparing one result before a program starts with one after
    // catches a created or altered relation as well as any changed row.
    return db.sql(QStringLiteral(
        "SELECT c.relname || ':' || c.relkind::text || ':' || coalesce(string_agg(a.attname || ' ' ||"
        " format_type(a.atttypid, a.atttypmod), ',' ORDER BY a.attnum), '')"
        " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0"
        " WHERE n.nspname = 'public' GROUP BY c.relname, c.relkind ORDER BY 1;"
        "SELECT * FROM \"GPS\" ORDER BY 1;"));
}

// A collector window in a Sandbox of its own. The window is made only in start(), so a
// ServerSetting must be in place before start() is called.
struct Sarvish {
    Sandbox box;
    std::unique_ptr<collector::CollectionWindow> window;
    // Constructing the window is what connects, so any start-up warning is already in box.dialogs
    // when this returns.
    void start() {
        window = std::make_unique<collector::CollectionWindow>(box.context());
        window->show();
    }
    // Recorded dialogs pile up across submissions; callers clear box.dialogs between submissions
    // when they compare texts.
    void submit(const DeviceRecord& r) {
        fillInputs(window.get(), r);
        QTest::mouseClick(window->findChild<QPushButton*>("Tjsj"), Qt::LeftButton);
    }
    // Reads the label's text as shown; tests compare it with statisticsCaption(submitted this
    // session, total on the server).
    QString statistics() const { return window->findChild<QLabel*>("Sjtj")->text(); }
};

// Tests look for its ASCII prefix "Pw-7Qz", which can be found whatever encoding the non-ASCII
// tail ends up in.
const QString kPassword = QStringLiteral("Pw-7Qz!秘钥");

// Holds a lock on table GPS from another connection for `millis`, as another
// program in a long transaction does.
class LockHolder {
public:
    // The worker thread opens its own connection, begins a transaction and takes EXCLUSIVE mode on
    // GPS. That mode blocks inserts while plain SELECTs still run. The worker holds the lock for
    // millis, then commits. The constructor spins until held_ is set, so the caller's command
    // starts only once the lock is taken. On a CatalogueError, held_ is set anyway so the spin
    // ends; the test then sees no busy box.
    LockHolder(const QByteArray& conninfo, int millis) {
        thread_ = std::thread([this, conninfo, millis] {
            try {
                PgConnection c = PgConnection::open(conninfo);
                c.execOnce("BEGIN");
                c.execOnce("LOCK TABLE \"GPS\" IN EXCLUSIVE MODE");
                held_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(millis));
                c.execOnce("COMMIT");
            } catch (const CatalogueError& e) {
                qWarning("the other program failed: %s", qPrintable(e.detail()));
                held_ = true;
            }
        });
        while (!held_) std::this_thread::yield();
    }
    // Joins the worker, so leaving the holder's scope waits out the rest of millis and the COMMIT.
    // Code after the scope runs with the lock gone.
    ~LockHolder() { thread_.join(); }

private:
    // Written by the worker and read by the spinning constructor on another thread, hence atomic.
    std::atomic<bool> held_{false};
    std::thread thread_;
};

}  // namespace

// Each test makes its own ServerDatabase and constructs its ServerSetting before any window, since
// the windows connect as they are made.
class ServerWindowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first program on an empty database makes the table, with the file's
    // names, and no file beside the program.
    void startOnAnEmptyDatabase() {
        ServerDatabase db;
        ServerSetting setting(db.conninfo());
        QueryWindowFixture f;
        f.start();
        QVERIFY(f.box.dialogs.shown.isEmpty());
        QVERIFY(f.window->isConnected());
        QCOMPARE(f.items("Sbpp"), QStringList({"全部"}));
        QCOMPARE(f.counts(), QStringLiteral("累计数据：0 条    当前数据：0 条"));
        // The expected shape: the id column as bigint, then every field name as text, in the order
        // fieldNames() gives.
        QStringList columns{idColumnName() + " bigint"};
        for (const QString& name : fieldNames()) columns << name + " text";
        QCOMPARE(columnsOf(db), columns.join(','));
        // On a server nothing is written beside the program: no catalogue file and no state file.
        QCOMPARE(QDir(f.box.folder()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
        // The collector finds it made.
        Sarvish s;
        s.start();
        QVERIFY(s.box.dialogs.shown.isEmpty());
        // Zero submitted in this session and zero on the server.
        QCOMPARE(s.statistics(), collector::CollectionWindow::statisticsCaption(0, 0));
    }

    // 查询 with every filter, in the order Chinese users read, with the counts of
    // what the server holds now.
    void listsQueriesAndCounts() {
        ServerDatabase db;
        fill(db, threeBrands());
        ServerSetting setting(db.conninfo());
        QueryWindowFixture f;
        f.start();
        // 全部 comes first, then 凯立德, then the Latin brands, with Amap and amap kept apart.
        QCOMPARE(f.items("Sbpp"), QStringList({"全部", "凯立德", "Amap", "amap", "Newsmy"}));
        QCOMPARE(f.counts(), QStringLiteral("累计数据：7 条    当前数据：0 条"));
        f.choose("Sbpp", "凯立德");
        // K1 is listed once although 凯立德/K1 is stored twice.
        QCOMPARE(f.items("Sbxh"), QStringList({"全部", "K1", "K2"}));
        f.click("Command1");
        QCOMPARE(f.grid()->model()->rowCount(), 3);
        QCOMPARE(f.cell(0, 2), QStringLiteral("K1"));
        QCOMPARE(f.cell(2, 2), QStringLiteral("K2"));
        // The two K1 rows come in ascending id order.
        QVERIFY(f.cell(0, 0).toLongLong() < f.cell(1, 0).toLongLong());
        QCOMPARE(f.counts(), QStringLiteral("累计数据：7 条    当前数据：3 条"));
        f.choose("Sbpp", "全部");
        f.choose("Sbxh", "K1");
        // Another program's record shows at the next display.
        fill(db, {sampleRecord("Amap", "K1")});
        f.click("Command1");
        QStringList rows;
        for (int r = 0; r < f.grid()->model()->rowCount(); ++r) rows << f.cell(r, 1) + "/" + f.cell(r, 2);
        // Brand 全部 with model K1: both 凯立德/K1 rows, the earlier Amap/K1 and the one just added, in
        // id order. The total becomes 8.
        QCOMPARE(rows, QStringList({"凯立德/K1", "凯立德/K1", "Amap/K1", "Amap/K1"}));
        QCOMPARE(f.counts(), QStringLiteral("累计数据：8 条    当前数据：4 条"));
        // Clears the grid: 当前数据 drops to 0 while the total stays 8.
        f.click("Command6");
        QCOMPARE(f.counts(), QStringLiteral("累计数据：8 条    当前数据：0 条"));
        QVERIFY(f.box.dialogs.shown.isEmpty());
    }

    // A table GPS of another shape: both programs warn as for a bad file, stay
    // usable, and nothing in the database changes.
    void otherShapeWarnsAndChangesNothing_data() {
        QTest::addColumn<QString>("create");
        QTest::newRow("missing columns")
            << "CREATE TABLE \"GPS\"(\"编号\" bigint, \"设备品牌\" text, \"设备型号\" text);"
               "INSERT INTO \"GPS\" VALUES (1, 'a', 'b');";
        QTest::newRow("编号 as text")
            << "CREATE TABLE \"GPS\"(\"编号\" text, \"设备品牌\" text, \"设备型号\" text, \"设备类型\" text,"
               " \"设备方案\" text, \"屏幕尺寸\" text, \"分辨率\" text, \"系统内存\" text, \"内置容量\" text,"
               " \"内置卡名1\" text, \"内置卡名2\" text, \"外置卡名1\" text, \"外置卡名2\" text, \"系统版本\" text,"
               " \"GPS端口\" text, \"GPS端口速率\" text, \"外置卡类型\" text);";
        QTest::newRow("a view") << "CREATE TABLE t(x int); CREATE VIEW \"GPS\" AS SELECT * FROM t;";
        // Of the right shape, but another role's that this one may not read.
        const QString allColumns =
            "\"编号\" bigint, \"设备品牌\" text, \"设备型号\" text, \"设备类型\" text,"
            " \"设备方案\" text, \"屏幕尺寸\" text, \"分辨率\" text, \"系统内存\" text, \"内置容量\" text,"
            " \"内置卡名1\" text, \"内置卡名2\" text, \"外置卡名1\" text, \"外置卡名2\" text, \"系统版本\" text,"
            " \"GPS端口\" text, \"GPS端口速率\" text, \"外置卡类型\" text";
        // Unlike the two rows after it, there is no GRANT to gps_app, so the table is the owner's
        // alone.
        QTest::newRow("no right to read") << "CREATE TABLE \"GPS\"(" + allColumns + ");";
        // Readable and writable, but 修改 and 删除 by 编号 would reach every row sharing one.
        QTest::newRow("编号 not a key") << "CREATE TABLE \"GPS\"(" + allColumns +
                                               "); GRANT ALL ON \"GPS\" TO gps_app;"
                                               "INSERT INTO \"GPS\"(\"编号\") VALUES (1), (1);";
        // 编号 is unique only together with 设备品牌, which is not enough for editing by 编号.
        QTest::newRow("编号 a key only with another column") << "CREATE TABLE \"GPS\"(" + allColumns +
                                                                    ", PRIMARY KEY (\"编号\", \"设备品牌\"));"
                                                                    "GRANT ALL ON \"GPS\" TO gps_app;";
    }
    void otherShapeWarnsAndChangesNothing() {
        QFETCH(QString, create);
        ServerDatabase db;
        // The odd table exists before the setting and before either window, so start-up meets it.
        db.sql(create);
        const QString before = stateOf(db);
        ServerSetting setting(db.conninfo());
        QueryWindowFixture f;
        f.start();
        QCOMPARE(f.box.dialogs.firstLines(), QStringList({"数据库连接错误！"}));
        f.box.dialogs.clear();
        // A later 查询 repeats the warning, so the window holds no connection left over from
        // start-up.
        f.click("Command1");
        QCOMPARE(f.box.dialogs.firstLines(), QStringList({"数据库连接错误！"}));
        Sarvish s;
        s.start();
        QCOMPARE(s.box.dialogs.firstLines(), QStringList({"数据库连接错误！"}));
        s.box.dialogs.clear();
        s.submit(sampleRecord());
        // Once start-up has failed, the collector refuses the submission with its not-connected
        // message rather than trying again.
        QCOMPARE(s.box.dialogs.firstLines(), QStringList({"错误：数据库未连接，无法提交数据。"}));
        QCOMPARE(stateOf(db), before);
    }

    // No server there, a refused login, a database that does not exist, a role that
    // may not make the table: the start-up warning, a window that goes on, and no
    // password anywhere.
    void unreachableAtStartUp_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no server") << "no server";
        QTest::newRow("wrong password") << "wrong password";
        QTest::newRow("wrong password from PGPASSWORD") << "wrong PGPASSWORD";
        QTest::newRow("no such database") << "no database";
        QTest::newRow("may not create the table") << "not owner";
    }
    void unreachableAtStartUp() {
        QFETCH(QString, kind);
        // The role's real password is "right-" followed by kPassword, so kPassword is wrong here
        // yet still distinctive enough to search for.
        psql(testServer(), "ALTER ROLE gps_password PASSWORD :'pw';", {{"pw", "right-" + kPassword}});
        // For "not owner", the database is owned by postgres and the login is then switched to
        // gps_app, which may not create the table there.
        ServerDatabase db(testServer(), kind == "not owner" ? "postgres" : "gps_password");
        QByteArray conninfo = db.conninfo();
        if (kind == "not owner") conninfo = withLogin(conninfo, "gps_app", db.name());
        // The socket directory does not exist, and the string still carries the password so that
        // its absence from messages can be checked.
        if (kind == "no server")
            conninfo = "host=/nonexistent/socket port=5432 dbname=x password=" + kPassword.toUtf8();
        if (kind == "wrong password") conninfo += " password='" + kPassword.toUtf8() + "'";
        if (kind == "no database") conninfo = withLogin(conninfo, "gps_app", "no_such_database");
        // Restored at the step after the commands, before any check, so a failing QVERIFY cannot
        // leave the wrong PGPASSWORD for later tests.
        const QByteArray savedPassword = qgetenv("PGPASSWORD");
        if (kind == "wrong PGPASSWORD") qputenv("PGPASSWORD", kPassword.toUtf8());
        ServerSetting setting(conninfo);
        QueryWindowFixture f;
        f.start();
        Sarvish s;
        s.start();
        s.submit(sampleRecord());
        f.click("Command1");
        // The import is asked for even though none.dat does not exist; the connection warning
        // comes first, making three identical first lines.
        f.box.dialogs.fileNames.push_back(f.box.folder() + "/none.dat");
        f.click("Command5");
        if (kind == "wrong PGPASSWORD") qputenv("PGPASSWORD", savedPassword);
        QVERIFY(!f.window->isConnected());
        QVERIFY(!s.window->isConnected());
        QCOMPARE(f.box.dialogs.firstLines(),
                 QStringList({"数据库连接错误！", "数据库连接错误！", "数据库连接错误！"}));
        QCOMPARE(s.box.dialogs.firstLines(),
                 QStringList({"数据库连接错误！", "错误：数据库未连接，无法提交数据。"}));
        // Without a connection the label keeps its start-up text, with 0000 and no space before 条.
        QCOMPARE(f.counts(), QStringLiteral("累计数据：0000条    当前数据：0000条"));
        for (const QString& text : f.box.dialogs.texts() + s.box.dialogs.texts()) {
            QVERIFY(!text.contains("Pw-7Qz"));
        }
        // The database is left without a table GPS; columnsOf yields empty.
        if (kind == "not owner") QCOMPARE(columnsOf(db), QString());
        // The reason, for whoever looks closer, holds no password either.
        try {
            // Connecting directly must throw. The detail must say why, without the password.
            ServerCatalogue::connect(conninfo);
            QFAIL("connected");
        } catch (const CatalogueError& e) {
            QVERIFY(!e.detail().contains("Pw-7Qz"));
            QVERIFY(!e.detail().isEmpty());
        }
    }

    // Passwords the libpq way: ~/.pgpass (PGPASSFILE), PGPASSWORD, a service file;
    // a URI works as a key=value string does.
    void passwordsAndStringsTheLibpqWay_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("password file") << "pgpass";
        QTest::newRow("PGPASSWORD") << "PGPASSWORD";
        QTest::newRow("service file") << "service";
        QTest::newRow("URI") << "uri";
    }
    void passwordsAndStringsTheLibpqWay() {
        QFETCH(QString, way);
        // Here kPassword is the correct password, supplied each time by one of four libpq routes.
        psql(testServer(), "ALTER ROLE gps_password PASSWORD :'pw';", {{"pw", kPassword}});
        ServerDatabase db(testServer(), "gps_password");
        QTemporaryDir home;
        // The text after "host=" up to the next space, for example a socket directory, reused in
        // the password and service files and the URI.
        const QString host = QString::fromUtf8(db.conninfo()).section("host=", 1).section(' ', 0, 0);
        QByteArray conninfo = db.conninfo();
        QList<QByteArray> set;
        // Records each variable it sets so that all of them are unset at the end of the test.
        auto env = [&](const char* name, const QByteArray& value) {
            qputenv(name, value);
            set << name;
        };
        if (way == "pgpass") {
            const QString file = home.filePath("pgpass");
            writeBytes(file, (host + ":5432:" + db.name() + ":gps_password:" + kPassword + "\n").toUtf8());
            // libpq ignores a password file that group or others can read, so owner-only
            // permissions are needed for it to be used.
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
            env("PGPASSFILE", file.toUtf8());
        } else if (way == "PGPASSWORD") {
            env("PGPASSWORD", kPassword.toUtf8());
        } else if (way == "service") {
            const QString file = home.filePath("pg_service.conf");
            writeBytes(file, ("[gps]\nhost=" + host + "\nport=5432\ndbname=" + db.name() +
                              "\nuser=gps_password\npassword=" + kPassword + "\n")
                                 .toUtf8());
            env("PGSERVICEFILE", file.toUtf8());
            // Names the [gps] section of the service file, which supplies host, port, database,
            // user and password.
            conninfo = "service=gps";
        } else {
            // The password holds "!" and non-ASCII characters, and the host may be a path with
            // slashes, so both are percent-encoded. The host goes in the query part because the
            // authority's host is left empty.
            conninfo = QStringLiteral("postgresql://gps_password:%1@/%2?host=%3&port=5432")
                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(kPassword)), db.name(),
                                QString::fromLatin1(QUrl::toPercentEncoding(host)))
                           .toUtf8();
        }
        ServerSetting setting(conninfo);
        Sarvish s;
        s.start();
        s.submit(sampleRecord());
        // Unset before the checks so that a failure leaves nothing behind for later tests.
        for (const QByteArray& name : set) qunsetenv(name.constData());
        QCOMPARE(s.box.dialogs.texts(), QStringList({"数据提交成功！"}));
        QCOMPARE(db.sql("SELECT count(*) FROM \"GPS\";"), QStringLiteral("1"));
    }

    void importIntoTheServer() {
        ServerDatabase db;
        fill(db, {sampleRecord("Old", "1")});
        ServerSetting setting(db.conninfo());
        QueryWindowFixture f;
        f.start();
        const QString file = f.box.folder() + "/in.dat";
        // Old/1 is already on the server and New/1 appears twice, so only New/1 and Newer/2 are
        // new. That gives "2", and a total of 3.
        makeCatalogue(file, {sampleRecord("Old", "1"), sampleRecord("New", "1"), sampleRecord("New", "1"),
                             sampleRecord("Newer", "2")});
        f.box.dialogs.fileNames.push_back(file);
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"成功导入 2 条有效数据！"}));
        QCOMPARE(f.items("Sbpp"), QStringList({"全部", "New", "Newer", "Old"}));
        QCOMPARE(f.counts(), QStringLiteral("累计数据：3 条    当前数据：0 条"));
        QVERIFY(!f.get<QProgressBar>("PB")->isVisible());
        f.box.dialogs.clear();
        f.box.dialogs.fileNames.push_back(file);
        // The same file again adds nothing, since every record is now on the server.
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"没有需要导入的数据！"}));
        // A file keyed otherwise is not opened, as on the file.
        makeCatalogue(f.box.folder() + "/other.dat", {sampleRecord("X", "1")}, "another");
        f.box.dialogs.clear();
        f.box.dialogs.fileNames.push_back(f.box.folder() + "/other.dat");
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"连接所选数据库错误！"}));
        QCOMPARE(db.sql("SELECT count(*) FROM \"GPS\";"), QStringLiteral("3"));
    }

    void modifyAndDelete() {
        ServerDatabase db;
        fill(db, {sampleRecord("A", "x"), sampleRecord("B", "M")});
        ServerSetting setting(db.conninfo());
        QueryWindowFixture f;
        f.start();
        f.choose("Sbpp", "B");
        f.click("Command1");
        QCOMPARE(f.grid()->model()->rowCount(), 1);
        const int64_t id = f.cell(0, 0).toLongLong();
        // Registered before the click, because Command3 opens the editor modally and the click
        // returns only once the handler has pressed Xgsj.
        whenModalOpens<query::RecordEditor>([](query::RecordEditor* e) {
            QVERIFY(selectListItem(e->findChild<QComboBox*>("Xtnc"), "256M"));
            QTest::mouseClick(e->findChild<QPushButton*>("Xgsj"), Qt::LeftButton);
        });
        f.click("Command3");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"保存成功！"}));
        QCOMPARE(f.cell(0, 7), QStringLiteral("256M"));
        QCOMPARE(
            db.sql("SELECT \"系统内存\" FROM \"GPS\" WHERE \"编号\" = :id;", {{"id", QString::number(id)}}),
            QStringLiteral("256M"));
        f.box.dialogs.clear();
        // The queued Yes answers the confirmation box, which is recorded first in the texts.
        f.box.dialogs.answers.push_back(MessageAnswer::Yes);
        f.click("Command4");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"确定删除当前所选数据吗？", "删除成功！"}));
        QCOMPARE(f.grid()->model()->rowCount(), 0);
        QCOMPARE(f.counts(), QStringLiteral("累计数据：1 条    当前数据：0 条"));
        QCOMPARE(db.sql("SELECT count(*) FROM \"GPS\";"), QStringLiteral("1"));
    }

    // 提交数据: stored, refused as a duplicate (also one another collector stored),
    // and the total is the server's.
    void submitFromTheCollector() {
        ServerDatabase db;
        fill(db, {sampleRecord("A", "1"), sampleRecord("A", "2")});
        ServerSetting setting(db.conninfo());
        Sarvish s;
        s.start();
        // Nothing submitted yet in this session; two records on the server.
        QCOMPARE(s.statistics(), collector::CollectionWindow::statisticsCaption(0, 2));
        s.submit(sampleRecord("B", "1"));
        QCOMPARE(s.box.dialogs.texts(), QStringList({"数据提交成功！"}));
        QCOMPARE(s.statistics(), collector::CollectionWindow::statisticsCaption(1, 3));
        fill(db, {sampleRecord("C", "1")});
        s.box.dialogs.clear();
        // C/1 was stored by another program, not this window, and is still refused as a duplicate.
        s.submit(sampleRecord("C", "1"));
        QCOMPARE(s.box.dialogs.texts(), QStringList({"已有相同数据，请勿重复提交！"}));
        s.box.dialogs.clear();
        s.submit(sampleRecord("D", "1"));
        QCOMPARE(s.box.dialogs.texts(), QStringList({"数据提交成功！"}));
        // B and D went through. The total is 2 stored before, plus B, plus the other program's C,
        // plus D, which makes 5. The refused one is counted nowhere.
        QCOMPARE(s.statistics(), collector::CollectionWindow::statisticsCaption(2, 5));
    }

    // Another program keeps the table locked past the 5 s wait: the command gives
    // the busy box, stores nothing, and works once the lock is gone.
    void lockHeldPastTheWait_data() {
        QTest::addColumn<bool>("collector");
        QTest::newRow("submission") << true;
        QTest::newRow("import") << false;
    }
    void lockHeldPastTheWait() {
        QFETCH(bool, collector);
        ServerDatabase db;
        fill(db, {sampleRecord("A", "1")});
        ServerSetting setting(db.conninfo());
        // Both fixtures are made so that the lambda can use either one; only the window under test
        // is started.
        QueryWindowFixture f;
        Sarvish s;
        const QString file = f.box.folder() + "/in.dat";
        makeCatalogue(file, {sampleRecord("N", "1"), sampleRecord("N", "2")});
        RecordingDialogs* dialogs = collector ? &s.box.dialogs : &f.box.dialogs;
        auto run = [&] {
            dialogs->clear();
            if (collector) {
                s.submit(sampleRecord("B", "1"));
            } else {
                f.box.dialogs.fileNames.push_back(file);
                f.click("Command5");
            }
            return dialogs->texts();
        };
        if (collector) {
            s.start();
        } else {
            f.start();
        }
        QElapsedTimer waited;
        {
            // The lock is held 6500 ms, longer than the programs' 5 s wait, so the command times
            // out while the lock is still held.
            LockHolder other(db.conninfo(), 6500);
            waited.start();
            const QStringList shown = run();
            // Checked against 4500 rather than 5000 to leave room for timer slack.
            QVERIFY(waited.elapsed() >= 4500);
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown[0].startsWith("错误：数据正被其他用户写入，等待超时，请稍后再试"),
                     qPrintable(shown[0]));
            QCOMPARE(dialogs->shown[0].style, MessageStyle::Critical);
        }
        // The holder's scope has ended, so the lock is gone; the failed command stored nothing.
        QCOMPARE(db.sql("SELECT count(*) FROM \"GPS\";"), QStringLiteral("1"));
        QCOMPARE(run(), QStringList({collector ? "数据提交成功！" : "成功导入 2 条有效数据！"}));
    }

    // The real programs with a password in their connection string that the
    // server refuses: nothing of it on their output.
    void programsKeepThePasswordOffTheirOutput_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("sarvish") << QStringLiteral(SARVISH_PATH);
        QTest::newRow("venlorm") << QStringLiteral(VENLORM_PATH);
    }
    void programsKeepThePasswordOffTheirOutput() {
        QFETCH(QString, program);
        psql(testServer(), "ALTER ROLE gps_password PASSWORD :'pw';", {{"pw", "right-" + kPassword}});
        ServerDatabase db(testServer(), "gps_password");
        QTemporaryDir folder;
        const QString copy = folder.filePath(QFileInfo(program).fileName());
        QVERIFY(QFile::copy(program, copy));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The correct password is "right-" followed by kPassword, so the server refuses this
        // login; the program only warns.
        env.insert("GPSDATA_SERVER", QString::fromUtf8(db.conninfo()) + " password=" + kPassword);
        env.insert("QT_DEBUG_PLUGINS", "1");
        p.setProcessEnvironment(env);
        p.start(copy, {});
        QVERIFY(p.waitForStarted());
        // It shows its warning and waits there; then it is stopped from outside.
        QTest::qWait(1500);
        p.kill();
        p.waitForFinished();
        QVERIFY(!p.readAllStandardOutput().contains("Pw-7Qz"));
        QVERIFY(!p.readAllStandardError().contains("Pw-7Qz"));
        // The folder still holds only the copied program: nothing was written beside it.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList({QFileInfo(program).fileName()}));
    }
};

QTEST_MAIN(ServerWindowsTest)
#include "test_server_windows.moc"
