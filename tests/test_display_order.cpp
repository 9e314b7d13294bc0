// The display's order on a catalogue shaped as real ones are, a record or two a
// brand-and-model pair: brands, then models, in Chinese order, then 编号, for every
// filter, from either end, in the export's chunks (read group by group and sorted
// on disk), and still so after another tool's inserts, renames and deletes.
#include "chinese_order.h"
#include "other_tool.h"
#include "reading_limits.h"
#include "test_support.h"

#include <QFile>
#include <QTest>
#include <algorithm>

using namespace gps;
using namespace gps::test;

namespace {

// Brands and models whose Chinese order differs from code-point order: pinyin,
// letter case, numbers as numbers, full-width letters, ties broken by code point.
QString brandName(int b) {
    static const QStringList stems{"凯立德", "华锐", "步步高", "abc", "ABC",
                                   "Garmin", "纽曼", "K",      "ｋ",  "城际通"};
    return stems[b % stems.size()] + QString::number(b / stems.size() * 7 % 23);
}

QString modelName(int b, int m) {
    static const QStringList stems{"K", "k", "型号", "X", "导航", "Ä", "a"};
    return stems[(b + m) % stems.size()] + QString::number((m * 37) % 101) + (m % 5 == 0 ? "Pro" : "");
}

// A tenth of the sizes at which the file reads a display otherwise, and runs a
// few hundred rows long: a catalogue of a few thousand records takes the paths a
// large one takes (the sorted reading, its runs grown past the limit on open
// files, a large brand, a find of more groups than are kept).
constexpr ReadingLimits kSmallLimits{.minSortedRows = 2000,
                                     .runRows = 512,
                                     .maxRuns = 8,
                                     .passRows = 200,
                                     .keptFoundGroups = 2000,
                                     .largeBrandRows = 2000};

// The order users read, worked out row by row.
std::vector<StoredRecord> inOrder(std::vector<StoredRecord> rows) {
    const ChineseOrder order;
    std::sort(rows.begin(), rows.end(), [&](const StoredRecord& a, const StoredRecord& b) {
        if (a.fields[0] != b.fields[0]) return order.less(a.fields[0], b.fields[0]);
        if (a.fields[1] != b.fields[1]) return order.less(a.fields[1], b.fields[1]);
        return a.id < b.id;
    });
    return rows;
}

std::vector<StoredRecord> everyRow(CatalogueFile& db) {
    std::vector<StoredRecord> rows;
    Statement st = db.connection().prepare(
        "SELECT 编号,设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,系统内存,内置容量,内置卡名1,"
        "内置卡名2,外置卡名1,外置卡名2,系统版本,GPS端口,GPS端口速率,外置卡类型 FROM GPS");
    while (st.step()) {
        StoredRecord r;
        r.id = st.int64(0);
        for (int k = 0; k < kFieldCount; ++k) r.fields[k] = st.text(1 + k);
        rows.push_back(r);
    }
    return rows;
}

// The find folds A-Z only.
QString asciiLower(QString s) {
    for (QChar& c : s) {
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    }
    return s;
}

std::vector<StoredRecord> matching(const std::vector<StoredRecord>& rows, const QueryFilter& f) {
    std::vector<StoredRecord> out;
    for (const StoredRecord& r : rows) {
        if (f.brand && r.fields[0] != *f.brand) continue;
        if (f.model && r.fields[1] != *f.model) continue;
        if (f.found && !asciiLower(r.fields[0]).contains(*f.found) &&
            !asciiLower(r.fields[1]).contains(*f.found))
            continue;
        out.push_back(r);
    }
    return out;
}

QString firstDifference(const std::vector<StoredRecord>& got, const std::vector<StoredRecord>& want) {
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (!(got[i] == want[i]))
            return QStringLiteral("row %1: got %2/%3 #%4, want %5/%6 #%7")
                .arg(i)
                .arg(got[i].fields[0], got[i].fields[1])
                .arg(got[i].id)
                .arg(want[i].fields[0], want[i].fields[1])
                .arg(want[i].id);
    }
    return QStringLiteral("%1 rows, want %2").arg(got.size()).arg(want.size());
}

#define COMPARE_DISPLAY(got, want)                                                                   \
    do {                                                                                             \
        const auto& g_ = (got);                                                                      \
        const auto& w_ = (want);                                                                     \
        QVERIFY2(g_ == w_, qPrintable(QStringLiteral("%1: %2").arg(what, firstDifference(g_, w_)))); \
    } while (false)

// Every way the window and the export read a display gives the expected order.
void checkDisplay(CatalogueFile& db, const QueryFilter& f, const QString& what) {
    const std::vector<StoredRecord> want = inOrder(matching(everyRow(db), f));
    QCOMPARE(db.count(f), static_cast<int64_t>(want.size()));
    COMPARE_DISPLAY(db.fetch(f, 0, static_cast<int>(want.size()) + 5), want);
    // Pages of an odd size from the start, and from the end, each on a connection
    // of its own that knows nothing of the display yet; and a jump to the middle.
    const auto forward = db.openAnother();
    const auto backward = db.openAnother();
    std::vector<StoredRecord> paged, fromEnd;
    std::vector<std::vector<StoredRecord>> backPages;
    for (int64_t at = 0; at < static_cast<int64_t>(want.size()); at += 97) {
        for (StoredRecord& r : forward->fetch(f, at, 97)) paged.push_back(std::move(r));
        backPages.push_back(backward->fetch(f, at, 97, true));
    }
    // From the end, pages come last first, and so do the rows in each.
    for (auto page = backPages.rbegin(); page != backPages.rend(); ++page)
        fromEnd.insert(fromEnd.end(), std::make_move_iterator(page->rbegin()),
                       std::make_move_iterator(page->rend()));
    COMPARE_DISPLAY(paged, want);
    COMPARE_DISPLAY(fromEnd, want);
    const int64_t middle = static_cast<int64_t>(want.size()) / 2;
    const auto jump = db.openAnother();
    const auto around = jump->fetch(f, std::max<int64_t>(middle - 50, 0), 100);
    COMPARE_DISPLAY(around,
                    std::vector<StoredRecord>(want.begin() + std::max<int64_t>(middle - 50, 0),
                                              want.begin() + std::min<int64_t>(middle + 50, want.size())));
    std::vector<StoredRecord> scanned;
    db.scan(f, 1000, [&](const std::vector<StoredRecord>& chunk) {
        scanned.insert(scanned.end(), chunk.begin(), chunk.end());
        return true;
    });
    COMPARE_DISPLAY(scanned, want);
}

}  // namespace

class DisplayOrderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // 2,400 records, every one its own model, over 60 brands: large enough for the
    // export's sorted reading; then another tool's writes between displays.
    void onePairARecordWithAnotherToolsWrites() {
        const ScopedReadingLimits limits(kSmallLimits);
        Sandbox box;
        {
            QList<DeviceRecord> records;
            for (int i = 0; i < 2400; ++i) records << sampleRecord(brandName(i % 60), modelName(i % 60, i));
            makeCatalogue(box.databasePath(), records);
        }
        auto db = CatalogueFile::openExisting(box.databasePath(), testKey());
        const QueryFilter all;
        const QueryFilter brand{brandName(3), std::nullopt, std::nullopt};
        const QueryFilter pair{brandName(3), modelName(3, 63), std::nullopt};
        const QueryFilter found{std::nullopt, std::nullopt, QStringLiteral("k1")};
        const QueryFilter some{std::nullopt, std::nullopt, QStringLiteral("pro")};
        const QList<std::pair<QueryFilter, QString>> displays{{all, "全部"},
                                                              {brand, "one brand"},
                                                              {pair, "brand and model"},
                                                              {found, "find k1"},
                                                              {some, "find pro"}};
        for (const auto& [f, what] : displays) checkDisplay(*db, f, what);

        // Another tool, with none of our code: new pairs, a brand and a model
        // renamed, rows deleted, a variant of an existing pair.
        {
            OtherTool other(box.databasePath(), testKey());
            other.insert(sampleRecord(QStringLiteral("阿尔卡特"), QStringLiteral("A1")));
            other.insert(sampleRecord(brandName(3), QStringLiteral("k10")));
            DeviceRecord variant = sampleRecord(brandName(3), modelName(3, 63));
            variant[2] = QStringLiteral("手持机");
            other.insert(variant);
            other.exec("UPDATE GPS SET 设备品牌 = 'zz最后', 设备型号 = 'K2' WHERE 编号 IN (10, 11, 12)");
            other.exec("UPDATE GPS SET 设备型号 = 'k100' WHERE 编号 % 97 = 0");
            other.exec("DELETE FROM GPS WHERE 编号 % 13 = 0");
        }
        for (const auto& [f, what] : displays) checkDisplay(*db, f, what + " after another tool's writes");

        // Our own writes between displays too.
        db->remove(14);
        DeviceRecord moved = db->record(15)->fields;
        moved[0] = QStringLiteral("步步高99");
        QCOMPARE(db->update(15, db->record(15)->fields, moved), Catalogue::Updated::Written);
        for (const auto& [f, what] : displays) checkDisplay(*db, f, what + " after our writes");
    }

    // Our own 修改 and 删除 are carried into the display and the count already read
    // (its first and last screens), instead of counting again: the display after
    // each is the one a fresh count gives, wherever the record stood.
    void ourWritesKeepTheDisplayTrue_data() {
        QTest::addColumn<QString>("what");
        for (const char* w :
             {"修改 of another field, first screen", "修改 of another field, middle", "修改 of the model",
              "修改 of a record not shown", "删除 on the first screen", "删除 on the last screen",
              "删除 in a brand not counted yet", "删除 of a model's last record",
              "删除 of a brand's last record", "删除 of a record not shown"}) {
            QTest::newRow(w) << QString::fromUtf8(w);
        }
    }
    void ourWritesKeepTheDisplayTrue() {
        QFETCH(QString, what);
        Sandbox box;
        {
            QList<DeviceRecord> records;
            for (int i = 0; i < 3000; ++i) {
                // A model a record mostly, some with two variants.
                DeviceRecord r = sampleRecord(brandName(i % 40), modelName(i % 40, i % 2500));
                r[12] = QString::number(i);
                records << r;
            }
            records << sampleRecord(QStringLiteral("孤品牌"), QStringLiteral("唯一"));
            makeCatalogue(box.databasePath(), records);
        }
        auto db = CatalogueFile::openExisting(box.databasePath(), testKey());
        const QList<std::pair<QueryFilter, QString>> displays{
            {QueryFilter{}, "全部"},
            {QueryFilter{brandName(3), std::nullopt, std::nullopt}, "one brand"},
            {QueryFilter{std::nullopt, std::nullopt, QStringLiteral("k1")}, "find k1"}};
        for (const auto& [f, shown] : displays) {
            const std::vector<StoredRecord> rows = everyRow(*db);
            const std::vector<StoredRecord> want = inOrder(matching(rows, f));
            const auto desk = CatalogueFile::openExisting(box.databasePath(), testKey());
            QCOMPARE(desk->count(f), static_cast<int64_t>(want.size()));
            desk->fetch(f, 0, 40);
            desk->fetch(f, 0, 40, true);
            const auto n = static_cast<int64_t>(want.size());
            auto pick = [&](auto test) -> StoredRecord {
                for (const StoredRecord& r : rows) {
                    if (test(r)) return r;
                }
                return rows.front();
            };
            auto inDisplay = [&](int64_t k) {
                return want[static_cast<size_t>(std::clamp<int64_t>(k, 0, n - 1))];
            };
            auto groupSize = [&](const StoredRecord& r) {
                return std::count_if(rows.begin(), rows.end(), [&](const StoredRecord& x) {
                    return x.fields[0] == r.fields[0] && x.fields[1] == r.fields[1];
                });
            };
            auto notShown = [&](const StoredRecord& r) {
                return std::none_of(want.begin(), want.end(),
                                    [&](const StoredRecord& x) { return x.id == r.id; });
            };
            bool removal = what.startsWith(QStringLiteral("删除"));
            StoredRecord target;
            if (what.contains(QStringLiteral("first screen"))) {
                target = inDisplay(3);
            } else if (what.contains(QStringLiteral("last screen"))) {
                target = inDisplay(n - 2);
            } else if (what.contains(QStringLiteral("middle")) ||
                       what.contains(QStringLiteral("not counted"))) {
                target = inDisplay(n / 2);
            } else if (what.contains(QStringLiteral("model's last"))) {
                target = pick([&](const StoredRecord& r) {
                    return !notShown(r) && groupSize(r) == 1 && r.fields[0] != QStringLiteral("孤品牌");
                });
            } else if (what.contains(QStringLiteral("brand's last"))) {
                target = pick([&](const StoredRecord& r) { return r.fields[0] == QStringLiteral("孤品牌"); });
            } else if (what.contains(QStringLiteral("not shown"))) {
                target = pick(notShown);
            } else {
                target = inDisplay(n / 3);
            }
            if (removal) {
                QVERIFY(desk->remove(target.id));
            } else {
                DeviceRecord changed = target.fields;
                if (what.contains(QStringLiteral("model"))) {
                    changed[1] = QStringLiteral("k1新型号");
                } else {
                    changed[6] = changed[6] + QStringLiteral("改");
                }
                QCOMPARE(desk->update(target.id, target.fields, changed), Catalogue::Updated::Written);
            }
            checkDisplay(*desk, f, shown + QStringLiteral(", ") + what);
            // And once more, as another write of ours follows the first.
            const std::vector<StoredRecord> again = inOrder(matching(everyRow(*db), f));
            if (!again.empty()) {
                desk->fetch(f, 0, 40);
                QVERIFY(desk->remove(again[again.size() / 2].id));
                checkDisplay(*desk, f, shown + QStringLiteral(", ") + what + QStringLiteral(", then a 删除"));
            }
        }
    }

    // A display whose brand holds far more rows than the sorted reading keeps in
    // memory at once, and a pair with thousands of variants.
    void largeBrandsAndVariants() {
        const ScopedReadingLimits limits(kSmallLimits);
        Sandbox box;
        {
            QList<DeviceRecord> records;
            for (int i = 0; i < 3000; ++i) {
                DeviceRecord r =
                    sampleRecord(i % 3 != 0 ? QStringLiteral("大品牌") : brandName(i % 7),
                                 i % 2 == 0 ? QStringLiteral("同一型号") : modelName(1, i % 500));
                r[12] = QString::number(i);  // variants stay distinct
                records << r;
            }
            makeCatalogue(box.databasePath(), records);
        }
        auto db = CatalogueFile::openExisting(box.databasePath(), testKey());
        checkDisplay(*db, QueryFilter{}, "全部");
        checkDisplay(*db, QueryFilter{QStringLiteral("大品牌"), std::nullopt, std::nullopt},
                     "the large brand");
        checkDisplay(*db, QueryFilter{QStringLiteral("大品牌"), QStringLiteral("同一型号"), std::nullopt},
                     "many variants");
    }

    // A find whose groups are more than its count keeps for its screens: each
    // brand's groups are read again when its rows are asked for.
    void findOfMoreGroupsThanAreKept() {
        const ScopedReadingLimits limits(kSmallLimits);
        Sandbox box;
        {
            QList<DeviceRecord> records;
            for (int i = 0; i < 2100; ++i)
                records << sampleRecord(brandName(i % 30),
                                        QStringLiteral("导航型号") + QString::number(i * 7919 % 2100));
            records << sampleRecord(QStringLiteral("华锐"), QStringLiteral("H1"));
            makeCatalogue(box.databasePath(), records);
        }
        auto db = CatalogueFile::openExisting(box.databasePath(), testKey());
        const QueryFilter found{std::nullopt, std::nullopt, QStringLiteral("型号")};
        checkDisplay(*db, found, "find 型号");
        QCOMPARE(db->count(found), int64_t{2100});
        // Our 删除 is carried into it too.
        const std::vector<StoredRecord> shown = db->fetch(found, 0, 40);
        QVERIFY(db->remove(shown[5].id));
        checkDisplay(*db, found, "find 型号 after a 删除");
    }

    // Variants of one device only, more than a brand is grouped in one pass for,
    // beside a small brand; then another tool adds a second model to the large one.
    void oneDeviceManyVariants() {
        const ScopedReadingLimits limits(kSmallLimits);
        Sandbox box;
        {
            QList<DeviceRecord> records;
            for (int i = 0; i < 2100; ++i) {
                DeviceRecord r = sampleRecord(QStringLiteral("凯立德"), QStringLiteral("K100"));
                r[12] = QString::number(i);
                records << r;
            }
            records << sampleRecord(QStringLiteral("华锐"), QStringLiteral("H1"));
            makeCatalogue(box.databasePath(), records);
        }
        auto db = CatalogueFile::openExisting(box.databasePath(), testKey());
        const QList<std::pair<QueryFilter, QString>> displays{
            {QueryFilter{}, "全部"},
            {QueryFilter{QStringLiteral("凯立德"), std::nullopt, std::nullopt}, "the brand"},
            {QueryFilter{QStringLiteral("凯立德"), QStringLiteral("K100"), std::nullopt}, "the device"}};
        for (const auto& [f, what] : displays) checkDisplay(*db, f, what);
        {
            OtherTool other(box.databasePath(), testKey());
            other.insert(sampleRecord(QStringLiteral("凯立德"), QStringLiteral("K20")));
            other.exec("UPDATE GPS SET 设备型号 = 'A1' WHERE 编号 = 7");
        }
        for (const auto& [f, what] : displays) checkDisplay(*db, f, what + " after another tool's writes");
    }

    // A display read that fails part way, on a damaged page, leaves no lock
    // behind: another program takes the file for its write at once.
    void aFailedReadHoldsNoLock() {
        Sandbox box;
        {
            QList<DeviceRecord> records;
            for (int i = 0; i < 3000; ++i) records << sampleRecord(brandName(i % 40), modelName(i % 40, i));
            makeCatalogue(box.databasePath(), records);
        }
        auto db = CatalogueFile::openExisting(box.databasePath(), testKey());
        {
            // A byte of every page of the file's second half, in place: the table
            // and the order index both have pages there, the schema does not.
            QFile file(box.databasePath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            constexpr qint64 kPage = 4096;
            for (qint64 at = file.size() / kPage / 2 * kPage + kPage / 2; at < file.size(); at += kPage) {
                file.seek(at);
                char c = 0;
                QVERIFY(file.getChar(&c));
                file.seek(at);
                QVERIFY(file.putChar(static_cast<char>(c ^ 0x10)));
            }
        }
        const QueryFilter all;
        for (const char* read : {"count", "fetch"}) {
            bool failed = false;
            try {
                if (QByteArray(read) == "count") {
                    db->count(QueryFilter{brandName(39), std::nullopt, std::nullopt});
                }
                db->fetch(all, 0, 3000);
            } catch (const CatalogueError&) {
                failed = true;
            }
            QVERIFY2(failed, read);
            // Waits 5 s for a lock left behind, then fails.
            OtherTool other(box.databasePath(), testKey());
            other.exec("BEGIN EXCLUSIVE; COMMIT");
        }
    }
};

QTEST_GUILESS_MAIN(DisplayOrderTest)
#include "test_display_order.moc"
