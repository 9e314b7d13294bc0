#include "catalogue_file.h"
#include "file_history.h"
#include "fault_support.h"
#include "file_schema.h"
#include "other_tool.h"
#include "server_support.h"
#include "test_support.h"

#include <QFile>
#include <QtTest>

using namespace gps;
using namespace gps::test;

namespace {

// Table GPS as any SQLCipher tool, and our first builds, made it.
constexpr const char* kTable =
    "CREATE TABLE GPS(编号 INTEGER PRIMARY KEY AUTOINCREMENT,设备品牌 TEXT NOT NULL DEFAULT '',"
    "设备型号 TEXT NOT NULL DEFAULT '',设备类型 TEXT NOT NULL DEFAULT '',设备方案 TEXT NOT NULL DEFAULT '',"
    "屏幕尺寸 TEXT NOT NULL DEFAULT '',分辨率 TEXT NOT NULL DEFAULT '',系统内存 TEXT NOT NULL DEFAULT '',"
    "内置容量 TEXT NOT NULL DEFAULT '',内置卡名1 TEXT NOT NULL DEFAULT '',内置卡名2 TEXT NOT NULL DEFAULT '',"
    "外置卡名1 TEXT NOT NULL DEFAULT '',外置卡名2 TEXT NOT NULL DEFAULT '',系统版本 TEXT NOT NULL DEFAULT '',"
    "GPS端口 TEXT NOT NULL DEFAULT '',GPS端口速率 TEXT NOT NULL DEFAULT '',外置卡类型 TEXT NOT NULL DEFAULT '')";

// A file as the build of schema step `version` left it, holding two records of
// another tool. Step 1's builds kept the record count in gps_total; a file a step
// 2 build had only modified still has it.
void makeFileAt(const QString& path, int version) {
    {
        Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, testKey());
        applyCipherSettings(c);
        Transaction tx(c);
        c.exec(kTable);
        if (version >= 1) {
            c.exec("CREATE INDEX GPS_品牌型号 ON GPS(设备品牌, 设备型号)");
            c.exec(
                "CREATE INDEX GPS_重复检查 ON GPS(设备品牌, 设备型号, length(设备类型||设备方案||屏幕尺寸||"
                "分辨率||系统内存||内置容量||内置卡名1||内置卡名2||外置卡名1||外置卡名2||系统版本||GPS端口||"
                "GPS端口速率||外置卡类型))");
            c.exec("CREATE TABLE gps_total(n INTEGER NOT NULL)");
            c.exec("INSERT INTO gps_total(n) VALUES(2)");
            c.exec("PRAGMA user_version = 1");
        }
        if (version >= 2) {
            createHistory(c);
            c.exec("PRAGMA user_version = 2");
        }
        if (version > kFileSchemaVersion) c.exec("PRAGMA user_version = 99");
        tx.commit();
    }
    OtherTool tool(path, testKey());
    tool.insert(sampleRecord(QStringLiteral("乙"), QStringLiteral("B1")));
    tool.insert(sampleRecord(QStringLiteral("甲"), QStringLiteral("A1")));
}

// The file's schema objects besides table GPS itself, which another tool may have
// declared in its own words: type, name and statement, in name order.
QStringList schemaOf(const QString& path) {
    Connection c = Connection::open(path, Connection::Mode::ReadOnly, testKey());
    applyCipherSettings(c);
    Statement st = c.prepare(
        "SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_master"
        " WHERE name NOT IN ('GPS', 'sqlite_sequence') ORDER BY name");
    QStringList out;
    while (st.step()) out << st.text(0);
    return out;
}

int versionOf(const QString& path) {
    Connection c = Connection::open(path, Connection::Mode::ReadOnly, testKey());
    applyCipherSettings(c);
    return fileSchemaVersion(c);
}

QStringList brandsAndModels(Catalogue& db) {
    QStringList out;
    for (const StoredRecord& r : db.fetch({}, 0, 100)) out << r.fields[0] + "/" + r.fields[1];
    return out;
}

}  // namespace

class SchemaStepsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // From each earlier step, the first write of this build brings the file to
    // exactly what a new file has; reading alone writes nothing, and the records
    // stay as they were.
    void fileFromEachEarlierStep_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("another tool's table (0)") << 0;
        QTest::newRow("first builds: indexes and a kept total (1)") << 1;
        QTest::newRow("history, kept total left by a 修改 (2)") << 2;
    }
    void fileFromEachEarlierStep() {
        QFETCH(int, version);
        Sandbox box;
        const QString path = box.databasePath();
        makeFileAt(path, version);
        const QStringList before = schemaOf(path);

        const QString fresh = box.dir.filePath(QStringLiteral("new.dat"));
        CatalogueFile::openOrCreate(fresh, testKey());
        QCOMPARE(versionOf(fresh), kFileSchemaVersion);

        auto db = CatalogueFile::openExisting(path, testKey());
        QCOMPARE(brandsAndModels(*db), (QStringList{"甲/A1", "乙/B1"}));
        QCOMPARE(db->totalCount(), 2);
        QCOMPARE(versionOf(path), version);
        QCOMPARE(schemaOf(path), before);

        const int64_t id = db->insert(sampleRecord(QStringLiteral("丙"), QStringLiteral("C1")));
        QCOMPARE(versionOf(path), kFileSchemaVersion);
        QCOMPARE(schemaOf(path), schemaOf(fresh));
        QCOMPARE(brandsAndModels(*db), (QStringList{"丙/C1", "甲/A1", "乙/B1"}));
        QCOMPARE(db->totalCount(), 3);
        // The write that brought the steps is recorded, and any tool's after it.
        QCOMPARE(db->history(id).size(), size_t{1});
        {
            OtherTool tool(path, testKey());
            tool.removeNewest(1);
        }
        QCOMPARE(db->deletedRecords(10).size(), size_t{1});
        // Each step is done once: a second write finds nothing to do.
        const QStringList after = schemaOf(path);
        QVERIFY(db->remove(1));
        QCOMPARE(schemaOf(path), after);
    }

    // A file of a later build is written at its own step, never lowered; one that
    // can only be read is read at its own step.
    void laterAndReadOnlyFilesKeepTheirStep() {
        Sandbox box;
        const QString later = box.dir.filePath(QStringLiteral("later.dat"));
        makeFileAt(later, kFileSchemaVersion + 1);
        {
            auto db = CatalogueFile::openExisting(later, testKey());
            db->insert(sampleRecord(QStringLiteral("丙"), QStringLiteral("C1")));
            QCOMPARE(db->totalCount(), 3);
        }
        QCOMPARE(versionOf(later), 99);

        const QString old = box.dir.filePath(QStringLiteral("old.dat"));
        makeFileAt(old, 1);
        const QByteArray bytes = fileBytes(old);
        QVERIFY(fault::handOver(box.folder(), 0555));
        QVERIFY(fault::handOver(old, 0444));
        QVERIFY(fault::writeIsRefused(old));
        {
            fault::Unprivileged as;
            auto db = CatalogueFile::openExisting(old, testKey());
            QCOMPARE(brandsAndModels(*db), (QStringList{"甲/A1", "乙/B1"}));
            QCOMPARE(db->brands(), (QStringList{"甲", "乙"}));
            QCOMPARE(db->totalCount(), 2);
        }
        QCOMPARE(fileBytes(old), bytes);
        QCOMPARE(versionOf(old), 1);
    }

    // The server's table from each earlier step: the owner's first program of this
    // build brings it to what a new table has, once, and keeps its records.
    void serverFromEachEarlierStep_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("back");
        // Another tool's table: the columns and the key, nothing of ours.
        QTest::newRow("another tool's table (0)")
            << 0
            << "DROP TABLE \"GPS_版本\", \"GPS_历史\", \"GPS_提交锁\"; DROP INDEX \"GPS_中文顺序\","
               " \"GPS_重复检查\", \"GPS_长品牌型号\"; DROP FUNCTION \"GPS_提交\", \"GPS_历史_增加\","
               " \"GPS_历史_修改\", \"GPS_历史_删除\" CASCADE; DROP COLLATION \"GPS_中文\";";
        // Our first server builds: their indexes, in code-point order, and no version.
        QTest::newRow("first builds: code-point index (1)")
            << 1
            << "DROP TABLE \"GPS_版本\", \"GPS_历史\", \"GPS_提交锁\"; DROP INDEX \"GPS_中文顺序\";"
               " DROP FUNCTION \"GPS_提交\", \"GPS_历史_增加\", \"GPS_历史_修改\", \"GPS_历史_删除\" CASCADE;"
               " DROP COLLATION \"GPS_中文\";"
               " CREATE INDEX \"GPS_品牌型号\" ON \"GPS\"(\"设备品牌\" COLLATE \"C\", \"设备型号\" COLLATE \"C\","
               " \"编号\") WHERE octet_length(\"设备品牌\")+octet_length(\"设备型号\")<=2000;";
        QTest::newRow("Chinese order, no history (2)")
            << 2
            << "DROP TABLE \"GPS_版本\", \"GPS_历史\"; DROP FUNCTION \"GPS_历史_增加\", \"GPS_历史_修改\","
               " \"GPS_历史_删除\" CASCADE;";
        QTest::newRow("history, no version table (3)") << 3 << "DROP TABLE \"GPS_版本\";";
    }
    void serverFromEachEarlierStep() {
        QFETCH(int, version);
        QFETCH(QString, back);
        if (!qEnvironmentVariableIsSet("GPS_TEST_SERVER")) QSKIP("needs the test server");
        const QString objects =
            "SELECT string_agg(kind || ' ' || name, ',' ORDER BY kind, name COLLATE \"C\") FROM ("
            " SELECT 'relation' AS kind, relname::text AS name FROM pg_class WHERE relname LIKE 'GPS%'"
            " UNION ALL SELECT 'function', proname::text FROM pg_proc WHERE proname LIKE 'GPS%'"
            " UNION ALL SELECT 'trigger', tgname::text FROM pg_trigger WHERE tgname LIKE 'GPS%'"
            " UNION ALL SELECT 'collation', collname::text FROM pg_collation WHERE collname LIKE 'GPS%') o;";
        ServerDatabase fresh;
        fresh.open();
        const QString wanted = fresh.sql(objects);
        QCOMPARE(fresh.sql("SELECT \"版本\" FROM \"GPS_版本\";").trimmed(),
                 QString::number(kServerSchemaVersion));

        ServerDatabase server;
        {
            auto db = server.open();
            db->insert(sampleRecord(QStringLiteral("乙"), QStringLiteral("B1")));
            db->insert(sampleRecord(QStringLiteral("甲"), QStringLiteral("A1")));
        }
        server.sql(back);
        QVERIFY(server.sql(objects) != wanted);
        // A login that is not the owner changes nothing.
        server.sql(
            "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'gps_step_reader') THEN"
            " CREATE ROLE gps_step_reader LOGIN; END IF; END $$;"
            " GRANT SELECT ON \"GPS\" TO gps_step_reader;");
        const QString before = server.sql(objects);
        ServerCatalogue::connect(withLogin(testServer(), QStringLiteral("gps_step_reader"), server.name()));
        QCOMPARE(server.sql(objects), before);

        auto db = server.open();
        QCOMPARE(server.sql(objects), wanted);
        QCOMPARE(server.sql("SELECT \"版本\" FROM \"GPS_版本\";").trimmed(),
                 QString::number(kServerSchemaVersion));
        QCOMPARE(brandsAndModels(*db), (QStringList{"甲/A1", "乙/B1"}));
        QCOMPARE(db->submit(sampleRecord(QStringLiteral("丙"), QStringLiteral("C1"))),
                 Catalogue::Submitted::Stored);
        QCOMPARE(db->submit(sampleRecord(QStringLiteral("丙"), QStringLiteral("C1"))),
                 Catalogue::Submitted::Duplicate);
        QVERIFY(db->remove(1));
        QCOMPARE(db->deletedRecords(10).size(), size_t{1});
        // Done once: the next program finds the table current and changes nothing.
        const QString made =
            "SELECT string_agg(xmin::text, ',' ORDER BY oid) FROM pg_proc WHERE proname LIKE 'GPS%';";
        const QString functions = server.sql(made);
        server.open();
        QCOMPARE(server.sql(made), functions);
        Q_UNUSED(version);
    }
};

QTEST_GUILESS_MAIN(SchemaStepsTest)
#include "test_schema_steps.moc"
