#include "catalogue_generator.h"

#include <cstring>

#include "catalogue_file.h"
#include "field_catalogue.h"

#include "columns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <stdexcept>

namespace gps::bench {

namespace {

// Bumped whenever the generated content changes, so cached fixtures are rebuilt.
constexpr int kGeneratorVersion = 5;

uint64_t mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

const char* const kBrandStems[30] = {
    "凯立德", "新科",   "纽曼",   "任我游", "城际通", "E路航", "中恒",   "神行者", "路畅",  "飞歌",
    "华锐",   "索浪",   "万利达", "天派",   "好易通", "步步高", "佳明",   "麦哲伦", "途锐达", "征路者",
    "Garmin", "TomTom", "Mio",    "Navon",  "Coyote", "Papago", "Blaupunkt", "Medion", "Becker", "Navman"};
const char* const kBrandSuffixes[10] = {"", "电子", "科技", "数码", "导航", " Pro", "车载", "汽车电子", "通讯", " GPS"};
const char* const kModelLetters = "ABCDEFGHJKLMNPRSTVXZ";

// Optional list fields are left empty this often, as operators skip them.
constexpr uint32_t kEmptyOptionalPercent = 15;


template <typename Next>
void writeFile(const QString& path, const QByteArray& key, uint64_t count, Next next) {
    const QString part = path + QStringLiteral(".part");
    QFile::remove(part);
    QFile::remove(part + QStringLiteral("-journal"));
    {
        auto db = CatalogueFile::openOrCreate(part, key);
        Connection& c = db->connection();
        // A fixture that a crash leaves half-written is deleted anyway.
        c.exec("PRAGMA synchronous = OFF");
        Transaction tx(c);
        Statement st = c.prepare("INSERT INTO " GPS_TABLE "(" GPS_COLUMN_LIST ") VALUES(" GPS_PARAM_LIST ")");
        for (uint64_t i = 0; i < count; ++i) {
            const RawRecord r = next(i);
            for (int f = 0; f < kFieldCount; ++f) {
                st.bind(f + 1, QByteArray::fromRawData(r[f].data(), static_cast<qsizetype>(r[f].size())));
            }
            st.execute();
        }
        tx.commit();
    }
    QFile::remove(path);
    if (!QFile::rename(part, path)) throw std::runtime_error("fixture: cannot rename " + part.toStdString());
}

}  // namespace

uint64_t Rng::next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    return mix(state_);
}

CatalogueGenerator::CatalogueGenerator(uint64_t seed) : seed_(seed) {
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
    for (int f = 2; f < kFieldCount; ++f) {
        const QStringList list = choiceList(f, FieldWindow::Collector);
        for (const QString& e : list) {
            if (!e.isEmpty()) choices_[f].push_back(e.toStdString());
        }
    }
}

RawRecord CatalogueGenerator::record(uint64_t index) const {
    Rng rng(mix(seed_ ^ mix(index)));
    RawRecord r;
    const int b = static_cast<int>(rng.below(kBrandCount));
    const int m = static_cast<int>(rng.below(kModelsPerBrand));
    r[0] = brands_[b];
    r[1] = models_[b * kModelsPerBrand + m];
    const auto& spec = fieldCatalogue();
    for (int f = 2; f < kFieldCount; ++f) {
        const auto& c = choices_[f];
        if (!spec[f].required && rng.chance(kEmptyOptionalPercent)) continue;
        r[f] = c[rng.below(static_cast<uint32_t>(c.size()))];
    }
    return r;
}

std::vector<RawRecord> CatalogueGenerator::collected(uint64_t masterSize, uint64_t count) const {
    Rng rng(mix(seed_ + 7919 * masterSize + count));
    std::vector<RawRecord> out;
    out.reserve(count);
    for (uint64_t j = 0; j < count; ++j) {
        if (j > 0 && rng.chance(5)) {
            out.push_back(out[rng.next() % j]);
        } else if (rng.below(95) < 30) {
            out.push_back(record(rng.next() % masterSize));
        } else {
            // Indexes far beyond any master give records the master does not hold.
            out.push_back(record((uint64_t{1} << 40) + masterSize * 16 + j));
        }
    }
    return out;
}

DeviceRecord CatalogueGenerator::toDeviceRecord(const RawRecord& r) {
    DeviceRecord d;
    for (int f = 0; f < kFieldCount; ++f) d[f] = QString::fromStdString(r[f]);
    return d;
}

void writeMaster(const QString& path, const QByteArray& key, const CatalogueGenerator& gen,
                 uint64_t count) {
    writeFile(path, key, count, [&](uint64_t i) { return gen.record(i); });
}

void writeRecords(const QString& path, const QByteArray& key, const std::vector<RawRecord>& records) {
    writeFile(path, key, records.size(), [&](uint64_t i) { return records[i]; });
}

QString fixtureDir(const QString& overrideDir) {
    QString dir = overrideDir;
    if (dir.isEmpty()) dir = qEnvironmentVariable("GPS_BENCH_FIXTURES");
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.cache/gps-bench");
    QDir().mkpath(dir);
    return dir;
}

QByteArray benchKey() {
    const QByteArray env = qgetenv("GPSDATA_PASSWORD");
    return env.isEmpty() ? QByteArrayLiteral("DumoKer") : env;
}

FixtureSet ensureFixtures(const QString& dir, uint64_t size) {
    const QString prefix = dir + QStringLiteral("/v%1-").arg(kGeneratorVersion);
    FixtureSet set{prefix + QStringLiteral("master-%1.dat").arg(size),
                   prefix + QStringLiteral("collected-%1.dat").arg(size)};
    const CatalogueGenerator gen;
    if (!QFileInfo::exists(set.master)) writeMaster(set.master, benchKey(), gen, size);
    if (!QFileInfo::exists(set.collected)) {
        writeRecords(set.collected, benchKey(), gen.collected(size, std::max<uint64_t>(size / 10, 1)));
    }
    return set;
}

void copyFile(const QString& from, const QString& to) {
    std::filesystem::copy_file(from.toStdString(), to.toStdString(),
                               std::filesystem::copy_options::overwrite_existing);
    QFile::remove(to + QStringLiteral("-journal"));
}

BenchArgs parseBenchArgs(int argc, char** argv) {
    BenchArgs args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--fixtures=", 11) == 0) {
            args.fixtures = QString::fromLocal8Bit(argv[i] + 11);
        } else if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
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

const CatalogueGenerator& generator() {
    static const CatalogueGenerator gen;
    return gen;
}

QString someBrand() { return QString::fromStdString(generator().brand(kQueryBrand)); }
QString someModel() { return QString::fromStdString(generator().model(kQueryBrand, kQueryModel)); }
DeviceRecord hitRecord(uint64_t masterSize) {
    return CatalogueGenerator::toDeviceRecord(generator().record(hitIndex(masterSize)));
}
DeviceRecord missRecord(uint64_t i) { return CatalogueGenerator::toDeviceRecord(generator().record(missIndex(i))); }

}  // namespace gps::bench
