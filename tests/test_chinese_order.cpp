// The catalogue file's Chinese order through its in-memory groups: positions from
// either end and other writers. The order of names itself is tested on both
// backends in test_catalogue_backends.
#include "test_support.h"

#include <QTest>
#include <algorithm>
#include <random>

using namespace gps;
using namespace gps::test;

class ChineseOrderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows by position from either end, across group borders, equal one full read;
    // a scan gives the same rows in the same order.
    void positionsAcrossGroups() {
        QTemporaryDir dir;
        QList<DeviceRecord> records;
        const QStringList brands = {"任我游", "凯立德", "华锐", "Amap"};
        for (int i = 0; i < 300; ++i) {
            records << sampleRecord(brands[i % 4], QStringLiteral("K%1").arg(i % 7 * 10));
        }
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        const std::vector<StoredRecord> all = db->fetch({}, 0, 1000);
        QCOMPARE(int(all.size()), 300);
        QCOMPARE(all.front().fields[0], QStringLiteral("华锐"));
        QCOMPARE(all.back().fields[0], QStringLiteral("Amap"));
        for (int i = 1; i < 300; ++i) {
            if (all[i].fields[0] == all[i - 1].fields[0] && all[i].fields[1] == all[i - 1].fields[1]) {
                QVERIFY(all[i].id > all[i - 1].id);
            }
        }
        for (const auto& [offset, limit] : {std::pair{0, 7}, {40, 50}, {130, 128}, {295, 10}}) {
            const auto forward = db->fetch({}, offset, limit);
            for (size_t k = 0; k < forward.size(); ++k) QCOMPARE(forward[k], all[offset + k]);
            const auto backward = db->fetch({}, offset, limit, true);
            for (size_t k = 0; k < backward.size(); ++k)
                QCOMPARE(backward[k], all[all.size() - 1 - offset - k]);
        }
        std::vector<StoredRecord> scanned;
        db->scan({}, 17, [&](const std::vector<StoredRecord>& rows) {
            scanned.insert(scanned.end(), rows.begin(), rows.end());
            return true;
        });
        QVERIFY(scanned == all);
        // One brand's display keeps the same order inside it.
        const QueryFilter one{QStringLiteral("凯立德"), std::nullopt};
        const auto brandRows = db->fetch(one, 0, 1000);
        QCOMPARE(int64_t(brandRows.size()), db->count(one));
        QCOMPARE(brandRows.front().fields[1], QStringLiteral("K0"));
        QCOMPARE(brandRows.back().fields[1], QStringLiteral("K60"));
    }

    // Another program's write is seen at the next read, in its place.
    void orderFollowsOtherWriters() {
        QTemporaryDir dir;
        auto db = makeCatalogue(databasePathIn(dir.path()), {sampleRecord("凯立德", "K1")});
        QCOMPARE(db->fetch({}, 0, 10).size(), size_t(1));
        {
            auto other = openFile(databasePathIn(dir.path()), testKey());
            other->insert(sampleRecord("华锐", "H1"));
        }
        const auto rows = db->fetch({}, 0, 10);
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[0].fields[0], QStringLiteral("华锐"));
    }
};

QTEST_GUILESS_MAIN(ChineseOrderTest)
#include "test_chinese_order.moc"
