/*
 * Builds benchmark fixtures that are the same on every run: encrypted catalogue files of generated
 * device records, plus CSV and XLSX exports of a sheet, kept in a directory and built only when
 * missing. A CatalogueGenerator for each Shape turns a record index into a record by seeding an
 * Rng from its seed and that index. Any record can therefore be recomputed alone and in any order,
 * which collected(), sheetRecord() and the hit and miss helpers depend on. writeFile() streams
 * records into a .part file in one transaction and renames it into place. The ensure functions
 * build file names from kGeneratorVersion, the shape and the sizes, and reuse any file already
 * there without reading it.
 */
#include "catalogue_generator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue_file.h"
#include "export_job.h"
#include "field_catalogue.h"

#include "columns.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <stdexcept>

namespace gps::bench {

namespace {

// Bumped whenever the generated content changes, so cached fixtures are rebuilt.
constexpr int kGeneratorVersion = 5;

// The SplitMix64 finalizer: it spreads every input bit over the whole output, so nearby seeds such
// as index and index + 1 give unrelated streams.
uint64_t mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Brand b is stem b % 30 joined to suffix b / 30. With 10 suffixes, kBrandCount may be at most
// 300.
const char* const kBrandStems[30] = {
    "凯立德", "新科",   "纽曼",   "任我游", "城际通", "E路航",  "中恒",      "神行者", "路畅",   "飞歌",
    "华锐",   "索浪",   "万利达", "天派",   "好易通", "步步高", "佳明",      "麦哲伦", "途锐达", "征路者",
    "Garmin", "TomTom", "Mio",    "Navon",  "Coyote", "Papago", "Blaupunkt", "Medion", "Becker", "Navman"};
const char* const kBrandSuffixes[10] = {"",     "电子", "科技",     "数码", "导航",
                                        " Pro", "车载", "汽车电子", "通讯", " GPS"};
// Twenty letters, matching the % 20 and below(20) that pick from it.
const char* const kModelLetters = "ABCDEFGHJKLMNPRSTVXZ";

// Optional list fields are left empty this often, as operators skip them.
constexpr uint32_t kEmptyOptionalPercent = 15;

// Indexes from here on are the records no master holds (collected-only and
// missing records, see collected() and missIndex()).
constexpr uint64_t kBeyondMasters = uint64_t{1} << 40;
// An odd prime that shares no factor with any product of the choice lists' sizes
// (whose factors are 2, 3, 5 and 7), so i -> i * k mod P is one-to-one.
constexpr uint64_t kVariantStride = 1000003;

// Values users' sheets hold now and then, beside the choice lists' plain ones.
const std::string& oddValue(uint32_t n) {
    using namespace std::string_literals;
    // Built once on first use, so the returned references stay valid for the whole program.
    static const std::vector<std::string> values = [] {
        // The BOM entry is split into two literals so that the hex escape stops before 'B', which
        // is itself a hex digit. The NUL entry uses the s suffix so the string keeps the bytes
        // after '\0'.
        std::vector<std::string> v{"a,b",
                                   "say \"hi\", \"\"",
                                   "\"",
                                   "a\tb",
                                   "a;b",
                                   "1;2\t3;",
                                   "line1\nline2",
                                   "line1\r\nline2",
                                   "a\rb",
                                   "end\n",
                                   "😀 GPS 🛰",
                                   "𠀀😀",
                                   "=1+2",
                                   "+8613800000000",
                                   "-5",
                                   "@SUM(A1)",
                                   "\tx",
                                   "\rx",
                                   "'=1",
                                   "''+2",
                                   "a=b",
                                   "",
                                   "0800",
                                   "1E5",
                                   "  padded ",
                                   "<a href=\"x\">&amp;</a>",
                                   "_x0041_ and _x005F_",
                                   "_x0041\r",
                                   "bell\x07 esc\x1b del\x7f",
                                   "\xEF\xBB\xBF"
                                   "BOM first",
                                   "a\0b"s,
                                   "x\xEF\xBF\xBE\xEF\xBF\xBF"};
        // size() counts bytes, so this value passes 3000 bytes after roughly 250 repetitions of
        // its multi-byte pattern.
        std::string longer;
        while (longer.size() < 3000) longer += "北京,\"\n😀x";
        v.push_back(longer);
        return v;
    }();
    // Any n is valid: the modulo maps it onto the 33 entries.
    return values[n % values.size()];
}

template <typename Next>
void writeFile(const QString& path, const QByteArray& key, uint64_t count, Next next) {
    // Records go to a .part file first, so a file under the final name always holds a finished
    // transaction.
    const QString part = path + QStringLiteral(".part");
    // Stale leftovers from an interrupted run are removed, or openOrCreate would reopen their
    // half-written contents.
    QFile::remove(part);
    QFile::remove(part + QStringLiteral("-journal"));
    {
        // The inner block closes the database before the rename below.
        auto db = CatalogueFile::openOrCreate(part, key);
        Connection& c = db->connection();
        // A fixture that a crash leaves half-written is deleted anyway.
        c.exec("PRAGMA synchronous = OFF");
        // Records of many pairs go all over the indexes: a cache that holds them
        // keeps a million-record fixture from rereading and decrypting pages.
        c.exec("PRAGMA cache_size = -524288");
        // One transaction for all inserts, so the file is written once at commit instead of once
        // per row.
        Transaction tx(c);
        Statement st = c.prepare("INSERT INTO " GPS_TABLE "(" GPS_COLUMN_LIST ") VALUES(" GPS_PARAM_LIST ")");
        for (uint64_t i = 0; i < count; ++i) {
            // r lives until execute() below, which it must, because fromRawData wraps r's bytes
            // without copying them.
            const RawRecord r = next(i);
            for (int f = 0; f < kFieldCount; ++f) {
                // SQL parameters are numbered from 1, so field f binds to parameter f + 1.
                st.bind(f + 1, QByteArray::fromRawData(r[f].data(), static_cast<qsizetype>(r[f].size())));
            }
            st.execute();
        }
        tx.commit();
    }
    // QFile::rename will not overwrite an existing file, so the old file is removed first.
    QFile::remove(path);
    if (!QFile::rename(part, path)) throw std::runtime_error("fixture: cannot rename " + part.toStdString());
}

}  // namespace

// Each call advances the state by a fixed odd step and mixes it. Two Rngs seeded alike give the
// same sequence.
uint64_t Rng::next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    return mix(state_);
}

// Each name is also used in fixture file names and in --shapes arguments.
const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::OnePair:
            return "one-pair";
        case Shape::Pairs6000:
            return "6000-pairs";
        case Shape::MillionPairs:
            return "1m-pairs";
        case Shape::TenThousandBrands:
            return "10000-brands";
    }
    // Only reached for a value outside the four enumerators.
    return "?";
}

const std::vector<Shape>& allShapes() {
    static const std::vector<Shape> shapes{Shape::OnePair, Shape::Pairs6000, Shape::MillionPairs,
                                           Shape::TenThousandBrands};
    return shapes;
}

// Names are compared after trimming, so "one-pair, 1m-pairs" works. Empty items are skipped, an
// empty list gives no shapes, and a repeated name is kept twice.
std::vector<Shape> parseShapes(const QString& list) {
    std::vector<Shape> out;
    for (const QString& name : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool known = false;
        for (Shape s : allShapes()) {
            if (name.trimmed() == QLatin1String(shapeName(s))) {
                out.push_back(s);
                known = true;
            }
        }
        if (!known) throw std::invalid_argument("unknown shape: " + name.toStdString());
    }
    return out;
}

// brands_ holds kBrandCount names. models_ is flat: brand b's model m is at b * kModelsPerBrand +
// m.
CatalogueGenerator::CatalogueGenerator(Shape shape, uint64_t seed) : shape_(shape), seed_(seed) {
    for (int b = 0; b < kBrandCount; ++b) {
        brands_.push_back(std::string(kBrandStems[b % 30]) + kBrandSuffixes[b / 30]);
        for (int m = 0; m < kModelsPerBrand; ++m) {
            // Models of a brand share a letter and differ by number, like real series;
            // 53 is coprime with 900, so the 20 numbers of a brand differ.
            std::string model(1, kModelLetters[(b * 7 + m / 5) % 20]);
            model += std::to_string(100 + (b * 37 + m * 53) % 900);
            if (m % 4 == 3) model += "-II";
            models_.push_back(model);
        }
    }
    // Fields 0 and 1 are brand and model. Empty choice entries are dropped, so an empty optional
    // field comes only from skipping it.
    for (int f = 2; f < kFieldCount; ++f) {
        const QStringList list = choiceList(f, FieldWindow::Collector);
        for (const QString& e : list) {
            if (!e.isEmpty()) choices_[f].push_back(e.toStdString());
        }
    }
}

// Draws happen in field order, and the chance draw is made only for optional fields. Reordering
// them changes every generated record, which calls for a new kGeneratorVersion.
void CatalogueGenerator::drawOthers(Rng& rng, RawRecord& r) const {
    const auto& spec = fieldCatalogue();
    for (int f = 2; f < kFieldCount; ++f) {
        const auto& c = choices_[f];
        if (!spec[f].required && rng.chance(kEmptyOptionalPercent)) continue;
        r[f] = c[rng.below(static_cast<uint32_t>(c.size()))];
    }
}

// The 14 other fields of variant `index` of one brand and model: the index taken
// one-to-one into the product of the lists' sizes (an optional list's digit 0 is
// its empty entry), so no two variants are equal. Masters' records and those no
// master holds come from the two halves of that product, so they never meet.
void CatalogueGenerator::variantOthers(uint64_t index, RawRecord& r) const {
    // Example with two fields of radix 3 and 4: product 12, half 6. Index 7 gives slot 1, x =
    // 1000003 % 12 = 7, first digit 7 % 3 = 1, then x = 2 and second digit 2 % 4 = 2.
    const auto& spec = fieldCatalogue();
    uint64_t product = 1;
    for (int f = 2; f < kFieldCount; ++f) product *= choices_[f].size() + (spec[f].required ? 0 : 1);
    const uint64_t half = product / 2;
    // Variants stay distinct only for indexes below half; past that, slot wraps around.
    const uint64_t slot = index < kBeyondMasters ? index % half : half + index % (product - half);
    // The 128-bit product avoids overflow, since slot times the stride can exceed 64 bits.
    uint64_t x = static_cast<uint64_t>((static_cast<unsigned __int128>(slot) * kVariantStride) % product);
    for (int f = 2; f < kFieldCount; ++f) {
        const auto& c = choices_[f];
        const uint64_t radix = c.size() + (spec[f].required ? 0 : 1);
        uint64_t digit = x % radix;
        x /= radix;
        if (!spec[f].required) {
            if (digit == 0) continue;
            --digit;
        }
        r[f] = c[digit];
    }
}

// Example with 300 brands: b = 301 gives brands_[1] followed by "1".
std::string CatalogueGenerator::manyBrand(int b) const {
    // The 300 brands, then each again with a number, as a maker's sub-brands.
    return b < kBrandCount ? brands_[b] : brands_[b % kBrandCount] + std::to_string(b / kBrandCount);
}

RawRecord CatalogueGenerator::record(uint64_t index) const {
    // The seed depends only on seed_ and index, so record(i) is the same no matter which records
    // were built before it.
    Rng rng(mix(seed_ ^ mix(index)));
    RawRecord r;
    switch (shape_) {
        case Shape::Pairs6000: {
            const int b = static_cast<int>(rng.below(kBrandCount));
            const int m = static_cast<int>(rng.below(kModelsPerBrand));
            r[0] = brands_[b];
            r[1] = models_[b * kModelsPerBrand + m];
            drawOthers(rng, r);
            break;
        }
        case Shape::OnePair:
            // Every record shares the query pair. variantOthers() uses no random draws, so the
            // other fields differ by index alone.
            r[0] = brands_[kQueryBrand];
            r[1] = models_[kQueryBrand * kModelsPerBrand + kQueryModel];
            variantOthers(index, r);
            break;
        case Shape::MillionPairs: {
            // The record's own number in its model keeps every model apart.
            r[0] = brands_[index % kBrandCount];
            r[1].assign(1, kModelLetters[rng.below(20)]);
            r[1] += std::to_string(index);
            if (rng.chance(25)) r[1] += "-II";
            drawOthers(rng, r);
            break;
        }
        case Shape::TenThousandBrands: {
            // Brands past kBrandCount are sub-brands, and they borrow the models of their base
            // brand b % kBrandCount.
            const int b = static_cast<int>(index % kManyBrands);
            r[0] = manyBrand(b);
            r[1] =
                models_[(b % kBrandCount) * kModelsPerBrand + static_cast<int>(rng.below(kModelsPerBrand))];
            drawOthers(rng, r);
            break;
        }
    }
    return r;
}

std::string CatalogueGenerator::queryBrand() const {
    return brands_[kQueryBrand];
}

std::string CatalogueGenerator::queryModel(uint64_t masterSize) const {
    // Every other shape always queries the fixed query pair.
    if (shape_ != Shape::MillionPairs) return models_[kQueryBrand * kModelsPerBrand + kQueryModel];
    // The query brand's record nearest the middle of the master.
    uint64_t i = masterSize / 2 / kBrandCount * kBrandCount + kQueryBrand;
    // A master smaller than this index falls back to index kQueryBrand, the query brand's first
    // record.
    if (i >= masterSize) i = kQueryBrand;
    return record(i)[1];
}

std::vector<RawRecord> CatalogueGenerator::collected(uint64_t masterSize, uint64_t count) const {
    // Seeded from masterSize and count, so the same pair always yields the same list.
    Rng rng(mix(seed_ + 7919 * masterSize + count));
    std::vector<RawRecord> out;
    out.reserve(count);
    for (uint64_t j = 0; j < count; ++j) {
        // About 5% of entries after the first repeat an earlier entry, to give duplicates.
        if (j > 0 && rng.chance(5)) {
            out.push_back(out[rng.next() % j]);
        } else if (rng.below(95) < 30) {
            out.push_back(record(rng.next() % masterSize));
        } else {
            // Indexes far beyond any master give records the master does not hold.
            out.push_back(record(kBeyondMasters + masterSize * 16 + j));
        }
    }
    return out;
}

RawRecord CatalogueGenerator::sheetBase(uint64_t masterSize, uint64_t j) const {
    // Salts differ from those in record() and sheetRecord(), so this stream is independent of
    // theirs.
    Rng rng(mix(seed_ ^ mix(0x5eedULL + masterSize) ^ mix(~j)));
    RawRecord r;
    // About 3% of sheet records are also in the master.
    if (masterSize > 0 && rng.chance(3)) {
        r = record(rng.next() % masterSize);
    } else {
        // Beyond every master and every collected file: never in a master.
        r = record(kBeyondMasters + (uint64_t{1} << 36) + j);
    }
    // About 1 record in 200 gets an odd value. f starts at 1, so the brand field is never changed.
    if (rng.below(200) == 0) {
        const auto f = static_cast<int>(1 + rng.below(kFieldCount - 1));
        const std::string& odd = oddValue(rng.below(1u << 20));
        // In the model it joins the model's own text, which keeps the record apart.
        if (f == 1) {
            r[1] += odd;
        } else {
            r[f] = odd;
        }
    }
    return r;
}

RawRecord CatalogueGenerator::sheetRecord(uint64_t masterSize, uint64_t j) const {
    // A repeat points at an earlier record, itself perhaps a repeat: followed down
    // to the record first written.
    for (;;) {
        // The choice for j depends only on j, so each sheet row can be computed alone. j strictly
        // decreases on each repeat, so the loop ends, at the latest when j reaches 0.
        Rng rng(mix(seed_ ^ mix(0x7e9eULL + masterSize) ^ mix(j)));
        // About 2% of rows after the first repeat an earlier row.
        if (j == 0 || !rng.chance(2)) return sheetBase(masterSize, j);
        j = rng.next() % j;
    }
}

DeviceRecord CatalogueGenerator::toDeviceRecord(const RawRecord& r) {
    DeviceRecord d;
    // The bytes are read as UTF-8.
    for (int f = 0; f < kFieldCount; ++f) d[f] = QString::fromStdString(r[f]);
    return d;
}

void writeMaster(const QString& path, const QByteArray& key, const CatalogueGenerator& gen, uint64_t count) {
    writeFile(path, key, count, [&](uint64_t i) { return gen.record(i); });
}

void writeRecords(const QString& path, const QByteArray& key, const std::vector<RawRecord>& records) {
    writeFile(path, key, records.size(), [&](uint64_t i) { return records[i]; });
}

// An explicit directory wins, then GPS_BENCH_FIXTURES, then a default under the home directory.
// The directory is created if missing.
QString fixtureDir(const QString& overrideDir) {
    QString dir = overrideDir;
    if (dir.isEmpty()) dir = qEnvironmentVariable("GPS_BENCH_FIXTURES");
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.cache/gps-bench");
    QDir().mkpath(dir);
    return dir;
}

// Falls back to a built-in key when GPSDATA_PASSWORD is unset or empty.
QByteArray benchKey() {
    const QByteArray env = qgetenv("GPSDATA_PASSWORD");
    return env.isEmpty() ? QByteArrayLiteral("DumoKer") : env;
}

// A file already under the name is reused as is. A change to generated content therefore needs
// kGeneratorVersion bumped so that new names are used.
FixtureSet ensureFixtures(const QString& dir, uint64_t size, Shape shape) {
    const QString prefix =
        dir + QStringLiteral("/v%1-%2-").arg(kGeneratorVersion).arg(QLatin1String(shapeName(shape)));
    FixtureSet set{prefix + QStringLiteral("master-%1.dat").arg(size),
                   prefix + QStringLiteral("collected-%1.dat").arg(size)};
    const CatalogueGenerator& gen = generator(shape);
    if (!QFileInfo::exists(set.master)) writeMaster(set.master, benchKey(), gen, size);
    if (!QFileInfo::exists(set.collected)) {
        // The collected file holds a tenth of the master, at least one record. For example, size
        // 6000 gives 600.
        writeRecords(set.collected, benchKey(), gen.collected(size, std::max<uint64_t>(size / 10, 1)));
    }
    return set;
}

QString ensureEmptyMaster(const QString& dir) {
    const QString path = dir + QStringLiteral("/v%1-empty-master.dat").arg(kGeneratorVersion);
    // With a count of 0 the lambda is never called, so only the schema is written.
    if (!QFileInfo::exists(path)) writeFile(path, benchKey(), 0, [](uint64_t) { return RawRecord{}; });
    return path;
}

// The .dat holds the sheet rows, and the CSV and XLSX files are exports of that .dat with every
// field in catalogue order.
SheetFixtures ensureSheetFixtures(const QString& dir, uint64_t size, uint64_t masterSize, Shape shape) {
    const QString prefix = dir + QStringLiteral("/v%1-%2-sheet-%3-against-%4")
                                     .arg(kGeneratorVersion)
                                     .arg(QLatin1String(shapeName(shape)))
                                     .arg(size)
                                     .arg(masterSize);
    SheetFixtures set{prefix + QStringLiteral(".dat"), prefix + QStringLiteral(".csv"),
                      prefix + QStringLiteral(".xlsx")};
    const CatalogueGenerator& gen = generator(shape);
    if (!QFileInfo::exists(set.records)) {
        writeFile(set.records, benchKey(), size, [&](uint64_t j) { return gen.sheetRecord(masterSize, j); });
    }
    std::vector<ExportColumn> columns;
    for (int k = 0; k < kFieldCount; ++k) columns.push_back({k, fieldNames()[k]});
    for (const auto& [target, format] :
         {std::pair{set.csv, ExportFormat::Csv}, std::pair{set.xlsx, ExportFormat::Xlsx}}) {
        if (QFileInfo::exists(target)) continue;
        // As the window exports its 全部 display: the job writes beside the target and
        // renames, so a file under the final name is always whole.
        auto db = CatalogueFile::openExisting(set.records, benchKey());
        // An empty QueryFilter selects every row, and its count is the number to export.
        ExportJob job(*db, QueryFilter{}, db->count(QueryFilter{}), format, target, columns);
        QEventLoop loop;
        // The connection is made before start(), so a finished signal emitted at any time after
        // start() ends the loop.
        QObject::connect(&job, &ExportJob::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        // The export must report success and exactly size rows, or no fixture is accepted.
        if (job.outcome().status != ExportOutcome::Status::Exported ||
            job.outcome().count != static_cast<int64_t>(size)) {
            throw std::runtime_error("fixture: the export of " + set.records.toStdString() + " failed");
        }
    }
    return set;
}

// Any existing target is overwritten.
void copyFile(const QString& from, const QString& to) {
    std::filesystem::copy_file(from.toStdString(), to.toStdString(),
                               std::filesystem::copy_options::overwrite_existing);
    // A journal left at the target path from an earlier file is removed, so it is not applied to
    // the copy.
    QFile::remove(to + QStringLiteral("-journal"));
}

// Options are matched by prefix. Everything else, including argv[0], goes to rest in its original
// order.
BenchArgs parseBenchArgs(int argc, char** argv) {
    BenchArgs args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--fixtures=", 11) == 0) {
            args.fixtures = QString::fromLocal8Bit(argv[i] + 11);
        } else if (std::strncmp(argv[i], "--shapes=", 9) == 0) {
            try {
                args.shapes = parseShapes(QString::fromLatin1(argv[i] + 9));
            } catch (const std::invalid_argument& e) {
                std::fprintf(stderr, "%s\n", e.what());
                // An unknown shape ends the program with status 2 and a message on stderr.
                std::exit(2);
            }
        } else if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            // Given sizes replace the defaults. An item that is not a number becomes 0.
            args.sizes.clear();
            for (const QString& s : QString::fromLatin1(argv[i] + 8).split(QLatin1Char(','))) {
                args.sizes.push_back(s.toULongLong());
            }
        } else {
            args.rest.push_back(argv[i]);
        }
    }
    return args;
}

const CatalogueGenerator& generator(Shape shape) {
    // Built once on first use. The array order must match the Shape enumerators' values, since the
    // enum value is used as the index.
    static const CatalogueGenerator gens[] = {
        CatalogueGenerator(Shape::OnePair), CatalogueGenerator(Shape::Pairs6000),
        CatalogueGenerator(Shape::MillionPairs), CatalogueGenerator(Shape::TenThousandBrands)};
    return gens[static_cast<int>(shape)];
}

QString someBrand(Shape shape) {
    return QString::fromStdString(generator(shape).queryBrand());
}
QString someModel(Shape shape, uint64_t masterSize) {
    return QString::fromStdString(generator(shape).queryModel(masterSize));
}
DeviceRecord hitRecord(Shape shape, uint64_t masterSize) {
    return CatalogueGenerator::toDeviceRecord(generator(shape).record(hitIndex(masterSize)));
}
DeviceRecord missRecord(Shape shape, uint64_t i) {
    return CatalogueGenerator::toDeviceRecord(generator(shape).record(missIndex(i)));
}

QString serverSchema(uint64_t size, Shape shape) {
    // Hyphens become underscores to give a plain SQL identifier. For example, 1000 and
    // MillionPairs give gps_bench_1000_1m_pairs.
    return QStringLiteral("gps_bench_%1_%2")
        .arg(size)
        .arg(QString::fromLatin1(shapeName(shape)).replace('-', '_'));
}

QByteArray onSchema(const QByteArray& server, const QString& schema) {
    // Adds libpq connection options that set search_path, so unqualified table names resolve in
    // this schema.
    return server + " options='-c search_path=" + schema.toUtf8() + "'";
}

}  // namespace gps::bench
