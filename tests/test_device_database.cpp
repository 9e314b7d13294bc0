/*
 * Tests the encrypted device catalogue file against the shapes it may meet on disk: its path in a
 * folder, first creation, round trips, listing and paging, damaged or foreign files, GPS tables
 * built by other tools, and a running total kept through outside writes. Each test builds its
 * files in a QTemporaryDir through the shared helpers, opens them with testKey(), and checks
 * results together with the file's bytes and the folder listing. A file that cannot be used must
 * be refused with a reason and stay byte for byte as it was. Writes by 编号 must reach exactly one
 * record or be undone.
 */
#include "catalogue_file.h"
#include "other_tool.h"
#include "record_import.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <random>

using namespace gps;
using namespace gps::test;

namespace {

// A plain (unencrypted) SQLite file with a complete GPS table.
void makePlainSqlite(const QString& path) {
    Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, QByteArray());
    createSchema(c);
}

// The 16 device columns are spliced into every CREATE by literal concatenation, so the shapes
// differ only in how 编号 is declared.
#define DEVICE_COLUMNS                                                                                                                \
    "设备品牌 TEXT,设备型号 TEXT,设备类型 TEXT,设备方案 TEXT,屏幕尺寸 TEXT,分辨率 TEXT,系统内存 TEXT,"     \
    "内置容量 TEXT,内置卡名1 TEXT,内置卡名2 TEXT,外置卡名1 TEXT,外置卡名2 TEXT,系统版本 TEXT,GPS端口 TEXT," \
    "GPS端口速率 TEXT,外置卡类型 TEXT"

// Tables GPS as other tools make them, all with the 16 device columns and two
// rows; whether a program may write by 编号 in each.
struct TableShape {
    const char* name;
    // May hold two statements, as in the unique-index shape, which also creates the index.
    Sql create;
    Sql rows;
    bool usable;
};
// Gives 编号 1 and 2 with brands A and B; tableShapesAtOpen relies on these numbers and brands.
#define TWO_ROWS "INSERT INTO GPS(编号,设备品牌,设备型号) VALUES(1,'A','1'),(2,'B','2')"
// Only a single-column 编号 declared INTEGER PRIMARY KEY (not DESC) in a rowid table is usable. In
// SQLite that is the one form that makes the column the rowid; INT, TEXT, DESC, WITHOUT ROWID,
// UNIQUE and composite keys do not.
const TableShape kShapes[] = {
    {"integer primary key", "CREATE TABLE GPS(编号 INTEGER PRIMARY KEY," DEVICE_COLUMNS ")", TWO_ROWS, true},
    {"autoincrement", "CREATE TABLE GPS(编号 INTEGER PRIMARY KEY AUTOINCREMENT," DEVICE_COLUMNS ")", TWO_ROWS,
     true},
    {"lower case, key as table constraint",
     "CREATE TABLE GPS(编号 integer," DEVICE_COLUMNS ",PRIMARY KEY(编号))", TWO_ROWS, true},
    {"key column last", "CREATE TABLE GPS(" DEVICE_COLUMNS ",编号 INTEGER PRIMARY KEY)", TWO_ROWS, true},
    {"not a key, two rows of 编号 1", "CREATE TABLE GPS(编号 INTEGER," DEVICE_COLUMNS ")",
     "INSERT INTO GPS(编号,设备品牌,设备型号) VALUES(1,'A','1'),(1,'B','2')", false},
    {"not a key", "CREATE TABLE GPS(编号 INTEGER," DEVICE_COLUMNS ")", TWO_ROWS, false},
    {"no 编号", "CREATE TABLE GPS(" DEVICE_COLUMNS ")",
     "INSERT INTO GPS(设备品牌,设备型号) VALUES('A','1'),('B','2')", false},
    {"unique", "CREATE TABLE GPS(编号 INTEGER UNIQUE," DEVICE_COLUMNS ")", TWO_ROWS, false},
    {"unique index",
     "CREATE TABLE GPS(编号 INTEGER NOT NULL," DEVICE_COLUMNS ");CREATE UNIQUE INDEX k ON GPS(编号)",
     TWO_ROWS, false},
    {"INT primary key", "CREATE TABLE GPS(编号 INT PRIMARY KEY," DEVICE_COLUMNS ")", TWO_ROWS, false},
    {"text primary key", "CREATE TABLE GPS(编号 TEXT PRIMARY KEY," DEVICE_COLUMNS ")", TWO_ROWS, false},
    {"primary key DESC", "CREATE TABLE GPS(编号 INTEGER PRIMARY KEY DESC," DEVICE_COLUMNS ")", TWO_ROWS,
     false},
    {"without rowid", "CREATE TABLE GPS(编号 INTEGER PRIMARY KEY," DEVICE_COLUMNS ") WITHOUT ROWID", TWO_ROWS,
     false},
    {"key of two columns", "CREATE TABLE GPS(编号 INTEGER," DEVICE_COLUMNS ",PRIMARY KEY(编号,设备品牌))",
     TWO_ROWS, false},
};

// Another tool rebuilds table GPS of the file at `path` with 编号 no longer a key,
// keeps its rows and gives the second one the first one's 编号.
void dropTheKey(const QString& path) {
    // Opened with the test key and cipher settings, so the rebuilt file stays readable by the
    // catalogue that already has it open.
    Connection c = Connection::open(path, Connection::Mode::ReadWrite, testKey());
    applyCipherSettings(c);
    // All in one transaction, so no reader sees the table half rebuilt. INSERT … SELECT * copies
    // by position, so the new column order must match the old one.
    Transaction tx(c);
    c.exec("ALTER TABLE GPS RENAME TO old");
    c.exec("CREATE TABLE GPS(编号 INTEGER," DEVICE_COLUMNS ")");
    c.exec("INSERT INTO GPS SELECT * FROM old");
    c.exec("DROP TABLE old");
    // From here both rows carry 编号 1, so any write by 编号 1 reaches both.
    c.exec("UPDATE GPS SET 编号 = 1 WHERE 编号 = 2");
    tx.commit();
}

}  // namespace

class CatalogueFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pathInFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        // The separator is added only when the folder doesn't already end in one: "/" gives
        // "/GpsData.dat", not "//GpsData.dat".
        QTest::newRow("plain") << "/opt/app"
                               << "/opt/app/GpsData.dat";
        QTest::newRow("trailing slash") << "/"
                                        << "/GpsData.dat";
        QTest::newRow("trailing backslash") << "C:\\"
                                            << "C:\\GpsData.dat";
    }
    void pathInFolder() {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QCOMPARE(databasePathIn(folder), path);
    }

    // Opening a missing path creates an empty catalogue, leaves no ".new" file beside it, and the
    // result opens again only with the same key.
    void firstRunCreatesEncryptedCatalogue() {
        QTemporaryDir dir;
        const QString path = databasePathIn(dir.path());
        auto db = openOrCreateFile(path, testKey());
        QVERIFY(db);
        QCOMPARE(db->totalCount(), 0);
        QVERIFY(db->brands().isEmpty());
        QVERIFY(!QFile::exists(path + ".new"));
        db.reset();
        // Encrypted: the SQLite header is not in the clear, and it reopens with the key.
        QVERIFY(!fileBytes(path).startsWith("SQLite format 3"));
        QVERIFY(openFile(path, testKey()));
        QVERIFY(!openFile(path, "other"));
    }

    void roundTripOfEveryColumn() {
        QTemporaryDir dir;
        auto db = openOrCreateFile(databasePathIn(dir.path()), testKey());
        DeviceRecord r;
        // Each value carries both quote kinds and a trailing space, so any quoting or trimming on
        // the way in or out breaks the comparison.
        for (int i = 0; i < kFieldCount; ++i) r[i] = QStringLiteral("值%1'\"%1 ").arg(i);
        r[5] = QString();  // an optional field left empty
        const int64_t id = db->insert(r);
        QVERIFY(id > 0);
        const auto back = db->record(id);
        QVERIFY(back);
        QCOMPARE(back->id, id);
        QCOMPARE(back->fields, r);
        QVERIFY(db->contains(r));
        DeviceRecord other = r;
        other[15] = QStringLiteral("x");
        // Changing only the last field makes contains false, so all 16 fields are compared, not
        // just brand and model.
        QVERIFY(!db->contains(other));
        QVERIFY(db->update(id, other));
        QCOMPARE(db->record(id)->fields, other);
        // An update or remove of an id that doesn't exist returns false instead of throwing, and a
        // second remove of the same id does too.
        QVERIFY(!db->update(id + 100, other));
        QVERIFY(db->remove(id));
        QVERIFY(!db->remove(id));
        QVERIFY(!db->record(id));
    }

    void quotesAreListedFilteredAndFound() {
        QTemporaryDir dir;
        const QString brand = QStringLiteral("O'Neil \"GPS\"");
        const QString model = QStringLiteral("X' OR '1'='1");
        auto db =
            makeCatalogue(databasePathIn(dir.path()), {sampleRecord(brand, model), sampleRecord("B", "M1"),
                                                       sampleRecord("B", "M0"), sampleRecord("A", model)});
        // Brands come back sorted and distinct; the quoted brand sorts after "A" and "B", and its
        // SQL-like model stays plain text.
        QCOMPARE(db->brands(), QStringList({"A", "B", brand}));
        QCOMPARE(db->models(brand), QStringList({model}));
        QCOMPARE(db->models("B"), QStringList({"M0", "M1"}));
        QCOMPARE(db->count({brand, model}), 1);
        // A nullopt brand leaves the brand unfiltered, so the shared model matches under both
        // brands: 2.
        QCOMPARE(db->count({std::nullopt, model}), 2);
        QCOMPARE(db->count({}), 4);
        QVERIFY(db->contains(sampleRecord(brand, model)));
    }

    void fetchIsOrderedAndPagesFromEitherEnd() {
        QTemporaryDir dir;
        QList<DeviceRecord> records;
        // Brand cycles B0..B4 (i % 5) and model M0..M2 (i % 3), so pairs repeat and the id must
        // break ties.
        for (int i = 0; i < 50; ++i) {
            records << sampleRecord(QStringLiteral("B%1").arg(i % 5), QStringLiteral("M%1").arg(i % 3));
        }
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        const auto all = db->fetch({}, 0, 100);
        QCOMPARE(all.size(), size_t(50));
        for (size_t i = 1; i < all.size(); ++i) {
            const auto& a = all[i - 1];
            const auto& b = all[i];
            // The fetch order is brand, then model, then id, and strictly rising, so no record
            // appears twice.
            const auto ka = std::tuple(a.fields[0], a.fields[1], a.id);
            const auto kb = std::tuple(b.fields[0], b.fields[1], b.id);
            QVERIFY(ka < kb);
        }
        // A true fourth argument pages from the end: tail[0] is the last record of the full order
        // and tail[2] the third from last.
        const auto tail = db->fetch({}, 0, 3, true);
        QCOMPARE(tail.size(), size_t(3));
        QCOMPARE(tail[0].id, all[49].id);
        QCOMPARE(tail[2].id, all[47].id);
        const auto middle = db->fetch({}, 20, 5);
        QCOMPARE(middle[0].id, all[20].id);
        const auto brandOnly = db->fetch({QStringLiteral("B1"), std::nullopt}, 0, 100);
        // B1 is brand for i % 5 == 1, that is 10 of the 50 records.
        QCOMPARE(brandOnly.size(), size_t(10));
    }

    // Every kind of unusable existing file means "not open" and stays untouched.
    void unusableFilesAreNotOpenedAndNotChanged_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("zero bytes") << "empty";
        QTest::newRow("random bytes") << "garbage";
        QTest::newRow("wrong password") << "otherkey";
        QTest::newRow("plain sqlite") << "plain";
        QTest::newRow("no GPS table") << "notable";
        QTest::newRow("missing column") << "nocolumn";
        QTest::newRow("truncated") << "truncated";
    }
    void unusableFilesAreNotOpenedAndNotChanged() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = databasePathIn(dir.path());
        if (kind == "empty") {
            writeBytes(path, QByteArray());
        } else if (kind == "garbage") {
            // Fixed seed 7, so the same 8192 bytes are written on every run.
            std::mt19937 rng(7);
            QByteArray bytes(8192, '\0');
            for (char& c : bytes) c = static_cast<char>(rng());
            writeBytes(path, bytes);
        } else if (kind == "otherkey") {
            makeCatalogue(path, {sampleRecord()}, "another");
        } else if (kind == "plain") {
            makePlainSqlite(path);
        } else if (kind == "notable" || kind == "nocolumn") {
            Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, testKey());
            applyCipherSettings(c);
            if (kind == "notable") {
                c.exec("CREATE TABLE other(x)");
            } else {
                c.exec("CREATE TABLE GPS(编号 INTEGER PRIMARY KEY, 设备品牌 TEXT, 设备型号 TEXT)");
            }
        } else if (kind == "truncated") {
            QList<DeviceRecord> many;
            for (int i = 0; i < 300; ++i) many << sampleRecord(QString::number(i));
            makeCatalogue(path, many);
            // 300 records make the file larger than the kept prefix, so the cut removes later
            // pages while the start of the file survives.
            writeBytes(path, fileBytes(path).left(4096 + 100));
        }
        const QByteArray before = fileBytes(path);
        QString why;
        auto db = openOrCreateFile(path, testKey(), &why);
        // A truncated file may still open, because the open reads only the start; the first
        // command that reads further must then throw.
        if (kind == "truncated" && db) {
            // Damage beyond the schema page is found by the command that reads it.
            QVERIFY_THROWS_EXCEPTION(CatalogueError, db->totalCount());
        } else {
            QVERIFY2(!db, qPrintable(kind));
            QVERIFY(!why.isEmpty());
        }
        db.reset();
        QCOMPARE(fileBytes(path), before);
        // Only the catalogue file remains: no journal or half-made replacement beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"GpsData.dat"}));
    }

    // 编号 must be the table's own row key (INTEGER PRIMARY KEY): with any other
    // shape a write by 编号 may reach several records, or a new record gets none.
    void tableShapesAtOpen_data() {
        QTest::addColumn<int>("shape");
        for (int i = 0; i < int(std::size(kShapes)); ++i) QTest::newRow(kShapes[i].name) << i;
    }
    void tableShapesAtOpen() {
        QFETCH(int, shape);
        const TableShape& s = kShapes[shape];
        QTemporaryDir dir;
        const QString path = databasePathIn(dir.path());
        {
            // The scope closes this connection before the bytes are taken, so before holds the
            // finished file.
            Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, testKey());
            applyCipherSettings(c);
            c.exec(s.create);
            c.exec(s.rows);
        }
        const QByteArray before = fileBytes(path);
        std::unique_ptr<CatalogueFile> db;
        try {
            db = CatalogueFile::openOrCreate(path, testKey());
            QVERIFY2(s.usable, "opened");
        } catch (const CatalogueError& e) {
            QVERIFY2(!s.usable, qPrintable(e.detail()));
            // A refusal must name 编号 as its detail and leave both the file and the folder as they
            // were.
            QCOMPARE(e.kind(), CatalogueError::Kind::NotACatalogue);
            QCOMPARE(e.detail(), QStringLiteral("编号"));
            QCOMPARE(fileBytes(path), before);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"GpsData.dat"}));
            return;
        }
        // Usable: writes by 编号 reach their one record, and a new one gets its number.
        QVERIFY(db->update(2, sampleRecord("C", "3")));
        QCOMPARE(db->record(1)->fields[0], QStringLiteral("A"));
        const int64_t id = db->insert(sampleRecord("D", "4"));
        QCOMPARE(id, 3);
        QVERIFY(db->remove(1));
        QCOMPARE(db->brands(), QStringList({"C", "D"}));
    }

    // Another tool may rebuild the table without the key while a program has the
    // file open: a 修改 or 删除 that would reach more than one record is undone
    // and says so, and both records stay as they were.
    void writesReachOneRecordOnly_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("修改") << "update";
        QTest::newRow("修改 of what was read") << "update as read";
        QTest::newRow("删除") << "remove";
    }
    void writesReachOneRecordOnly() {
        QFETCH(QString, command);
        QTemporaryDir dir;
        const QString path = databasePathIn(dir.path());
        auto db = makeCatalogue(path, {sampleRecord("A", "1"), sampleRecord("B", "2")});
        QCOMPARE(db->totalCount(), 2);
        // The table is rebuilt under the already open catalogue, so the catalogue's check at open
        // no longer holds.
        dropTheKey(path);
        const QByteArray before = fileBytes(path);
        try {
            if (command == "update") db->update(1, sampleRecord("C", "3"));
            if (command == "update as read") db->update(1, sampleRecord("A", "1"), sampleRecord("C", "3"));
            if (command == "remove") db->remove(1);
            QFAIL("a write reached both records");
        } catch (const CatalogueError& e) {
            QCOMPARE(e.kind(), CatalogueError::Kind::NotOneRecord);
            // The detail is the number of records the write would have reached: both rows carry 编号
            // 1, hence "2".
            QCOMPARE(e.detail(), QStringLiteral("2"));
        }
        // No transaction is left open, and the file bytes, the total and the brands all match the
        // state before the write.
        QVERIFY(!db->connection().inTransaction());
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(db->totalCount(), 2);
        QCOMPARE(db->brands(), QStringList({"A", "B"}));
        // A write that reaches one record still goes through.
        db->connection().exec("UPDATE GPS SET 编号 = 2 WHERE 设备品牌 = 'B'");
        QVERIFY(db->update(1, sampleRecord("C", "3")));
        QVERIFY(db->remove(2));
        QCOMPARE(db->brands(), QStringList({"C"}));
    }

    // 修改 writes the fields that changed, nothing else: what another tool stored
    // as bytes in the other fields stays so.
    void anEditWritesOnlyTheChangedFields() {
        QTemporaryDir dir;
        const QString path = databasePathIn(dir.path());
        auto db = makeCatalogue(path, {sampleRecord("A", "1")});
        {
            OtherTool other(path, testKey());
            // Two fields get BLOB values and one gets text with a trailing space, which an edit
            // that rewrote all fields from strings would change.
            other.exec(
                "UPDATE GPS SET 屏幕尺寸 = X'E4B8', 内置卡名1 = X'FF00', 外置卡名2 = 'x ' WHERE 编号 = 1");
        }
        const DeviceRecord asRead = db->record(1)->fields;
        DeviceRecord changed = asRead;
        changed[6] = QStringLiteral("128M");
        QCOMPARE(db->update(1, asRead, changed), Catalogue::Updated::Written);
        OtherTool other(path, testKey());
        // Only field 6 was changed, so the blobs and the trailing space survive next to the new
        // value.
        QCOMPARE(other.count("SELECT count(*) FROM GPS WHERE 屏幕尺寸 = X'E4B8'"
                             " AND 内置卡名1 = X'FF00' AND 外置卡名2 = 'x ' AND 系统内存 = '128M'"),
                 1);
        // Nothing changed: nothing written, and still 修改成功.
        QCOMPARE(db->update(1, db->record(1)->fields, db->record(1)->fields), Catalogue::Updated::Written);
        QCOMPARE(other.count("SELECT count(*) FROM GPS WHERE 屏幕尺寸 = X'E4B8' AND 内置卡名1 = X'FF00'"), 1);
    }

    // The duplicate test narrows by a length the engine computes; odd characters
    // in the other fields must neither hide a duplicate nor invent one.
    void duplicateTestWithOddCharacters_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("non-BMP") << QStringLiteral("😀𠀀");
        QTest::newRow("embedded NUL") << QString::fromUtf16(u"a\0b", 3);
        QTest::newRow("leading NUL") << QString::fromUtf16(u"\0xyz", 4);
        QTest::newRow("combining mark") << QStringLiteral("e\u0301");
        QTest::newRow("empty") << QString();
    }
    // Field 9 holds v and field 15 holds v+v. "shorter" differs in one field's length; "moved"
    // keeps the total length but shifts it between fields, so a length filter alone can't tell
    // them apart. With v empty all three records are equal, so contains is then true.
    void duplicateTestWithOddCharacters() {
        QFETCH(QString, value);
        QTemporaryDir dir;
        auto db = makeCatalogue(databasePathIn(dir.path()), {});
        DeviceRecord r = sampleRecord();
        r[9] = value;
        r[15] = value + value;
        db->insert(r);
        QVERIFY(db->contains(r));
        DeviceRecord shorter = r;
        shorter[15] = value;
        QCOMPARE(db->contains(shorter), value.isEmpty());
        DeviceRecord moved = r;
        moved[9] = value + value;
        moved[15] = value;
        QCOMPARE(db->contains(moved), value.isEmpty());
    }

    // The total follows every way records come and go, through this connection
    // and through another one.
    void totalFollowsEveryWrite() {
        QTemporaryDir dir;
        const QString masterPath = databasePathIn(dir.path());
        auto db = makeCatalogue(masterPath, {sampleRecord("A", "1"), sampleRecord("B", "2")});
        // Counts the rows directly, independent of the total the catalogue keeps.
        auto counted = [&] {
            Statement st = db->connection().prepare("SELECT count(*) FROM GPS");
            st.step();
            return st.int64(0);
        };
        QCOMPARE(db->totalCount(), 2);
        const int64_t id = db->insert(sampleRecord("C", "3"));
        db->update(id, sampleRecord("C", "4"));
        QVERIFY(db->remove(1));
        QCOMPARE(db->totalCount(), counted());
        const QString src = dir.path() + "/src.dat";
        makeCatalogue(src, {sampleRecord("D", "1"), sampleRecord("D", "1"), sampleRecord("B", "2")});
        // Both D/1 records are imported as one, and B/2 already exists, so one record comes in:
        // the total goes from B2, C4 to B2, C4, D1, that is 3.
        QCOMPARE(importFile(*db, src, testKey()).count, 1);
        QCOMPARE(db->totalCount(), 3);
        {
            // A rolled-back change leaves the total as it was.
            Transaction tx(db->connection());
            db->insert(sampleRecord("E", "1"));
            QCOMPARE(db->totalCount(), 4);
        }
        QCOMPARE(db->totalCount(), 3);
        // Statements of this connection that bypass the catalogue's own writes.
        db->connection().exec("DELETE FROM GPS WHERE 设备品牌 = 'D'");
        QCOMPARE(db->totalCount(), 2);
        {
            // A second connection inserts F and deletes B; the first must see both changes in its
            // total.
            auto other = openFile(masterPath, testKey());
            other->insert(sampleRecord("F", "1"));
            other->connection().exec("DELETE FROM GPS WHERE 设备品牌 = 'B'");
        }
        QCOMPARE(db->totalCount(), counted());
        QCOMPARE(db->count({}), counted());

        // Our own records move the kept total by one instead of a count: only when
        // no other program wrote since it was counted, before our write or after it.
        QCOMPARE(db->submit(sampleRecord("G", "1")), Catalogue::Submitted::Stored);
        QCOMPARE(db->totalCount(), counted());
        QCOMPARE(db->submit(sampleRecord("G", "1")), Catalogue::Submitted::Duplicate);
        QCOMPARE(db->totalCount(), counted());
        openFile(masterPath, testKey())->insert(sampleRecord("H", "1"));
        QCOMPARE(db->submit(sampleRecord("G", "2")), Catalogue::Submitted::Stored);
        QCOMPARE(db->totalCount(), counted());
        db->insert(sampleRecord("G", "3"));
        openFile(masterPath, testKey())->insert(sampleRecord("H", "2"));
        QCOMPARE(db->totalCount(), counted());
        db->insert(sampleRecord("G", "4"));
        QCOMPARE(db->totalCount(), counted());
    }

    void passwordComesFromTheSetting() {
        // With the variable unset the built-in default is returned, and a set value replaces it;
        // it is unset again so later tests see the default.
        qunsetenv("GPSDATA_PASSWORD");
        QCOMPARE(databasePassword(), QByteArray("DumoKer"));
        qputenv("GPSDATA_PASSWORD", "s3cret");
        QCOMPARE(databasePassword(), QByteArray("s3cret"));
        qunsetenv("GPSDATA_PASSWORD");
    }
};

QTEST_GUILESS_MAIN(CatalogueFileTest)
#include "test_device_database.moc"
