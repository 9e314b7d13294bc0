// The find across brands and a display's counts by value, on the catalogue file:
// which records a text finds and in what order, and counts equal to a GROUP BY.
#include "test_support.h"

#include "chinese_order.h"

#include <QTest>
#include <algorithm>
#include <map>
#include <random>

using namespace gps;
using namespace gps::test;

// Registering QueryFilter as a metatype lets countsByValue_data use it as a QTest column and
// countsByValue read it back with QFETCH.
Q_DECLARE_METATYPE(gps::QueryFilter)

namespace {

// Brands and models with characters a find must take literally.
const QList<QPair<QString, QString>> kOdd = {
    {"凯立德", "K100"},   {"凯立德", "k100-II"}, {"Garmin", "Nüvi 200"}, {"NÜVI", "X1"},
    {"100%", "A_1"},      {"百分", "A1"},        {"O'Neil", "Q\"1"},     {"back\\slash", "C:\\x"},
    {"ＫＬ全角", "ｋｌ"}, {"Äpfel", "ä"},        {"[ab]*?", "glob"},     {"任我游", "abc%_def"},
    {"任我游", "R5"},     {"华锐", "H-k10"},
};

// Joins brand (field 0) and model (field 1) with a slash, the form every expected list uses, e.g.
// "凯立德/K100".
QString key(const StoredRecord& r) {
    return r.fields[0] + QLatin1Char('/') + r.fields[1];
}

// Keeps the rows' order, so a comparison with an expected list checks the order as well as which
// records came back.
QStringList keys(const std::vector<StoredRecord>& rows) {
    QStringList out;
    for (const StoredRecord& r : rows) out << key(r);
    return out;
}

// The display's rows as the test itself decides them: brand and model equal,
// found text contained with A-Z folded and nothing else.
bool inDisplay(const DeviceRecord& r, const QueryFilter& f) {
    // Brand and model must be exactly equal, with no folding. An unset optional lets every record
    // through.
    if (f.brand && r[0] != *f.brand) return false;
    if (f.model && r[1] != *f.model) return false;
    // With no find text, each record that passed the brand and model checks is in the display.
    if (!f.found) return true;
    // Only A-Z become a-z, by adding 32 ('K' 75 becomes 'k' 107). Ü, Ä and full-width Ｋ are left
    // as they are.
    auto fold = [](QString s) {
        for (QChar& c : s) {
            if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + 32);
        }
        return s;
    };
    const QString text = fold(*f.found);
    // A plain substring test on either field, so %, _, quotes, backslashes and glob characters
    // match only themselves.
    return fold(r[0]).contains(text) || fold(r[1]).contains(text);
}

}  // namespace

class FindAndCountsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findTakesTheTextLiterally_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");  // brand/model in grid order
        QTest::newRow("ASCII case folded, in model")
            << "K100" << QStringList{"凯立德/K100", "凯立德/k100-II"};
        QTest::newRow("lower case finds upper") << "h-K1" << QStringList{"华锐/H-k10"};
        QTest::newRow("Han in brand") << "立德" << QStringList{"凯立德/K100", "凯立德/k100-II"};
        // "%" occurs in the brand "100%" and in the model "abc%_def". The listed order is the
        // grid's order for those two records.
        QTest::newRow("percent is no wildcard") << "%" << QStringList{"100%/A_1", "任我游/abc%_def"};
        QTest::newRow("underscore is no wildcard") << "_" << QStringList{"100%/A_1", "任我游/abc%_def"};
        QTest::newRow("percent and underscore together") << "%_" << QStringList{"任我游/abc%_def"};
        QTest::newRow("single quote") << "'" << QStringList{"O'Neil/Q\"1"};
        QTest::newRow("double quote") << "q\"" << QStringList{"O'Neil/Q\"1"};
        QTest::newRow("backslash") << "\\" << QStringList{"back\\slash/C:\\x"};
        QTest::newRow("backslash escape is plain") << "\\x" << QStringList{"back\\slash/C:\\x"};
        QTest::newRow("glob characters") << "[ab]*" << QStringList{"[ab]*?/glob"};
        QTest::newRow("non-ASCII case exact, lower") << "ü" << QStringList{"Garmin/Nüvi 200"};
        QTest::newRow("non-ASCII case exact, upper") << "Ü" << QStringList{"NÜVI/X1"};
        QTest::newRow("ASCII folded around non-ASCII") << "NüVI" << QStringList{"Garmin/Nüvi 200"};
        QTest::newRow("umlaut not folded") << "äpfel" << QStringList{};
        QTest::newRow("full-width letters exact") << "ｋｌ" << QStringList{"ＫＬ全角/ｋｌ"};
        // The text equals the full-width brand exactly, so it is found with no folding at all.
        QTest::newRow("full-width not folded") << "ＫＬ全角" << QStringList{"ＫＬ全角/ｋｌ"};
        // ASCII "kl" is not found in "ｋｌ", because full-width letters are different code points
        // and are never folded.
        QTest::newRow("full-width is not ASCII") << "kl" << QStringList{};
        QTest::newRow("no match") << "zzz" << QStringList{};
        QTest::newRow("whole value") << "Nüvi 200" << QStringList{"Garmin/Nüvi 200"};
    }
    // Count, rows from either end, a scan and the counts by value all see the
    // same records, in the grid's order.
    void findTakesTheTextLiterally() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QList<DeviceRecord> records;
        for (const auto& [b, m] : kOdd) records << sampleRecord(b, m);
        // A fixed-seed shuffle stores the records in an order unrelated to kOdd. The expected
        // order must therefore come from the catalogue's sorting, not from the insertion order.
        // Seed 11 keeps every run the same.
        std::shuffle(records.begin(), records.end(), std::mt19937(11));
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        // Only the find text is set here; brand and model are left open.
        const QueryFilter found{std::nullopt, std::nullopt, text};
        QCOMPARE(db->count(found), int64_t(expected.size()));
        // A limit of 100 is more than the 14 records in kOdd, so a single fetch returns every
        // match.
        QCOMPARE(keys(db->fetch(found, 0, 100)), expected);
        // The trailing true fetches from the other end. Reversing that list must give the forward
        // list, so both directions agree on the order.
        QStringList backwards = keys(db->fetch(found, 0, 100, true));
        std::reverse(backwards.begin(), backwards.end());
        QCOMPARE(backwards, expected);
        QStringList scanned;
        // The rows of all batches, joined in the order they arrive, must equal the fetched list.
        db->scan(found, 1, [&](const std::vector<StoredRecord>& rows) {
            scanned << keys(rows);
            return true;
        });
        QCOMPARE(scanned, expected);
        // Each found record holds exactly one model value, so the counts summed over field 1 must
        // equal the number of records found.
        int64_t counted = 0;
        for (const auto& c : db->valueCounts(found, 1)) counted += c.count;
        QCOMPARE(counted, int64_t(expected.size()));
    }

    // A find inside a brand or a brand and model display, and values another tool
    // stored as bytes or numbers, found by their text and read back by their rows.
    void findCombinesAndReachesOddlyStoredValues() {
        QTemporaryDir dir;
        QList<DeviceRecord> records;
        for (const auto& [b, m] : kOdd) records << sampleRecord(b, m);
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        // Raw SQL skips the catalogue's own insert. It stores the brand as a blob and the model as
        // the integer 7100, and the finds below must still reach them through their text.
        db->connection().exec("INSERT INTO GPS(设备品牌,设备型号) VALUES(X'4B3130307A', 7100)");
        // Folded, "k100-II" contains "ii" and "K100" does not, so the brand filter plus the find
        // leaves one record.
        const QueryFilter inBrand{QStringLiteral("凯立德"), std::nullopt, QStringLiteral("ii")};
        QCOMPARE(keys(db->fetch(inBrand, 0, 10)), QStringList{"凯立德/k100-II"});
        QCOMPARE(db->count(inBrand), int64_t(1));
        const QueryFilter inModel{std::nullopt, QStringLiteral("R5"), QStringLiteral("我")};
        QCOMPARE(keys(db->fetch(inModel, 0, 10)), QStringList{"任我游/R5"});
        // Brand and model both match 任我游/R5, but neither contains "x", so every condition must
        // hold at once and the count is 0.
        const QueryFilter both{QStringLiteral("任我游"), QStringLiteral("R5"), QStringLiteral("x")};
        QCOMPARE(db->count(both), int64_t(0));
        // "00Z" folds to "00z", so the bytes-stored brand is found only if folding is applied to
        // its text.
        const QueryFilter bytes{std::nullopt, std::nullopt, QStringLiteral("00Z")};
        QCOMPARE(keys(db->fetch(bytes, 0, 10)), QStringList{"K100z/7100"});
        // "710" is a prefix of the text of the number 7100.
        const QueryFilter number{std::nullopt, std::nullopt, QStringLiteral("710")};
        QCOMPARE(keys(db->fetch(number, 0, 10)), QStringList{"K100z/7100"});
        QCOMPARE(db->count(number), int64_t(1));
    }

    // Another program's write is found at the next find.
    void findSeesOtherWriters() {
        QTemporaryDir dir;
        auto db = makeCatalogue(databasePathIn(dir.path()), {sampleRecord("凯立德", "K100")});
        const QueryFilter found{std::nullopt, std::nullopt, QStringLiteral("k1")};
        QCOMPARE(db->count(found), int64_t(1));
        {
            auto other = openFile(databasePathIn(dir.path()), testKey());
            other->insert(sampleRecord("华锐", "K12"));
        }
        QCOMPARE(db->count(found), int64_t(2));
        // The other handle's record appears in the first handle's fetch, in the grid's order.
        QCOMPARE(keys(db->fetch(found, 0, 10)), (QStringList{"华锐/K12", "凯立德/K100"}));
    }

    void countsByValue_data() {
        QTest::addColumn<QueryFilter>("filter");
        QTest::addColumn<int>("field");
        // A default QueryFilter sets no brand, model or text, so it covers the whole table.
        const QueryFilter all;
        const QueryFilter brand{QStringLiteral("凯立德"), std::nullopt, std::nullopt};
        const QueryFilter brandModel{QStringLiteral("凯立德"), QStringLiteral("K2"), std::nullopt};
        const QueryFilter found{std::nullopt, std::nullopt, QStringLiteral("k1")};
        const QueryFilter foundInBrand{QStringLiteral("华锐"), std::nullopt, QStringLiteral("1")};
        // Fields 0 and 1 are brand and model. Fields 5, 9 and 15 are among those filled with
        // random values.
        for (int field : {0, 1, 5, 9, 15}) {
            const QString f = QString::number(field);
            QTest::newRow(qPrintable("全部, field " + f)) << all << field;
            QTest::newRow(qPrintable("brand, field " + f)) << brand << field;
            QTest::newRow(qPrintable("brand and model, field " + f)) << brandModel << field;
            QTest::newRow(qPrintable("find, field " + f)) << found << field;
            QTest::newRow(qPrintable("find in a brand, field " + f)) << foundInBrand << field;
        }
        // "无此" occurs in no brand or model, so valueCounts must return nothing and the ordering
        // loop runs zero times.
        QTest::newRow("no record in the display") << QueryFilter{std::nullopt, std::nullopt, "无此"} << 5;
    }
    // Each value with the number of the display's records holding it, largest
    // first, equal counts in Chinese order; empty values count like any other.
    void countsByValue() {
        QFETCH(QueryFilter, filter);
        QFETCH(int, field);
        QTemporaryDir dir;
        // Seed 3 makes the 400 records the same on every run.
        std::mt19937 rng(3);
        const QStringList brands = {"凯立德", "华锐", "任我游", "Garmin", "garmin"};
        const QStringList models = {"K1", "K2", "k10", "M1"};
        const QStringList values = {"", "480 x 272", "800 x 480", "华", "凯", "任", "A", "a", "10", "9"};
        QList<DeviceRecord> records;
        for (int i = 0; i < 400; ++i) {
            DeviceRecord r =
                sampleRecord(brands[int(rng() % brands.size())], models[int(rng() % models.size())]);
            // The pool shrinks with f % 3, so fields draw from different value sets. For example,
            // f = 5 gives 10 - 2 = 8, which leaves out "10" and "9". The empty value can be drawn
            // in every field.
            for (int f = 2; f < kFieldCount; ++f) r[f] = values[int(rng() % (values.size() - f % 3))];
            records << r;
        }
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        // The reference is a GROUP BY done in memory through inDisplay. A std::map keyed by value
        // makes the comparison independent of order.
        std::map<QString, int64_t> expected;
        for (const DeviceRecord& r : records) {
            if (inDisplay(r, filter)) ++expected[r[field]];
        }
        const auto counts = db->valueCounts(filter, field);
        std::map<QString, int64_t> got;
        // emplace fails on a repeated value, so each value must appear at most once in
        // valueCounts; the failure message names the value.
        for (const auto& c : counts) QVERIFY2(got.emplace(c.value, c.count).second, qPrintable(c.value));
        QCOMPARE(got, expected);
        const ChineseOrder order;
        // Counts must never increase down the list, and equal counts must stand in strictly
        // ascending ChineseOrder.
        for (size_t i = 1; i < counts.size(); ++i) {
            QVERIFY(counts[i - 1].count >= counts[i].count);
            if (counts[i - 1].count == counts[i].count)
                QVERIFY(order.less(counts[i - 1].value, counts[i].value));
        }
    }

    // Against the engine's own GROUP BY, with values another tool stored as a
    // number and as bytes counted under their text; for a display that is most of
    // the table and for one that is a small part of it.
    void countsEqualTheEnginesGroupBy_data() {
        // Adding 200 任我游 records leaves the 凯立德 display at 8 of 209 rows, against 8 of 9 with
        // none.
        QTest::addColumn<int>("others");  // records of another brand
        QTest::newRow("most of the table") << 0;
        QTest::newRow("a small part of the table") << 200;
    }
    void countsEqualTheEnginesGroupBy() {
        QFETCH(int, others);
        QTemporaryDir dir;
        QList<DeviceRecord> records;
        for (int i = 0; i < others; ++i) records << sampleRecord("任我游", QStringLiteral("R%1").arg(i % 7));
        // Field 5 gets "480 x 272" three times, the empty value once and "800 x 480" once.
        for (const QString& res : {"480 x 272", "480 x 272", "", "800 x 480", "480 x 272"}) {
            DeviceRecord r = sampleRecord("凯立德", "K1");
            r[5] = res;
            records << r;
        }
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        Connection& c = db->connection();
        // These three rows store 800 as an integer, as text and as a blob. CAST AS TEXT puts them
        // in one group.
        c.exec("INSERT INTO GPS(设备品牌,设备型号,分辨率) VALUES('凯立德','K1',800)");
        c.exec("INSERT INTO GPS(设备品牌,设备型号,分辨率) VALUES('凯立德','K1','800')");
        c.exec("INSERT INTO GPS(设备品牌,设备型号,分辨率) VALUES('凯立德','K1',X'383030')");
        // This row has the same model under another brand; it lies outside the brand filter and
        // must not be counted.
        c.exec("INSERT INTO GPS(设备品牌,设备型号,分辨率) VALUES('华锐','K1','1')");
        std::map<QString, int64_t> engine;
        // The engine's own GROUP BY on the text of 分辨率 serves as the reference. Field 5 is the
        // same column.
        Statement st = c.prepare(
            "SELECT CAST(分辨率 AS TEXT), count(*) FROM GPS WHERE 设备品牌 = ?1"
            " GROUP BY CAST(分辨率 AS TEXT)");
        st.bind(1, QStringLiteral("凯立德"));
        while (st.step()) engine[st.text(0)] += st.int64(1);
        st.reset();
        std::map<QString, int64_t> ours;
        for (const auto& v : db->valueCounts({QStringLiteral("凯立德"), std::nullopt, std::nullopt}, 5)) {
            ours[v.value] = v.count;
        }
        QCOMPARE(ours, engine);
        // The empty value forms a group of its own, with the one record given "".
        QCOMPARE(ours[QString()], int64_t(1));
        // The integer, text and bytes forms of 800 add up to 3. "800 x 480" is a separate value.
        QCOMPARE(ours[QStringLiteral("800")], int64_t(3));
    }

    // 任我游 appears twice and leads on count. The other brands, each with one record, are tied, and
    // their expected order is the one listed below.
    void tiesInChineseOrder() {
        QTemporaryDir dir;
        QList<DeviceRecord> records;
        // The input order differs from the expected order, so the result must come from sorting.
        for (const QString& b : {"任我游", "凯立德", "华锐", "Garmin", "任我游", "K20", "K100", "k100"}) {
            records << sampleRecord(b, "M");
        }
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        QStringList order;
        // An empty filter counts the whole table by field 0, the brand.
        for (const auto& v : db->valueCounts({}, 0)) order << v.value;
        QCOMPARE(order, (QStringList{"任我游", "华锐", "凯立德", "Garmin", "K20", "K100", "k100"}));
    }
};

// QTEST_GUILESS_MAIN runs the tests with no GUI application.
QTEST_GUILESS_MAIN(FindAndCountsTest)
#include "test_find_and_counts.moc"
