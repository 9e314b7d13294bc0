// The catalogue interface as the windows use it, one body run on both backends:
// the catalogue file and a database on the test server.
#include "catalogue_file.h"
#include "chinese_order.h"
#include "columns.h"
#include "reading_limits.h"
#include "record_import.h"
#include "spreadsheet_source.h"
#include "table_export.h"
#include "server_support.h"
#include "test_support.h"

#include <QDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <random>
#include <thread>

using namespace gps;
using namespace gps::test;

namespace {

// One catalogue and the connections other programs make to it.
class Backend {
public:
    virtual ~Backend() = default;
    // A new connection; the first one creates the catalogue.
    virtual std::unique_ptr<Catalogue> open() = 0;
    virtual bool isServer() const = 0;
    // A folder for collected files.
    QString folder() const { return files_.path(); }

private:
    QTemporaryDir files_;
};

class FileBackend : public Backend {
public:
    std::unique_ptr<Catalogue> open() override { return CatalogueFile::openOrCreate(path_, testKey()); }
    bool isServer() const override { return false; }

private:
    QTemporaryDir dir_;
    QString path_ = databasePathIn(dir_.path());
};

class ServerBackend : public Backend {
public:
    ServerBackend() = default;
    // Sessions that start in another isolation level: set for the database by its
    // administrator, or in the connection string by the login's options.
    ServerBackend(const QString& setBy, const QString& isolation) {
        if (setBy == "database") {
            db_.sql("ALTER DATABASE :\"db\" SET default_transaction_isolation = :'iso';",
                    {{"db", db_.name()}, {"iso", isolation}});
        } else {
            options_ =
                " options='-c default_transaction_isolation=" + isolation.toUtf8().replace(' ', "\\ ") + "'";
        }
    }
    std::unique_ptr<Catalogue> open() override { return ServerCatalogue::connect(db_.conninfo() + options_); }
    bool isServer() const override { return true; }
    const ServerDatabase& database() const { return db_; }

private:
    ServerDatabase db_;
    QByteArray options_;
};

std::unique_ptr<Backend> makeBackend() {
    if (onServer()) return std::make_unique<ServerBackend>();
    return std::make_unique<FileBackend>();
}

// A collected file holding `records`.
QString collected(const Backend& b, const QString& name, const QList<DeviceRecord>& records,
                  const QByteArray& key = testKey()) {
    const QString path = b.folder() + "/" + name + ".dat";
    makeCatalogue(path, records, key);
    return path;
}

// The order of names in lists and displays, the same on both backends.
std::function<bool(const QString&, const QString&)> nameOrder() {
    auto order = std::make_shared<ChineseOrder>();
    return [order](const QString& a, const QString& b) { return order->less(a, b); };
}

// Brand, model, then 编号, as every display shows.
std::function<bool(const StoredRecord&, const StoredRecord&)> displayOrder() {
    return [less = nameOrder()](const StoredRecord& a, const StoredRecord& b) {
        if (a.fields[0] != b.fields[0]) return less(a.fields[0], b.fields[0]);
        if (a.fields[1] != b.fields[1]) return less(a.fields[1], b.fields[1]);
        return a.id < b.id;
    };
}

std::vector<StoredRecord> everything(Catalogue& db) {
    return db.fetch({}, 0, 1 << 20);
}

DeviceRecord numbered(int i) {
    DeviceRecord r = sampleRecord(QStringLiteral("品牌%1").arg(i % 7), QStringLiteral("型号%1").arg(i % 5));
    r[12] = QStringLiteral("版本%1").arg(i);
    return r;
}

QString longText(QChar c, int n) {
    return QString(n, c);
}

// A lock kept past the wait: the file's or the server's.
bool busy(const CatalogueError& e) {
    return e.kind() == CatalogueError::Kind::Busy || e.kind() == CatalogueError::Kind::ServerBusy;
}

// Eight collectors, each with a connection of its own, submit overlapping
// records at once while an import of more of them runs: every distinct record
// is stored exactly once, and every submission's answer was true.
void collectorsAndAnImport(Backend* b, int kDistinct, int kEach) {
    {
        auto db = b->open();
        for (int i = 0; i < 20; ++i) db->insert(numbered(i));
    }
    auto submitted = [kDistinct](int t, int k) { return (t * 331 + k * (t % 2 ? 7 : 13)) % kDistinct; };
    QList<DeviceRecord> fileRecords;
    for (int i = 0; i < 2 * kDistinct; ++i) fileRecords << numbered((i * 7) % kDistinct);
    const QString file = collected(*b, "in", fileRecords);
    std::atomic<int> stored{0}, duplicates{0}, failures{0};
    std::atomic<int64_t> imported{-1};
    std::vector<std::unique_ptr<Catalogue>> connections;
    for (int t = 0; t < 9; ++t) connections.push_back(b->open());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int k = 0; k < kEach; ++k) {
                // A lock kept past the wait is refused with Busy, and the
                // collector submits again; any other failure counts.
                for (int attempt = 0;; ++attempt) {
                    try {
                        if (connections[t]->submit(numbered(submitted(t, k))) ==
                            Catalogue::Submitted::Stored) {
                            ++stored;
                        } else {
                            ++duplicates;
                        }
                        break;
                    } catch (const CatalogueError& e) {
                        if (busy(e) && attempt < 5) continue;
                        ++failures;
                        break;
                    }
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        // Refused for a lock kept past the wait, it is started again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const ImportOutcome out = importFile(*connections[8], file, testKey());
            imported = out.status == ImportOutcome::Status::Failed ? -1 : out.count;
            if (imported >= 0 || !out.error || !busy(*out.error)) break;
        }
    });
    go = true;
    for (std::thread& t : threads) t.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(stored + duplicates, 8 * kEach);
    QVERIFY(imported >= 0);
    auto db = b->open();
    const std::vector<StoredRecord> rows = everything(*db);
    std::map<DeviceRecord, int> times;
    for (const StoredRecord& r : rows) ++times[r.fields];
    for (const auto& [record, n] : times) QCOMPARE(n, 1);
    // Every record any of them added is there, and only those.
    std::set<int> wanted;
    for (int i = 0; i < 20; ++i) wanted.insert(i);
    for (int i = 0; i < 2 * kDistinct; ++i) wanted.insert((i * 7) % kDistinct);
    for (int t = 0; t < 8; ++t) {
        for (int k = 0; k < kEach; ++k) wanted.insert(submitted(t, k));
    }
    QCOMPARE(rows.size(), wanted.size());
    for (int i : wanted) QVERIFY(times.count(numbered(i)));
    QCOMPARE(int64_t(rows.size()), 20 + stored + imported);
}

}  // namespace

class CatalogueBackendsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data() { onBothBackends(); }

    // The brand list, a brand's models and the grid in the order Chinese users read.
    void namesInReadingOrder_data() {
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Han by pinyin, not by code point") << QStringList{"华锐", "凯立德", "任我游"};
        QTest::newRow("numbers as numbers") << QStringList{"K2", "K20", "K100"};
        QTest::newRow("letter case ignored, then code point") << QStringList{"ABC", "abc", "Abd", "abe"};
        QTest::newRow("digits, Han, Latin") << QStringList{"12", "阿里", "Garmin"};
        QTest::newRow("punctuation first, then mixed") << QStringList{"_y", "%x", "E路航", "e路通"};
        // Equal under the collation (an ignorable selector): a character past U+FFFF
        // after one below it, as code points go, not as UTF-16 goes.
        QTest::newRow("ties by code point") << QStringList{"a\uFE00", "a\U000E0001"};
    }
    void namesInReadingOrder() {
        QFETCH(QStringList, expected);
        auto b = makeBackend();
        auto db = b->open();
        QList<DeviceRecord> records;
        for (const QString& name : expected) {
            records << sampleRecord(name, QStringLiteral("M")) << sampleRecord(QStringLiteral("品牌"), name);
        }
        std::shuffle(records.begin(), records.end(), std::mt19937(5));
        for (const DeviceRecord& r : records) db->insert(r);
        QStringList brands = db->brands();
        brands.removeOne(QStringLiteral("品牌"));
        QCOMPARE(brands, expected);
        QCOMPARE(db->models(QStringLiteral("品牌")), expected);
        QStringList gridBrands, gridModels;
        for (const StoredRecord& r : everything(*db)) {
            if (r.fields[0] == QStringLiteral("品牌"))
                gridModels << r.fields[1];
            else
                gridBrands << r.fields[0];
        }
        QCOMPARE(gridBrands, expected);
        QCOMPARE(gridModels, expected);
    }

    // The file and the server give one order to a mixed table of names: Han with
    // polyphonic characters, Latin in both cases, digits, full-width forms, marks,
    // and names equal under the collation.
    void bothBackendsOrderAlike() {
        if (!onServer()) QSKIP("compares the two backends once");
        const QStringList names{"重庆",   "重量",   "长城",    "长度",     "银行",     "行走",
                                "乐器",   "快乐",   "朝阳",    "朝代",     "单于",     "单车",
                                "凯立德", "任我游", "华锐",    "阿里",     "啊",       "吖",
                                "蒙古",   "蒙",     "E路航",   "e路通",    "E路通",    "Garmin",
                                "garmin", "GARMIN", "Mio",     "mio",      "MIO",      "ABC",
                                "abc",    "Abc",    "K2",      "k20",      "K100",     "K020",
                                "10",     "9",      "09",      "1.5",      "1,5",      "Ｇａｒｍｉｎ",
                                "Ｋ２",   "é",      "e\u0301", "E",        "ë",        "ß",
                                "ss",     "Æ",      "ae",      "Ω",        "ж",        "가",
                                "あ",     "ア",     "😀",       "𠀀",       " ",        "",
                                "-",      "_",      "%",       "'",        "\\",       "a b",
                                "a-b",    "ab",     "中国2号", "中国10号", "中国 2号", "华为",
                                "華為",   "小米",   "OPPO",    "vivo",     "a\uFE00",  "a\U000E0001"};
        FileBackend file;
        ServerBackend server;
        auto f = file.open();
        auto s = server.open();
        QList<DeviceRecord> records;
        for (const QString& brand : names) {
            records << sampleRecord(brand, QStringLiteral("型号"));
            records << sampleRecord(QStringLiteral("品牌"), brand);
        }
        std::shuffle(records.begin(), records.end(), std::mt19937(11));
        for (const DeviceRecord& r : records) {
            f->insert(r);
            s->insert(r);
        }
        QStringList expected = names;
        std::sort(expected.begin(), expected.end(), nameOrder());
        QStringList fileBrands = f->brands();
        fileBrands.removeOne(QStringLiteral("品牌"));
        QStringList serverBrands = s->brands();
        serverBrands.removeOne(QStringLiteral("品牌"));
        QCOMPARE(serverBrands, fileBrands);
        QCOMPARE(fileBrands, expected);
        QCOMPARE(s->models(QStringLiteral("品牌")), f->models(QStringLiteral("品牌")));
        auto shown = [](Catalogue& db) {
            QStringList out;
            for (const StoredRecord& r : everything(db)) out << r.fields[0] + "|" + r.fields[1];
            return out;
        };
        QCOMPARE(shown(*s), shown(*f));
        // From the end, as the grid jumps there.
        auto tail = [](Catalogue& db) {
            QStringList out;
            for (const StoredRecord& r : db.fetch({}, 0, 40, true)) out << r.fields[0] + "|" + r.fields[1];
            return out;
        };
        QCOMPARE(tail(*s), tail(*f));
    }

    // A table an earlier build made on the server, indexed in code-point order, is
    // indexed in the display order by the first program of this build; its records
    // stay as they were.
    void earlierServerTableGetsTheOrderIndex() {
        if (!onServer()) QSKIP("the server's indexes");
        ServerDatabase server;
        const QStringList names{"任我游", "凯立德", "华锐", "b", "A"};
        {
            auto db = server.open();
            for (const QString& n : names) db->insert(sampleRecord(n, QStringLiteral("M")));
        }
        server.sql(QStringLiteral(
            "DROP TABLE \"GPS_版本\"; DROP INDEX \"GPS_中文顺序\"; DROP COLLATION \"GPS_中文\";"
            " DROP FUNCTION \"GPS_提交\";"
            " CREATE INDEX \"GPS_品牌型号\" ON \"GPS\"(\"设备品牌\" COLLATE \"C\", \"设备型号\" COLLATE \"C\", \"编号\")"
            " WHERE octet_length(\"设备品牌\")+octet_length(\"设备型号\")<=2000;"));
        auto db = server.open();
        QCOMPARE(db->brands(), (QStringList{"华锐", "凯立德", "任我游", "A", "b"}));
        QCOMPARE(
            server
                .sql(QStringLiteral("SELECT string_agg(indexname, ',' ORDER BY indexname COLLATE \"C\")"
                                    " FROM pg_indexes WHERE tablename = 'GPS' AND indexname LIKE 'GPS\\_%'"))
                .trimmed(),
            QStringLiteral("GPS_pkey,GPS_中文顺序,GPS_重复检查,GPS_长品牌型号"));
        QCOMPARE(db->totalCount(), 5);
        QCOMPARE(db->submit(sampleRecord("新", "N")), Catalogue::Submitted::Stored);
        QCOMPARE(db->submit(sampleRecord("新", "N")), Catalogue::Submitted::Duplicate);
    }

    void roundTripOfEveryColumn() {
        auto b = makeBackend();
        auto db = b->open();
        DeviceRecord r;
        for (int i = 0; i < kFieldCount; ++i) r[i] = QStringLiteral("值%1'\"\\\t\n\r %1").arg(i);
        r[5] = QString();
        const int64_t id = db->insert(r);
        QVERIFY(id > 0);
        QCOMPARE(db->record(id)->fields, r);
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
        QCOMPARE(db->totalCount(), 0);
    }

    // Lists, filters, counts and the grid's order; on the server never its default
    // collation, which orders Han by code point and 10 before 9.
    void listsCountsAndOrder() {
        auto b = makeBackend();
        auto db = b->open();
        const QStringList brands{"a", "B", "Ä", "凯立德", "b", "😀", "e\u0301", "O'Neil \"GPS\"", "", " x"};
        const QStringList models{"m", "M", "X' OR '1'='1", "型号", "10", "9"};
        int i = 0;
        for (const QString& brand : brands) {
            for (const QString& model : models) {
                if (++i % 3 == 0) continue;
                db->insert(sampleRecord(brand, model));
                if (i % 4 == 0) db->insert(sampleRecord(brand, model));
            }
        }
        std::vector<StoredRecord> expected = everything(*db);
        std::sort(expected.begin(), expected.end(), displayOrder());
        QCOMPARE(everything(*db), expected);

        QStringList wantBrands;
        for (const StoredRecord& r : expected) {
            if (wantBrands.isEmpty() || wantBrands.last() != r.fields[0]) wantBrands << r.fields[0];
        }
        QCOMPARE(db->brands(), wantBrands);
        // Letter case ignored, never the server's default collation.
        QVERIFY(db->brands().indexOf("a") < db->brands().indexOf("B"));

        for (const QString& brand : wantBrands) {
            QStringList want;
            QueryFilter f{brand, std::nullopt};
            for (const StoredRecord& r : expected) {
                if (r.fields[0] == brand && (want.isEmpty() || want.last() != r.fields[1]))
                    want << r.fields[1];
            }
            QCOMPARE(db->models(brand), want);
            std::vector<StoredRecord> rows;
            for (const StoredRecord& r : expected) {
                if (r.fields[0] == brand) rows.push_back(r);
            }
            QCOMPARE(db->count(f), int64_t(rows.size()));
            QCOMPARE(db->fetch(f, 0, 1000), rows);
            for (const QString& model : models) {
                const QueryFilter both{brand, model};
                const QueryFilter modelOnly{std::nullopt, model};
                std::vector<StoredRecord> r2, r3;
                for (const StoredRecord& r : expected) {
                    if (r.fields[1] == model) {
                        r3.push_back(r);
                        if (r.fields[0] == brand) r2.push_back(r);
                    }
                }
                QCOMPARE(db->count(both), int64_t(r2.size()));
                QCOMPARE(db->fetch(both, 0, 1000), r2);
                QCOMPARE(db->count(modelOnly), int64_t(r3.size()));
                QCOMPARE(db->fetch(modelOnly, 0, 1000), r3);
            }
        }
        QCOMPARE(db->count({}), int64_t(expected.size()));
        QCOMPARE(db->models("none"), QStringList());
    }

    // Brands and models far past what one index entry holds keep their place in
    // the order, filter, count, and tell records apart.
    void valuesOfAnyLength_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("1,500 characters") << 1500;
        QTest::newRow("40,000 characters") << 40000;
    }
    void valuesOfAnyLength() {
        QFETCH(int, length);
        auto b = makeBackend();
        auto db = b->open();
        const QString longB = QStringLiteral("B") + longText(u'啊', length);
        const QString longM = QStringLiteral("M") + longText(u'x', length);
        QList<DeviceRecord> records{sampleRecord("A", "1"),   sampleRecord(longB, "1"),
                                    sampleRecord("B", "2"),   sampleRecord(longB, longM),
                                    sampleRecord("C", longM), sampleRecord(longB, "0"),
                                    sampleRecord("B", "2")};
        for (const DeviceRecord& r : records) db->insert(r);
        std::vector<StoredRecord> expected = everything(*db);
        std::sort(expected.begin(), expected.end(), displayOrder());
        QCOMPARE(everything(*db), expected);
        QStringList brands{"A", "B", longB, "C"}, models{"0", "1", longM};
        std::sort(brands.begin(), brands.end(), nameOrder());
        std::sort(models.begin(), models.end(), nameOrder());
        QCOMPARE(db->brands(), brands);
        QCOMPARE(db->models(longB), models);
        QCOMPARE(db->count({longB, std::nullopt}), 3);
        QCOMPARE(db->count({longB, longM}), 1);
        QCOMPARE(db->count({std::nullopt, longM}), 2);
        QCOMPARE(db->fetch({longB, std::nullopt}, 1, 5).size(), size_t(2));
        // From the end, as the grid reads its last rows.
        std::vector<StoredRecord> tail = db->fetch({}, 0, 4, true);
        std::reverse(tail.begin(), tail.end());
        QCOMPARE(tail, std::vector<StoredRecord>(expected.end() - 4, expected.end()));
        // Read in chunks, as the export reads: displays with long rows among the
        // others and one without, in a table that holds some.
        for (const QueryFilter& f :
             {QueryFilter{}, QueryFilter{longB, std::nullopt}, QueryFilter{longB, longM},
              QueryFilter{std::nullopt, longM}, QueryFilter{"B", std::nullopt}}) {
            std::vector<StoredRecord> scanned;
            db->scan(f, 2, [&](const std::vector<StoredRecord>& rows) {
                scanned.insert(scanned.end(), rows.begin(), rows.end());
                return true;
            });
            QCOMPARE(scanned, db->fetch(f, 0, 100));
        }
        QVERIFY(db->contains(sampleRecord(longB, longM)));
        QVERIFY(!db->contains(sampleRecord(longB, longM + "y")));
        QCOMPARE(db->submit(sampleRecord(longB, longM)), Catalogue::Submitted::Duplicate);
        QCOMPARE(db->submit(sampleRecord(longM, longB)), Catalogue::Submitted::Stored);
    }

    void pagesFromEitherEndAndChunks() {
        auto b = makeBackend();
        auto db = b->open();
        for (int i = 0; i < 60; ++i) db->insert(numbered(i));
        const std::vector<StoredRecord> all = everything(*db);
        QCOMPARE(all.size(), size_t(60));
        QVERIFY(std::is_sorted(all.begin(), all.end(), displayOrder()));
        const auto tail = db->fetch({}, 0, 3, true);
        QCOMPARE(tail[0].id, all[59].id);
        QCOMPARE(tail[2].id, all[57].id);
        QCOMPARE(db->fetch({}, 20, 5)[0].id, all[20].id);
        QCOMPARE(db->fetch({}, 58, 5).size(), size_t(2));
        for (const QueryFilter& f : {QueryFilter{}, QueryFilter{"品牌3", std::nullopt},
                                     QueryFilter{std::nullopt, "型号2"}, QueryFilter{"品牌3", "型号2"}}) {
            std::vector<StoredRecord> scanned;
            int chunks = 0;
            db->scan(f, 7, [&](const std::vector<StoredRecord>& rows) {
                ++chunks;
                scanned.insert(scanned.end(), rows.begin(), rows.end());
                return true;
            });
            QCOMPARE(scanned, db->fetch(f, 0, 1000));
            QVERIFY(chunks >= int(scanned.size()) / 7);
        }
        // A chunk answered false is the last.
        int seen = 0;
        bool stopped = false, calledAfterStop = false;
        size_t largest = 0;
        db->scan({}, 10, [&](const std::vector<StoredRecord>& rows) {
            calledAfterStop = calledAfterStop || stopped;
            largest = std::max(largest, rows.size());
            seen += int(rows.size());
            stopped = seen >= 20;
            return !stopped;
        });
        QVERIFY(stopped);
        QVERIFY(!calledAfterStop);
        QVERIFY(largest <= 10);
        QVERIFY(seen < 30);
        // The connection serves the next statements after a stop with a chunk read ahead.
        QCOMPARE(db->count({}), int64_t(60));
        QCOMPARE(db->fetch({}, 0, 3).front().id, all.front().id);
    }

    // Values alike in length and bytes, repeated down a long read and more of them
    // than a column's shared values, each come back as stored; on the file also
    // through the sorted reading a large display takes, over several runs.
    void valuesAlikeReadBackAsStored() {
        for (const bool sorted : {false, true}) {
            if (sorted && onServer()) break;
            std::optional<ScopedReadingLimits> limits;
            if (sorted) limits.emplace(ReadingLimits{.minSortedRows = 1, .runRows = 16, .passRows = 10});
            auto b = makeBackend();
            auto db = b->open();
            const QStringList twins = {
                QStringLiteral("甲乙"), QStringLiteral("丙丁"), QStringLiteral("x\u0001"),
                QStringLiteral("x\u0002"), QStringLiteral("\uFEFFab"), QStringLiteral("ab"), QString(),
                QStringLiteral(" "),
                // Alike in length and in their first and last eight bytes.
                QStringLiteral("ABCDEFGH-1-ABCDEFGH"), QStringLiteral("ABCDEFGH-2-ABCDEFGH")};
            std::map<int64_t, DeviceRecord> stored;
            for (int i = 0; i < 120; ++i) {
                // 型号8, 型号9, 型号10: not in the index's byte order, so the file sorts.
                DeviceRecord r =
                    sampleRecord(QStringLiteral("品牌"), QStringLiteral("型号%1").arg(8 + i % 3));
                r[2] = QStringLiteral("A%1").arg(i % 45, 2, 10, QLatin1Char('0'));  // 45 values of one length
                r[3] = twins[i % twins.size()];
                r[4] = twins[(i / 2) % twins.size()];
                r[15] = QString::number(i);
                stored[db->insert(r)] = r;
            }
            const std::vector<StoredRecord> shown = db->fetch({}, 0, 1000);
            for (const StoredRecord& r : shown) QCOMPARE(r.fields, stored.at(r.id));
            for (int chunkRows : {7, 1000}) {
                std::vector<StoredRecord> read;
                db->scan({}, chunkRows, [&](const std::vector<StoredRecord>& rows) {
                    read.insert(read.end(), rows.begin(), rows.end());
                    return true;
                });
                QCOMPARE(read.size(), stored.size());
                for (size_t k = 0; k < read.size(); ++k) {
                    QCOMPARE(read[k].fields, stored.at(read[k].id));
                    QCOMPARE(read[k].id, shown[k].id);  // in display order
                }
            }
        }
    }

    // Pages near either end (where the grid opens and where a jump to the end lands)
    // and beyond, of every filter, with rows too long for the server's order index
    // at both ends and among the others, equal the display read whole.
    void pagesNearAndFarFromTheEnds() {
        auto b = makeBackend();
        auto db = b->open();
        for (int i = 0; i < 600; ++i) db->insert(numbered(i));
        const QString aLong = longText(u'阿', 700), zLong = longText(u'做', 700);
        const QString midLong = QStringLiteral("品牌3") + longText(u'长', 700);
        for (const QString& brand : {aLong, zLong, midLong, aLong, QStringLiteral("品牌3")}) {
            db->insert(sampleRecord(brand, QStringLiteral("型号2")));
            db->insert(sampleRecord(brand, longText(u'长', 700)));
        }
        std::vector<StoredRecord> all = everything(*db);
        std::sort(all.begin(), all.end(), displayOrder());
        const QString brand3 = QStringLiteral("品牌3"), model2 = QStringLiteral("型号2");
        const QList<QPair<QueryFilter, std::function<bool(const StoredRecord&)>>> filters = {
            {{}, [](const StoredRecord&) { return true; }},
            {{brand3, std::nullopt}, [&](const StoredRecord& r) { return r.fields[0] == brand3; }},
            {{std::nullopt, model2}, [&](const StoredRecord& r) { return r.fields[1] == model2; }},
            // Hundreds of short rows before the first long one, from either end.
            {{std::nullopt, std::nullopt, "品牌"},
             [](const StoredRecord& r) { return r.fields[0].contains("品牌"); }},
            {{std::nullopt, std::nullopt, "3"},
             [](const StoredRecord& r) { return r.fields[0].contains('3') || r.fields[1].contains('3'); }},
            {{aLong, std::nullopt, "长"},
             [&](const StoredRecord& r) { return r.fields[0] == aLong && r.fields[1].contains(u'长'); }},
        };
        for (const auto& [filter, matches] : filters) {
            std::vector<StoredRecord> want;
            std::copy_if(all.begin(), all.end(), std::back_inserter(want), matches);
            QCOMPARE(db->count(filter), int64_t(want.size()));
            const int64_t n = static_cast<int64_t>(want.size());
            for (const auto& [offset, limit] : {std::pair<int64_t, int>{0, 3},
                                                {0, 128},
                                                {128, 128},
                                                {129, 128},
                                                {250, 6},
                                                {255, 1},
                                                {256, 1},
                                                {0, 257},
                                                {300, 97},
                                                {n - 2, 5},
                                                {0, 1 << 20}}) {
                const auto forward = db->fetch(filter, offset, limit);
                const auto backward = db->fetch(filter, offset, limit, true);
                const int64_t first = std::clamp<int64_t>(offset, 0, n);
                const int64_t last = std::clamp<int64_t>(offset + limit, 0, n);
                const std::vector<StoredRecord> ahead(want.begin() + first, want.begin() + last);
                std::vector<StoredRecord> behind(want.rbegin() + first, want.rbegin() + last);
                QVERIFY2(forward == ahead,
                         qPrintable(QStringLiteral("from the start at %1+%2").arg(offset).arg(limit)));
                QVERIFY2(backward == behind,
                         qPrintable(QStringLiteral("from the end at %1+%2").arg(offset).arg(limit)));
            }
        }
    }

    // A find across brands: brand or model contains the text, ASCII letters in
    // either case, every other character exactly; with the other filters, in the
    // display's order, counted, scanned, and counted by one field's value.
    void findAndValueCounts() {
        auto b = makeBackend();
        auto db = b->open();
        QList<DeviceRecord> records{sampleRecord("Kaili", "K1"), sampleRecord("凯立德", "KAI-2"),
                                    sampleRecord("Äkai", "x"),   sampleRecord("äKAI", "y"),
                                    sampleRecord("B", "50%_k"),  sampleRecord("Kaili", "K2"),
                                    sampleRecord("B", "z")};
        records[5][6] = QStringLiteral("128M");
        // Too long for the server's order index: found row by row there.
        const QString longKai = QString(1500, QChar(u'长')) + QStringLiteral("Kai");
        records << sampleRecord(longKai, "L");
        for (const DeviceRecord& r : records) db->insert(r);
        auto rows = [&](const QueryFilter& f) {
            QStringList out;
            for (const StoredRecord& r : db->fetch(f, 0, 100)) out << r.fields[0] + "/" + r.fields[1];
            return out;
        };
        auto expect = [&](const QueryFilter& f, QStringList want) {
            std::vector<StoredRecord> all = everything(*db);
            QStringList sorted;
            std::sort(all.begin(), all.end(), displayOrder());
            for (const StoredRecord& r : all) {
                if (want.contains(r.fields[0] + "/" + r.fields[1])) sorted << r.fields[0] + "/" + r.fields[1];
            }
            QCOMPARE(rows(f), sorted);
            QCOMPARE(db->count(f), int64_t(sorted.size()));
            std::vector<StoredRecord> scanned;
            db->scan(f, 2, [&](const std::vector<StoredRecord>& chunk) {
                scanned.insert(scanned.end(), chunk.begin(), chunk.end());
                return true;
            });
            QCOMPARE(scanned, db->fetch(f, 0, 100));
        };
        expect({std::nullopt, std::nullopt, "kai"},
               {"Kaili/K1", "凯立德/KAI-2", "Äkai/x", "äKAI/y", "Kaili/K2", longKai + "/L"});
        expect({longKai, std::nullopt, "KAI"}, {longKai + "/L"});
        expect({longKai, "L", "i"}, {longKai + "/L"});
        expect({std::nullopt, "L", "kai"}, {longKai + "/L"});
        expect({std::nullopt, std::nullopt, "ÄK"}, {"Äkai/x"});
        expect({std::nullopt, std::nullopt, "%_"}, {"B/50%_k"});
        expect({"Kaili", std::nullopt, "k2"}, {"Kaili/K2"});
        expect({std::nullopt, "x", "KAI"}, {"Äkai/x"});
        expect({"B", "z", "z"}, {"B/z"});
        expect({std::nullopt, std::nullopt, "none"}, {});
        const auto counts = db->valueCounts({std::nullopt, std::nullopt, "kai"}, 6);
        QCOMPARE(counts.size(), size_t(2));
        QCOMPARE(counts[0].value, QStringLiteral("64M"));
        QCOMPARE(counts[0].count, 5);
        QCOMPARE(counts[1].value, QStringLiteral("128M"));
        QCOMPARE(counts[1].count, 1);
        const auto brands = db->valueCounts({}, 0);
        QCOMPARE(brands.size(), size_t(6));
        QCOMPARE(brands[0].count, 2);
        QCOMPARE(db->valueCounts({"B", std::nullopt}, 1).size(), size_t(2));
        const auto found = db->valueCounts({longKai, std::nullopt, "kai"}, 1);
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(found[0].value, QStringLiteral("L"));
        QCOMPARE(db->valueCounts({"Kaili", std::nullopt, "K"}, 1).size(), size_t(2));
    }

    // The duplicate test must neither hide a duplicate nor invent one, whatever
    // the other fields hold. A text holding U+0000 has no place on the server: it
    // is refused there with a clear kind, and nothing is stored.
    void duplicateTestWithOddCharacters_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("non-BMP") << QStringLiteral("😀𠀀");
        QTest::newRow("combining mark") << QStringLiteral("e\u0301");
        QTest::newRow("separator") << QStringLiteral(
            "a\x1f"
            "b");
        QTest::newRow("empty") << QString();
        QTest::newRow("long") << longText(u'长', 5000);
        QTest::newRow("embedded NUL") << QString::fromUtf16(u"a\0b", 3);
    }
    void duplicateTestWithOddCharacters() {
        QFETCH(QString, value);
        auto b = makeBackend();
        auto db = b->open();
        DeviceRecord r = sampleRecord();
        r[9] = value;
        r[15] = value + value;
        if (onServer() && value.contains(QChar(u'\0'))) {
            try {
                db->insert(r);
                QFAIL("a text with U+0000 was taken");
            } catch (const CatalogueError& e) {
                QCOMPARE(e.kind(), CatalogueError::Kind::InvalidValue);
            }
            QVERIFY_THROWS_EXCEPTION(CatalogueError, db->submit(r));
            QVERIFY(!db->contains(r));
            QCOMPARE(db->totalCount(), 0);
            return;
        }
        db->insert(r);
        QVERIFY(db->contains(r));
        DeviceRecord shorter = r;
        shorter[15] = value;
        QCOMPARE(db->contains(shorter), value.isEmpty());
        DeviceRecord moved = r;
        moved[9] = value + value;
        moved[15] = value;
        QCOMPARE(db->contains(moved), value.isEmpty());
        QCOMPARE(db->submit(r), Catalogue::Submitted::Duplicate);
        QCOMPARE(db->submit(moved),
                 value.isEmpty() ? Catalogue::Submitted::Duplicate : Catalogue::Submitted::Stored);
    }

    // A 修改 may make two records equal, as it may in the file; afterwards the
    // record is a duplicate like any other.
    void modifyMayMakeTwoRecordsEqual() {
        auto b = makeBackend();
        auto db = b->open();
        const int64_t a = db->insert(sampleRecord("A", "1"));
        db->insert(sampleRecord("B", "2"));
        QCOMPARE(db->update(a, sampleRecord("A", "1"), sampleRecord("B", "2")), Catalogue::Updated::Written);
        QCOMPARE(db->count({"B", "2"}), 2);
        QCOMPARE(db->submit(sampleRecord("B", "2")), Catalogue::Submitted::Duplicate);
        QCOMPARE(db->submit(sampleRecord("A", "1")), Catalogue::Submitted::Stored);
    }

    // 修改 of a record another desk changed or deleted since it was read writes
    // nothing; the other desk's change stays.
    void updateOnlyWhatWasRead_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("modified") << "modified";
        QTest::newRow("modified and back") << "back";
        QTest::newRow("deleted") << "deleted";
    }
    void updateOnlyWhatWasRead() {
        QFETCH(QString, meanwhile);
        auto b = makeBackend();
        auto mine = b->open();
        auto theirs = b->open();
        const int64_t id = mine->insert(sampleRecord("A", "1"));
        const DeviceRecord read = mine->record(id)->fields;
        if (meanwhile == "modified" || meanwhile == "back") theirs->update(id, sampleRecord("T", "1"));
        if (meanwhile == "back") theirs->update(id, read);
        if (meanwhile == "deleted") theirs->remove(id);
        const Catalogue::Updated result = mine->update(id, read, sampleRecord("M", "1"));
        const bool written = meanwhile == "nothing" || meanwhile == "back";
        QCOMPARE(result, written ? Catalogue::Updated::Written : Catalogue::Updated::Changed);
        const auto now = theirs->record(id);
        if (meanwhile == "deleted") {
            QVERIFY(!now);
            QCOMPARE(theirs->totalCount(), 0);
        } else {
            QCOMPARE(now->fields, written ? sampleRecord("M", "1") : sampleRecord("T", "1"));
        }
    }

    // Counts are what is stored now, whoever wrote it.
    void countsSeeOtherPrograms() {
        auto b = makeBackend();
        auto db = b->open();
        auto other = b->open();
        db->insert(sampleRecord("A", "1"));
        QCOMPARE(db->totalCount(), 1);
        other->insert(sampleRecord("A", "2"));
        const int64_t id = other->insert(sampleRecord("B", "1"));
        QCOMPARE(db->totalCount(), 3);
        QCOMPARE(db->count({"A", std::nullopt}), 2);
        other->remove(id);
        QCOMPARE(db->totalCount(), 2);
        QCOMPARE(db->brands(), QStringList({"A"}));
        QCOMPARE(db->models("A"), QStringList({"1", "2"}));
    }

    void importInFileOrderOnce() {
        auto b = makeBackend();
        auto db = b->open();
        db->insert(numbered(1));
        QList<DeviceRecord> source;
        for (int i = 0; i < 3000; ++i) source << numbered(i % 1700);
        const QString file = collected(*b, "in", source);
        std::vector<int64_t> positions;
        const ImportOutcome out = importFile(*db, file, testKey(), [&](int64_t j, int64_t n) {
            QCOMPARE(n, 3000);
            positions.push_back(j);
        });
        QCOMPARE(out.status, ImportOutcome::Status::Imported);
        QCOMPARE(out.count, 1699);
        // Progress for every record taken over, at its position in the file.
        QCOMPARE(positions.size(), size_t(1699));
        QCOMPARE(positions.front(), 1);
        QCOMPARE(positions[1], 3);
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        QCOMPARE(positions.back(), 1700);
        QCOMPARE(db->totalCount(), 1700);
        // Numbered in file order.
        std::vector<StoredRecord> rows = everything(*db);
        std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
        QCOMPARE(rows[0].fields, numbered(1));
        QCOMPARE(rows[1].fields, numbered(0));
        for (size_t i = 2; i < rows.size(); ++i) QCOMPARE(rows[i].fields, numbered(int(i)));
        for (int i = 0; i < 1700; ++i) QVERIFY(db->contains(numbered(i)));
        QCOMPARE(importFile(*db, file, testKey()).status, ImportOutcome::Status::NothingNew);
        QCOMPARE(db->totalCount(), 1700);
    }

    // Every step of an import reports, in order, so a bar can show that work goes on
    // from the start to the saving: a position in units of the whole work where it
    // can tell one (never going back, never past the end), none where it cannot.
    // Also when nothing is new: the passes run all the same.
    void importReportsEveryStep_data() {
        QTest::addColumn<bool>("anythingNew");
        QTest::newRow("records taken") << true;
        QTest::newRow("nothing new") << false;
    }
    void importReportsEveryStep() {
        QFETCH(bool, anythingNew);
        auto b = makeBackend();
        auto db = b->open();
        QList<DeviceRecord> held;
        for (int i = 0; i < 5000; ++i) held << numbered(i);
        QCOMPARE(importFile(*db, collected(*b, "held", held), testKey()).count, 5000);
        QList<DeviceRecord> source;
        for (int i = 0; i < 3000; ++i) source << numbered(anythingNew ? 4000 + i : i);
        const QString file = collected(*b, "in", source);
        struct Report {
            ImportStep step;
            int64_t done, total;
        };
        std::vector<Report> seen;
        ImportProgress progress;
        progress.step = [&](ImportStep step, int64_t done, int64_t total) {
            seen.push_back({step, done, total});
        };
        const ImportOutcome out = importFile(*db, file, testKey(), progress);
        QCOMPARE(out.status,
                 anythingNew ? ImportOutcome::Status::Imported : ImportOutcome::Status::NothingNew);
        QVERIFY(!seen.empty());
        QList<int> steps;
        for (const Report& r : seen) {
            if (steps.isEmpty() || steps.last() != int(r.step)) steps << int(r.step);
        }
        using St = ImportStep;
        QCOMPARE(steps, (QList<int>{int(St::Opening), int(St::Reading), int(St::Comparing), int(St::Storing),
                                    int(St::Saving)}));
        QCOMPARE(seen.front().total, 0);
        QCOMPARE(seen.back().total, 0);
        int64_t total = 0, last = 0, positions = 0;
        for (const Report& r : seen) {
            if (r.total == 0) continue;
            if (total == 0) total = r.total;
            QCOMPARE(r.total, total);
            QVERIFY2(r.done >= last && r.done <= r.total,
                     qPrintable(QStringLiteral("%1 after %2 of %3").arg(r.done).arg(last).arg(r.total)));
            last = r.done;
            ++positions;
        }
        // The steps with a position move within themselves: more reports than steps.
        QVERIFY2(positions > 3, qPrintable(QString::number(positions)));
        QVERIFY(last > total / 2);
    }

    void importOfUnusableFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        using S = ImportOutcome::Status;
        QTest::newRow("no file") << "missing" << int(S::InvalidFile);
        QTest::newRow("a folder") << "folder" << int(S::InvalidFile);
        QTest::newRow("zero bytes") << "zero" << int(S::NotOpen);
        QTest::newRow("another key") << "key" << int(S::NotOpen);
        QTest::newRow("no records") << "empty" << int(S::Empty);
        QTest::newRow("missing column") << "column" << int(S::Failed);
    }
    void importOfUnusableFiles() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        auto b = makeBackend();
        auto db = b->open();
        db->insert(sampleRecord("A", "1"));
        QString path = b->folder() + "/source.dat";
        if (kind == "folder") QDir().mkpath(path);
        if (kind == "zero") writeBytes(path, {});
        if (kind == "key") makeCatalogue(path, {sampleRecord("B", "1")}, "another");
        if (kind == "empty") makeCatalogue(path, {});
        if (kind == "column") {
            Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, testKey());
            applyCipherSettings(c);
            c.exec("CREATE TABLE GPS(设备品牌,设备型号)");
        }
        const QByteArray before = fileBytes(path);
        const ImportOutcome out = importFile(*db, path, testKey());
        QCOMPARE(int(out.status), status);
        QCOMPARE(out.count, 0);
        if (kind == "column") {
            QVERIFY(out.error);
            QCOMPARE(out.error->kind(), CatalogueError::Kind::NotACatalogue);
            QVERIFY(out.error->detail().startsWith("设备类型,设备方案"));
        }
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(db->totalCount(), 1);
    }

    // A file the server cannot take whole is taken not at all.
    void importIsAllOrNothing() {
        auto b = makeBackend();
        auto db = b->open();
        db->insert(sampleRecord("A", "1"));
        QList<DeviceRecord> source;
        for (int i = 0; i < 2500; ++i) source << numbered(i);
        DeviceRecord odd = numbered(99999);
        odd[3] = QString::fromUtf16(u"x\0y", 3);
        source.insert(2200, odd);
        const ImportOutcome out = importFile(*db, collected(*b, "in", source), testKey());
        if (onServer()) {
            QCOMPARE(out.status, ImportOutcome::Status::Failed);
            QCOMPARE(out.error->kind(), CatalogueError::Kind::InvalidValue);
            QCOMPARE(out.count, 0);
            QCOMPARE(db->totalCount(), 1);
        } else {
            QCOMPARE(out.count, 2501);
        }
    }

    // One rule on both backends, all or nothing: an import that fails half-way,
    // in the source's reading (a spreadsheet row that cannot be read) or in the
    // catalogue's writing (a record the master refuses, here by a trigger another
    // tool made), stores nothing; once the cause is gone the same import stores
    // every new record, in source order.
    void importFailingHalfWayStoresNothing_data() {
        QTest::addColumn<QString>("cause");
        QTest::newRow("spreadsheet row unreadable") << "row";
        QTest::newRow("record refused by the master") << "refused";
    }
    void importFailingHalfWayStoresNothing() {
        QFETCH(QString, cause);
        auto b = makeBackend();
        auto db = b->open();
        db->insert(numbered(0));
        QList<DeviceRecord> source;
        for (int i = 0; i < 2500; ++i) source << numbered(i);
        const DeviceRecord refused = sampleRecord("拒", "1");
        if (cause == "refused") {
            source.insert(2200, refused);
            if (onServer()) {
                PgConnection& c = static_cast<ServerCatalogue*>(db.get())->connection();
                c.execOnce(
                    "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN"
                    " IF NEW.\"设备品牌\" = '拒' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END$$");
                c.execOnce(
                    "CREATE TRIGGER refuse BEFORE INSERT ON \"GPS\" FOR EACH ROW EXECUTE FUNCTION refuse()");
            } else {
                static_cast<CatalogueFile*>(db.get())->connection().exec(
                    "CREATE TRIGGER refuse BEFORE INSERT ON GPS WHEN NEW.设备品牌 = '拒'"
                    " BEGIN SELECT RAISE(ABORT, 'refused'); END");
            }
        }
        // The CSV as written, every value quoted; row 2102 (the header is row 1)
        // with a value right of the last column.
        const QString csvPath = b->folder() + "/in.csv";
        auto writeCsv = [&](bool damaged) {
            QStringList names;
            for (const QString& n : fieldNames()) names << n;
            QByteArray csv = names.join(',').toUtf8() + "\n";
            for (int i = 0; i < source.size(); ++i) {
                QStringList cells;
                for (const QString& v : source[i]) cells << '"' + QString(v).replace('"', "\"\"") + '"';
                if (damaged && i == 2100) cells << "extra";
                csv += cells.join(',').toUtf8() + "\n";
            }
            writeBytes(csvPath, csv);
        };
        auto import = [&](bool failing) -> ImportOutcome {
            if (cause == "refused")
                return importFile(*db, collected(*b, failing ? "in" : "again", source), testKey());
            writeCsv(failing);
            ImportOutcome out;
            try {
                const auto src = openSpreadsheet(csvPath);
                const Catalogue::Appended done = db->appendMissing(*src);
                out.status = ImportOutcome::Status::Imported;
                out.count = done.taken;
            } catch (const CatalogueError& e) {
                out.status = ImportOutcome::Status::Failed;
                out.error = e;
            }
            return out;
        };

        const ImportOutcome failed = import(true);
        QCOMPARE(failed.status, ImportOutcome::Status::Failed);
        QVERIFY(failed.error);
        if (cause == "row") {
            QCOMPARE(failed.error->kind(), CatalogueError::Kind::TooManyCells);
            QCOMPARE(failed.error->detail(), QStringLiteral("2102"));
        }
        QCOMPARE(failed.count, 0);
        QCOMPARE(db->totalCount(), 1);
        QCOMPARE(everything(*db).front().fields, numbered(0));

        // The cause gone, the same import takes every new record once, in order.
        if (cause == "refused") source.removeAt(2200);
        const ImportOutcome done = import(false);
        QVERIFY2(!done.error, qPrintable(done.error ? done.error->detail() : QString()));
        QCOMPARE(done.status, ImportOutcome::Status::Imported);
        QCOMPARE(done.count, 2499);
        std::vector<StoredRecord> rows = everything(*db);
        QCOMPARE(rows.size(), size_t(2500));
        std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
        for (int i = 0; i < 2500; ++i) QCOMPARE(rows[size_t(i)].fields, numbered(i));
    }

    // A spreadsheet our exports wrote imports as a collected file does, on both
    // backends: new records once each in file order, the same file again nothing.
    // Its kind is told by its content, whatever its name.
    void importOfSpreadsheets_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::newRow("CSV") << int(ExportFormat::Csv) << "导出.csv";
        QTest::newRow("xlsx") << int(ExportFormat::Xlsx) << "导出.xlsx";
        QTest::newRow("CSV named .dat") << int(ExportFormat::Csv) << "GpsData.dat";
        QTest::newRow("xlsx, no extension") << int(ExportFormat::Xlsx) << "导出";
    }
    void importOfSpreadsheets() {
        QFETCH(int, format);
        QFETCH(QString, name);
        auto b = makeBackend();
        auto db = b->open();
        db->insert(numbered(1));
        std::vector<ExportColumn> columns;
        for (int k = 0; k < kFieldCount; ++k) columns.push_back({k, fieldNames()[static_cast<size_t>(k)]});
        std::vector<StoredRecord> rows;
        for (int i = 0; i < 3000; ++i) rows.push_back({i + 1, numbered(i % 1700)});
        const QString path = b->folder() + "/" + name;
        TableExport ex(ExportFormat(format), path, columns);
        QVERIFY_THROWS_NO_EXCEPTION(ex.addRows(rows));
        QVERIFY_THROWS_NO_EXCEPTION(ex.finish());
        std::vector<int64_t> positions;
        const ImportOutcome out = importFile(*db, path, testKey(), [&](int64_t j, int64_t n) {
            QCOMPARE(n, 3000);
            positions.push_back(j);
        });
        QVERIFY2(!out.error, qPrintable(out.error ? out.error->detail() : QString()));
        QCOMPARE(out.status, ImportOutcome::Status::Imported);
        QCOMPARE(out.count, 1699);
        QCOMPARE(positions.front(), 1);
        QCOMPARE(positions[1], 3);
        QCOMPARE(positions.back(), 1700);
        std::vector<StoredRecord> stored = everything(*db);
        std::sort(stored.begin(), stored.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
        QCOMPARE(stored.size(), size_t(1700));
        QCOMPARE(stored[1].fields, numbered(0));
        for (size_t i = 2; i < stored.size(); ++i) QCOMPARE(stored[i].fields, numbered(int(i)));
        QCOMPARE(importFile(*db, path, testKey()).status, ImportOutcome::Status::NothingNew);
        QCOMPARE(db->totalCount(), 1700);
    }

    void eightCollectorsAndAnImportAtOnce() {
        auto b = makeBackend();
        collectorsAndAnImport(b.get(), 1500, 100);
    }

    // The same on a server whose sessions start in REPEATABLE READ or SERIALIZABLE,
    // with fewer distinct records so that submitters meet on the same one often:
    // still stored exactly once each, and no submission refused.
    void duplicatesHeldWhateverTheDefaultIsolation_data() {
        QTest::addColumn<QString>("setBy");
        QTest::addColumn<QString>("isolation");
        QTest::newRow("database: repeatable read") << "database"
                                                   << "repeatable read";
        QTest::newRow("database: serializable") << "database"
                                                << "serializable";
        QTest::newRow("connection string: serializable") << "connection"
                                                         << "serializable";
    }
    void duplicatesHeldWhateverTheDefaultIsolation() {
        if (!onServer()) QSKIP("the server's isolation");
        QFETCH(QString, setBy);
        QFETCH(QString, isolation);
        ServerBackend b(setBy, isolation);
        collectorsAndAnImport(&b, 300, 250);
        // What the statements rely on, whatever the session started with.
        auto db = b.open();
        QCOMPARE(static_cast<ServerCatalogue*>(db.get())
                     ->connection()
                     .exec("SHOW transaction_isolation")
                     .text(0, 0),
                 QStringLiteral("read committed"));
    }

    // A collected file of one record many times over is read once and gives one
    // record, in time proportional to the file.
    void importOfManyIdenticalRecords() {
        auto b = makeBackend();
        auto db = b->open();
        const QString file = collected(*b, "same", {sampleRecord("同", "1")});
        {
            Connection c = Connection::open(file, Connection::Mode::ReadWrite, testKey());
            applyCipherSettings(c);
            c.exec("INSERT INTO " GPS_TABLE "(" GPS_COLUMN_LIST
                   ") WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL"
                   " SELECT i + 1 FROM n WHERE i < 19999) SELECT " GPS_COLUMN_LIST " FROM " GPS_TABLE ", n");
        }
        std::vector<int64_t> positions;
        const ImportOutcome out = importFile(*db, file, testKey(), [&](int64_t j, int64_t n) {
            QCOMPARE(n, 20000);
            positions.push_back(j);
        });
        QCOMPARE(out.status, ImportOutcome::Status::Imported);
        QCOMPARE(out.count, 1);
        QCOMPARE(positions, std::vector<int64_t>{1});
        QCOMPARE(db->totalCount(), 1);
        QCOMPARE(importFile(*db, file, testKey()).status, ImportOutcome::Status::NothingNew);
    }

    // The server's refusals in words of their own, not the file's: a missing right,
    // another desk's lock held past the wait, a statement past its time, and a
    // transaction the server undid for clashing with another.
    void serverRefusalsHaveTheirKinds_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("kind");
        using K = CatalogueError::Kind;
        QTest::newRow("right revoked") << "right" << int(K::ServerNoPermission);
        QTest::newRow("row locked past the wait") << "row lock" << int(K::ServerBusy);
        QTest::newRow("statement past its time") << "timeout" << int(K::ServerTimeout);
        QTest::newRow("serialization failure") << "serialization" << int(K::Conflict);
        QTest::newRow("deadlock") << "deadlock" << int(K::Conflict);
    }
    void serverRefusalsHaveTheirKinds() {
        if (!onServer()) QSKIP("the server's errors");
        QFETCH(QString, cause);
        QFETCH(int, kind);
        ServerDatabase server;
        auto db = server.open();
        const int64_t a = db->insert(sampleRecord("A", "1"));
        const int64_t b = db->insert(sampleRecord("B", "1"));
        PgConnection other = PgConnection::open(server.conninfo());
        PgConnection& mine = db->connection();
        auto kindOf = [](const std::function<void()>& f) {
            try {
                f();
            } catch (const CatalogueError& e) {
                return int(e.kind());
            }
            return -1;
        };
        int got = -1;
        if (cause == "right") {
            server.sql("REVOKE UPDATE ON \"GPS\" FROM gps_app;");
            got = kindOf([&] { db->update(a, sampleRecord("A", "2")); });
        } else if (cause == "row lock") {
            other.execOnce("BEGIN");
            other.exec("SELECT 1 FROM \"GPS\" WHERE \"编号\" = $1 FOR UPDATE", PgParams().add(a));
            mine.execOnce("SET lock_timeout = 200");
            got = kindOf([&] { db->remove(a); });
        } else if (cause == "timeout") {
            mine.execOnce("SET statement_timeout = 50");
            got = kindOf([&] { mine.exec("SELECT pg_sleep(5)"); });
        } else if (cause == "serialization") {
            other.execOnce("BEGIN ISOLATION LEVEL REPEATABLE READ");
            other.exec("SELECT count(*) FROM \"GPS\"");
            db->update(a, sampleRecord("A", "2"));
            got = kindOf([&] {
                other.exec("UPDATE \"GPS\" SET \"系统版本\" = 'o' WHERE \"编号\" = $1", PgParams().add(a));
            });
        } else {
            // Each waits for the row the other holds; the server undoes one of them.
            other.execOnce("BEGIN");
            other.exec("UPDATE \"GPS\" SET \"系统版本\" = 'o' WHERE \"编号\" = $1", PgParams().add(b));
            mine.execOnce("BEGIN");
            mine.exec("UPDATE \"GPS\" SET \"系统版本\" = 'm' WHERE \"编号\" = $1", PgParams().add(a));
            std::atomic<int> theirs{-1};
            std::thread t([&] {
                theirs = kindOf([&] {
                    other.exec("UPDATE \"GPS\" SET \"系统版本\" = 'o' WHERE \"编号\" = $1",
                               PgParams().add(a));
                });
            });
            got = kindOf([&] {
                mine.exec("UPDATE \"GPS\" SET \"系统版本\" = 'm' WHERE \"编号\" = $1", PgParams().add(b));
            });
            t.join();
            QVERIFY((got == -1) != (theirs == -1));
            got = std::max(got, theirs.load());
            mine.execOnce("ROLLBACK");
        }
        QCOMPARE(got, kind);
        // The connection goes on.
        mine.execOnce("RESET ALL");
        QCOMPARE(db->totalCount(), 2);
    }

    // A table whose 编号 lost its key after the program connected, two rows sharing
    // one 编号: a 修改 or 删除 by that 编号 writes nothing and says so.
    void writeByNumberTouchesOneRowAtMost_data() {
        QTest::addColumn<QString>("write");
        QTest::newRow("修改") << "update";
        QTest::newRow("修改 of what was read") << "update read";
        QTest::newRow("删除") << "remove";
    }
    void writeByNumberTouchesOneRowAtMost() {
        if (!onServer()) QSKIP("a table others changed on the server");
        QFETCH(QString, write);
        ServerDatabase server;
        auto db = server.open();
        const int64_t id = db->insert(sampleRecord("A", "1"));
        db->insert(sampleRecord("B", "1"));
        server.sql(
            "ALTER TABLE \"GPS\" DROP CONSTRAINT \"GPS_pkey\";"
            "INSERT INTO \"GPS\" OVERRIDING SYSTEM VALUE SELECT * FROM \"GPS\" WHERE \"编号\" = :id;",
            {{"id", QString::number(id)}});
        const QString rows =
            "SELECT string_agg(\"编号\" || \"设备品牌\" || \"设备型号\", ',' ORDER BY 1) FROM \"GPS\";";
        const QString before = server.sql(rows);
        try {
            if (write == "update") db->update(id, sampleRecord("M", "1"));
            if (write == "update read") db->update(id, sampleRecord("A", "1"), sampleRecord("M", "1"));
            if (write == "remove") db->remove(id);
            QFAIL("written");
        } catch (const CatalogueError& e) {
            QCOMPARE(e.kind(), CatalogueError::Kind::NotOneRecord);
            QCOMPARE(e.detail(), QStringLiteral("2"));
        }
        QCOMPARE(server.sql(rows), before);
        QCOMPARE(db->totalCount(), 3);
    }

    // A login that may only connect holds the lock keys earlier builds used, and
    // whatever else it may take: submissions and imports go on.
    void otherLoginsCannotStopTheWriters() {
        if (!onServer()) QSKIP("another login on the server");
        ServerBackend b;
        auto db = b.open();
        db->insert(sampleRecord("A", "1"));
        psql(testServer(),
             "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'gps_connect_only')"
             " THEN CREATE ROLE gps_connect_only LOGIN; END IF; END$$;");
        PgConnection intruder =
            PgConnection::open(withLogin(b.database().conninfo(), "gps_connect_only", b.database().name()));
        intruder.execOnce(
            "SELECT pg_advisory_lock(1196446464, 1), pg_advisory_lock(1196446464, 2),"
            " pg_advisory_lock(1196446464), pg_advisory_lock(0)");
        intruder.execOnce("BEGIN");
        intruder.execOnce(
            "SELECT pg_advisory_xact_lock(1196446464, 1), pg_advisory_xact_lock(1196446464, 2)");
        // Table locks it may not take at all: refused at once, never waited for.
        for (Sql lock : {Sql("LOCK TABLE \"GPS\" IN ACCESS SHARE MODE"),
                         Sql("LOCK TABLE \"GPS_提交锁\" IN ACCESS SHARE MODE")}) {
            intruder.execOnce("SAVEPOINT s");
            try {
                intruder.execOnce(lock);
                QFAIL(lock.text());
            } catch (const CatalogueError& e) {
                QVERIFY2(!busy(e), lock.text());
            }
            intruder.execOnce("ROLLBACK TO SAVEPOINT s");
        }
        QCOMPARE(db->submit(sampleRecord("B", "1")), Catalogue::Submitted::Stored);
        QCOMPARE(db->submit(sampleRecord("B", "1")), Catalogue::Submitted::Duplicate);
        const ImportOutcome out =
            importFile(*db, collected(b, "in", {sampleRecord("A", "1"), sampleRecord("C", "1")}), testKey());
        QCOMPARE(out.status, ImportOutcome::Status::Imported);
        QCOMPARE(out.count, 1);
        QCOMPARE(db->totalCount(), 3);
    }

    // Programs started at the same moment on an empty database, and on one an
    // earlier build made: each connects, one table with its indexes, function and
    // lock table is made, and submissions work.
    void firstProgramsAtOnce_data() {
        QTest::addColumn<bool>("earlierBuild");
        QTest::newRow("empty database") << false;
        QTest::newRow("earlier build's table") << true;
    }
    void firstProgramsAtOnce() {
        if (!onServer()) QSKIP("the server's first program");
        QFETCH(bool, earlierBuild);
        ServerDatabase server;
        if (earlierBuild) {
            server.open()->insert(sampleRecord("A", "1"));
            server.sql(
                "DROP TABLE \"GPS_版本\"; DROP INDEX \"GPS_中文顺序\"; DROP FUNCTION \"GPS_提交\";"
                " DROP TABLE \"GPS_提交锁\";");
        }
        std::atomic<bool> go{false};
        std::atomic<int> connected{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                try {
                    server.open();
                    ++connected;
                } catch (const CatalogueError& e) {
                    qWarning("%s", qPrintable(e.detail()));
                }
            });
        }
        go = true;
        for (std::thread& t : threads) t.join();
        QCOMPARE(connected.load(), 6);
        QCOMPARE(
            server.sql("SELECT string_agg(relname, ',' ORDER BY relname COLLATE \"C\") FROM pg_class"
                       " WHERE relname LIKE 'GPS%';"),
            QStringLiteral(
                "GPS,GPS_pkey,GPS_中文顺序,GPS_历史,GPS_历史_pkey,GPS_历史_删除,GPS_历史_序号_seq,"
                "GPS_历史_编号,GPS_提交锁,GPS_提交锁_pkey,GPS_版本,GPS_编号_seq,GPS_重复检查,GPS_长品牌型号"));
        // Made once: a program that comes later finds everything current and
        // changes nothing, as a login without the right to would have to.
        const QString made =
            "SELECT string_agg(xmin::text, ',' ORDER BY oid) FROM pg_proc WHERE proname LIKE 'GPS%';";
        const QString function = server.sql(made);
        auto db = server.open();
        QCOMPARE(server.sql(made), function);
        QCOMPARE(db->submit(sampleRecord("B", "1")), Catalogue::Submitted::Stored);
        QCOMPARE(db->submit(sampleRecord("B", "1")), Catalogue::Submitted::Duplicate);
    }

    // Two desks on one record at once, over and over: one modifies while the other
    // deletes, or both modify what they read. A 修改 writes only over the version
    // it read: never over a deleted record, never over the other desk's change.
    void twoDesksOnOneRecord_data() {
        QTest::addColumn<bool>("otherDeletes");
        QTest::newRow("modify and delete") << true;
        QTest::newRow("modify and modify") << false;
    }
    void twoDesksOnOneRecord() {
        QFETCH(bool, otherDeletes);
        auto b = makeBackend();
        auto one = b->open();
        auto two = b->open();
        for (int round = 0; round < 25; ++round) {
            const int64_t id = one->insert(numbered(round));
            const DeviceRecord read = one->record(id)->fields;
            DeviceRecord mine = read, theirs = read;
            mine[12] = QStringLiteral("mine");
            theirs[12] = QStringLiteral("theirs");
            std::atomic<bool> go{false};
            Catalogue::Updated first{}, second{};
            bool removed = false;
            std::thread other([&] {
                while (!go) std::this_thread::yield();
                if (otherDeletes) {
                    removed = two->remove(id);
                } else {
                    second = two->update(id, read, theirs);
                }
            });
            go = true;
            first = one->update(id, read, mine);
            other.join();
            const auto now = one->record(id);
            if (otherDeletes) {
                QVERIFY(removed);
                QVERIFY(!now);  // deleted after the 修改, or the 修改 found it gone
            } else {
                const bool oneWon = first == Catalogue::Updated::Written;
                QVERIFY2(oneWon != (second == Catalogue::Updated::Written), "exactly one 修改 is written");
                QCOMPARE(now->fields, oneWon ? mine : theirs);
            }
        }
    }
};

QTEST_GUILESS_MAIN(CatalogueBackendsTest)
#include "test_catalogue_backends.moc"
