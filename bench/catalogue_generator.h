#pragma once

#include "device_record.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace gps::bench {

// The benchmark's own generator, so fixtures are identical on every machine and
// with every standard library (std distributions are not portable).
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next();
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

constexpr int kBrandCount = 300;
constexpr int kModelsPerBrand = 20;

// How the records fall into brand-and-model pairs, which decides the cost of the
// Chinese-order displays far more than the record count does:
//   one-pair      every record a variant of one brand and model
//   6000-pairs    300 brands x 20 models, about size / 6000 records a pair
//   1m-pairs      300 brands, every record a model of its own, as real catalogues
//                 of one record or a few variants a model are
//   10000-brands  10,000 brands a few models each, for the brand list
enum class Shape { OnePair, Pairs6000, MillionPairs, TenThousandBrands };
constexpr int kManyBrands = 10000;

const char* shapeName(Shape shape);
// The shapes a comma-separated list names; throws std::invalid_argument on a name
// that is none.
std::vector<Shape> parseShapes(const QString& list);
// Every shape, the displays' three first.
const std::vector<Shape>& allShapes();

// One record as the 16 UTF-8 texts, ready to bind without conversions.
using RawRecord = std::array<std::string, kFieldCount>;

// A catalogue of one shape with the other fields drawn from the collection window's
// choice lists. Record i is a pure function of (shape, seed, i), so a collected file
// can repeat master records without the master being in memory.
class CatalogueGenerator {
public:
    explicit CatalogueGenerator(Shape shape = Shape::Pairs6000, uint64_t seed = 20110920);

    Shape shape() const { return shape_; }
    RawRecord record(uint64_t index) const;
    const std::string& brand(int b) const { return brands_[b]; }
    const std::string& model(int b, int m) const { return models_[b * kModelsPerBrand + m]; }
    // The brand and model the filter benchmarks choose: a pair in the middle of the
    // order that a master of `masterSize` records holds.
    std::string queryBrand() const;
    std::string queryModel(uint64_t masterSize) const;

    // The records of a file collected against a master of `masterSize` records:
    // about 30 % already in the master, about 5 % repeats of an earlier record of the
    // same file, the rest new.
    std::vector<RawRecord> collected(uint64_t masterSize, uint64_t count) const;

    // Record j of a spreadsheet to import against a master of `masterSize` records,
    // as users bring them: about 3 % already in the master, about 2 % repeats of an
    // earlier record of the same sheet, about one in 200 holding an odd value (a
    // separator, quote, line break, formula start, BOM, control character, NUL or a
    // code point beyond U+FFFF), the rest new. A pure function of (shape, seed,
    // masterSize, j), so no sheet is ever held in memory.
    RawRecord sheetRecord(uint64_t masterSize, uint64_t j) const;

    static DeviceRecord toDeviceRecord(const RawRecord& r);

private:
    void drawOthers(Rng& rng, RawRecord& r) const;
    void variantOthers(uint64_t index, RawRecord& r) const;
    std::string manyBrand(int b) const;
    RawRecord sheetBase(uint64_t masterSize, uint64_t j) const;

    Shape shape_;
    uint64_t seed_;
    std::vector<std::string> brands_;
    std::vector<std::string> models_;
    std::array<std::vector<std::string>, kFieldCount> choices_;  // without the empty entry
};

// The records the duplicate test and the submission use: a master record, and
// records no master holds.
// The brand and model the filter benchmarks choose: one in the middle of the order.
constexpr int kQueryBrand = 42;
constexpr int kQueryModel = 7;
inline uint64_t hitIndex(uint64_t masterSize) {
    return masterSize / 3;
}
inline uint64_t missIndex(uint64_t i) {
    return (uint64_t{1} << 50) + i;
}

// The generator of each shape the benchmarks draw from, and the records above as
// the catalogue takes them.
const CatalogueGenerator& generator(Shape shape = Shape::Pairs6000);
QString someBrand(Shape shape);
QString someModel(Shape shape, uint64_t masterSize);
DeviceRecord hitRecord(Shape shape, uint64_t masterSize);
DeviceRecord missRecord(Shape shape, uint64_t i);

// Writes `records` (or master records 0..count-1) into a new catalogue file with the
// real schema; the file appears under its final name only when complete.
void writeMaster(const QString& path, const QByteArray& key, const CatalogueGenerator& gen, uint64_t count);
void writeRecords(const QString& path, const QByteArray& key, const std::vector<RawRecord>& records);

// The fixture folder: $GPS_BENCH_FIXTURES, else $HOME/.cache/gps-bench. Files carry
// the generator version in their names so a changed generator never reuses old ones.
QString fixtureDir(const QString& overrideDir = {});
QByteArray benchKey();  // $GPSDATA_PASSWORD, default "DumoKer", as the programs use

struct FixtureSet {
    QString master;     // `size` master records
    QString collected;  // size / 10 records collected against that master
};
// Makes the files for `size` records of `shape` when missing and returns their
// paths; each size and shape has files of its own.
FixtureSet ensureFixtures(const QString& dir, uint64_t size, Shape shape = Shape::Pairs6000);

struct SheetFixtures {
    QString records;  // the sheet's records as a catalogue, in sheet order
    QString csv;      // written by 导出 CSV… of its 全部 display, every field shown
    QString xlsx;     // written by 导出 Excel… likewise
};
// Makes the `size` records of sheetRecord() against a master of `masterSize` records
// and their CSV and xlsx exports when missing, and returns their paths. Needs a
// QCoreApplication (the exports run as the window runs them, on their own thread).
SheetFixtures ensureSheetFixtures(const QString& dir, uint64_t size, uint64_t masterSize,
                                  Shape shape = Shape::MillionPairs);
// A catalogue file with the real schema and no record, made once in `dir`.
QString ensureEmptyMaster(const QString& dir);

// The flags every benchmark program takes before Google Benchmark's own:
// --fixtures=DIR, --sizes=10000,100000,... (default 10k, 100k, 1M) and
// --shapes=one-pair,6000-pairs,... (default all). `rest` keeps argv[0] and every
// other flag for benchmark::Initialize.
struct BenchArgs {
    QString fixtures;
    std::vector<uint64_t> sizes{10000, 100000, 1000000};
    std::vector<Shape> shapes = allShapes();
    std::vector<char*> rest;
};
BenchArgs parseBenchArgs(int argc, char** argv);

// Copies a file (fixtures are never written to by a benchmark).
void copyFile(const QString& from, const QString& to);

// On a benchmark server, the schema that holds the master of a size and shape, and
// a connection string on `server` with that schema first on the search path.
QString serverSchema(uint64_t size, Shape shape);
QByteArray onSchema(const QByteArray& server, const QString& schema);

}  // namespace gps::bench
