#include "catalogue_file.h"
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

}  // namespace

class CatalogueFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pathInFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/opt/app" << "/opt/app/GpsData.dat";
        QTest::newRow("trailing slash") << "/" << "/GpsData.dat";
        QTest::newRow("trailing backslash") << "C:\\" << "C:\\GpsData.dat";
    }
    void pathInFolder() {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QCOMPARE(databasePathIn(folder), path);
    }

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
        QVERIFY(!db->contains(other));
        QVERIFY(db->update(id, other));
        QCOMPARE(db->record(id)->fields, other);
        QVERIFY(!db->update(id + 100, other));
        QVERIFY(db->remove(id));
        QVERIFY(!db->remove(id));
        QVERIFY(!db->record(id));
    }

    void quotesAreListedFilteredAndFound() {
        QTemporaryDir dir;
        const QString brand = QStringLiteral("O'Neil \"GPS\"");
        const QString model = QStringLiteral("X' OR '1'='1");
        auto db = makeCatalogue(databasePathIn(dir.path()),
                                {sampleRecord(brand, model), sampleRecord("B", "M1"),
                                 sampleRecord("B", "M0"), sampleRecord("A", model)});
        QCOMPARE(db->brands(), QStringList({"A", "B", brand}));
        QCOMPARE(db->models(brand), QStringList({model}));
        QCOMPARE(db->models("B"), QStringList({"M0", "M1"}));
        QCOMPARE(db->count({brand, model}), 1);
        QCOMPARE(db->count({std::nullopt, model}), 2);
        QCOMPARE(db->count({}), 4);
        QVERIFY(db->contains(sampleRecord(brand, model)));
    }

    void fetchIsOrderedAndPagesFromEitherEnd() {
        QTemporaryDir dir;
        QList<DeviceRecord> records;
        for (int i = 0; i < 50; ++i) {
            records << sampleRecord(QStringLiteral("B%1").arg(i % 5), QStringLiteral("M%1").arg(i % 3));
        }
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        const auto all = db->fetch({}, 0, 100);
        QCOMPARE(all.size(), size_t(50));
        for (size_t i = 1; i < all.size(); ++i) {
            const auto& a = all[i - 1];
            const auto& b = all[i];
            const auto ka = std::tuple(a.fields[0], a.fields[1], a.id);
            const auto kb = std::tuple(b.fields[0], b.fields[1], b.id);
            QVERIFY(ka < kb);
        }
        const auto tail = db->fetch({}, 0, 3, true);
        QCOMPARE(tail.size(), size_t(3));
        QCOMPARE(tail[0].id, all[49].id);
        QCOMPARE(tail[2].id, all[47].id);
        const auto middle = db->fetch({}, 20, 5);
        QCOMPARE(middle[0].id, all[20].id);
        const auto brandOnly = db->fetch({QStringLiteral("B1"), std::nullopt}, 0, 100);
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
            writeBytes(path, fileBytes(path).left(4096 + 100));
        }
        const QByteArray before = fileBytes(path);
        QString why;
        auto db = openOrCreateFile(path, testKey(), &why);
        if (kind == "truncated" && db) {
            // Damage beyond the schema page is found by the command that reads it.
            QVERIFY_THROWS_EXCEPTION(CatalogueError, db->totalCount());
        } else {
            QVERIFY2(!db, qPrintable(kind));
            QVERIFY(!why.isEmpty());
        }
        db.reset();
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"GpsData.dat"}));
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
        QCOMPARE(db->importFrom(src, testKey()).taken, 1);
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
            auto other = openFile(masterPath, testKey());
            other->insert(sampleRecord("F", "1"));
            other->connection().exec("DELETE FROM GPS WHERE 设备品牌 = 'B'");
        }
        QCOMPARE(db->totalCount(), counted());
        QCOMPARE(db->count({}), counted());
    }

    void passwordComesFromTheSetting() {
        qunsetenv("GPSDATA_PASSWORD");
        QCOMPARE(databasePassword(), QByteArray("DumoKer"));
        qputenv("GPSDATA_PASSWORD", "s3cret");
        QCOMPARE(databasePassword(), QByteArray("s3cret"));
        qunsetenv("GPSDATA_PASSWORD");
    }
};

QTEST_GUILESS_MAIN(CatalogueFileTest)
#include "test_device_database.moc"
