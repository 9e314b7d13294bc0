// The find and the counts by value give the same records on the catalogue file and
// on the server, whatever characters the text holds: each backend's own engine
// folds letter case its own way, and only A-Z may be folded.
#include "catalogue_file.h"
#include "server_support.h"
#include "test_support.h"

#include <QTest>
#include <map>

using namespace gps;
using namespace gps::test;

namespace {

// This list adds İstanbul/ǅ and ΣΑ/σα, letters whose case mappings go beyond A-Z and so must stay
// unfolded on both backends.
const QList<QPair<QString, QString>> kOdd = {
    {"凯立德", "K100"},   {"凯立德", "k100-II"}, {"Garmin", "Nüvi 200"}, {"NÜVI", "X1"},
    {"100%", "A_1"},      {"百分", "A1"},        {"O'Neil", "Q\"1"},     {"back\\slash", "C:\\x"},
    {"ＫＬ全角", "ｋｌ"}, {"Äpfel", "ä"},        {"[ab]*?", "glob"},     {"任我游", "abc%_def"},
    {"İstanbul", "ǅ"},    {"ΣΑ", "σα"},          {"华锐", "H-k10"},
};

QStringList found(Catalogue& db, const QString& text) {
    QStringList out;
    for (const StoredRecord& r : db.fetch({std::nullopt, std::nullopt, text}, 0, 100)) {
        out << r.fields[0] + QLatin1Char('/') + r.fields[1];
    }
    // Sorting leaves only which records were found to be compared between the backends.
    out.sort();  // the backends' orders are each tested on their own
    return out;
}

std::map<QString, int64_t> counts(Catalogue& db, const QString& text, int field) {
    std::map<QString, int64_t> out;
    // Keying the counts by value in a map makes the comparison ignore the order they come in.
    for (const auto& c : db.valueCounts({std::nullopt, std::nullopt, text}, field)) out[c.value] = c.count;
    return out;
}

}  // namespace

class FindBackendsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bothBackendsFindTheSame_data() {
        QTest::addColumn<QString>("text");
        // hits is the number of records the file must find; the server must then agree with the
        // file.
        QTest::addColumn<int>("hits");
        QTest::newRow("ASCII case") << "K100" << 2;
        QTest::newRow("percent") << "%" << 2;
        QTest::newRow("underscore") << "_" << 2;
        QTest::newRow("single quote") << "'" << 1;
        QTest::newRow("double quote") << "q\"" << 1;
        QTest::newRow("backslash") << "\\x" << 1;
        QTest::newRow("glob") << "[ab]*" << 1;
        QTest::newRow("umlaut lower") << "ü" << 1;
        QTest::newRow("umlaut upper") << "Ü" << 1;
        QTest::newRow("ASCII folded around umlaut") << "NüVI" << 1;
        QTest::newRow("umlaut not folded") << "äpfel" << 0;
        QTest::newRow("full-width not folded") << "ｋｌ全角" << 0;
        QTest::newRow("full-width exact") << "ｋｌ" << 1;
        // This is İ under full Unicode lower-casing (i plus a combining dot). It finds nothing,
        // because İ is never folded.
        QTest::newRow("dotted I not folded") << "i\u0307stanbul" << 0;
        // A plain i does not match İ either.
        QTest::newRow("dotless i") << "istanbul" << 0;
        QTest::newRow("titlecase digraph exact") << "ǅ" << 1;
        // Only the model "σα" matches; the upper-case brand ΣΑ is not folded to it.
        QTest::newRow("Greek not folded") << "σα" << 1;
        QTest::newRow("no match") << "zzz" << 0;
    }
    void bothBackendsFindTheSame() {
        QFETCH(QString, text);
        QFETCH(int, hits);
        QList<DeviceRecord> records;
        for (int i = 0; i < kOdd.size(); ++i) {
            DeviceRecord r = sampleRecord(kOdd[i].first, kOdd[i].second);
            // Every third record gets an empty field 5, so the counts on field 5 include an empty
            // value.
            r[5] = i % 3 ? QStringLiteral("480 x 272") : QString();
            records << r;
        }
        QTemporaryDir dir;
        auto file = makeCatalogue(databasePathIn(dir.path()), records);
        ServerDatabase database;
        auto server = database.open();
        // The server receives the same records, inserted one by one, as the file.
        for (const DeviceRecord& r : records) server->insert(r);

        const QStringList onFile = found(*file, text);
        QCOMPARE(onFile.size(), hits);
        QCOMPARE(found(*server, text), onFile);
        QCOMPARE(server->count({std::nullopt, std::nullopt, text}), int64_t(hits));
        // The counts by brand, by model and by field 5 must be equal, value by value, on both
        // backends.
        for (int field : {0, 1, 5}) QCOMPARE(counts(*server, text, field), counts(*file, text, field));
    }
};

QTEST_GUILESS_MAIN(FindBackendsTest)
#include "test_find_backends.moc"
