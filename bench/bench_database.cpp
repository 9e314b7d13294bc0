// Our database code on the generated catalogues, one benchmark per window action.
// Extra flags before Google Benchmark's own: --fixtures=DIR, --sizes=10000,100000,...

#include "catalogue_generator.h"
#include "catalogue_file.h"
#include "export_job.h"
#include "field_catalogue.h"
#include "import_job.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace gps;
using namespace gps::bench;

namespace {

constexpr int kFirstPage = 40;  // rows of one screen of the grid

QString gFixtureDir;
std::map<uint64_t, FixtureSet> gFixtures;

std::unique_ptr<CatalogueFile> openMaster(const QString& path) {
    return CatalogueFile::openExisting(path, benchKey());
}

QString workCopy(const QString& from, const char* name) {
    const QString dir = gFixtureDir + QStringLiteral("/work");
    QDir().mkpath(dir);
    const QString to = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".dat");
    copyFile(from, to);
    return to;
}

void open(benchmark::State& state, uint64_t size) {
    const QString path = gFixtures[size].master;
    for (auto _ : state) {
        auto db = openMaster(path);
        benchmark::DoNotOptimize(db.get());
    }
}

// What a window reads before it shows: open with the key check, the brand list and
// the first count after opening.
void startup(benchmark::State& state, uint64_t size) {
    const QString path = gFixtures[size].master;
    for (auto _ : state) {
        auto db = openMaster(path);
        benchmark::DoNotOptimize(db->brands());
        benchmark::DoNotOptimize(db->totalCount());
    }
}

void brands(benchmark::State& state, uint64_t size) {
    auto db = openMaster(gFixtures[size].master);
    for (auto _ : state) benchmark::DoNotOptimize(db->brands());
    state.counters["brands"] = static_cast<double>(db->brands().size());
}

void models(benchmark::State& state, uint64_t size) {
    auto db = openMaster(gFixtures[size].master);
    const QString brand = someBrand();
    for (auto _ : state) benchmark::DoNotOptimize(db->models(brand));
    state.counters["models"] = static_cast<double>(db->models(brand).size());
}

// What a display reads: the filtered count and the first screen of rows; with
// `withTotal` also the catalogue total that the counts label refreshes.
void display(benchmark::State& state, uint64_t size, QueryFilter filter, bool withTotal) {
    auto db = openMaster(gFixtures[size].master);
    int64_t rows = 0;
    // Warm, as the bare engine's repeated statements are: the first read after
    // opening is measured by the start-up and cold-count pairs.
    db->count(filter);
    db->fetch(filter, 0, kFirstPage);
    if (withTotal) db->totalCount();
    for (auto _ : state) {
        rows = db->count(filter);
        benchmark::DoNotOptimize(db->fetch(filter, 0, kFirstPage));
        if (withTotal) benchmark::DoNotOptimize(db->totalCount());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The first 全部 screen right after opening: nothing cached, as after start-up or
// after another program's write.
void allDisplayCold(benchmark::State& state, uint64_t size) {
    for (auto _ : state) {
        state.PauseTiming();
        auto db = openMaster(gFixtures[size].master);
        state.ResumeTiming();
        benchmark::DoNotOptimize(db->count({}));
        benchmark::DoNotOptimize(db->fetch({}, 0, kFirstPage));
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}

void count(benchmark::State& state, uint64_t size) {
    auto db = openMaster(gFixtures[size].master);
    db->totalCount();  // warm, as above
    for (auto _ : state) benchmark::DoNotOptimize(db->totalCount());
}

// The total once another program has written: counted again.
void countAfterWrite(benchmark::State& state, uint64_t size) {
    const QString path = workCopy(gFixtures[size].master, "count-after-write");
    auto db = openMaster(path);
    auto other = openMaster(path);
    for (auto _ : state) {
        state.PauseTiming();
        other->connection().exec("UPDATE GPS SET 设备品牌 = 设备品牌 WHERE 编号 = 1");
        state.ResumeTiming();
        benchmark::DoNotOptimize(db->totalCount());
    }
}

void contains(benchmark::State& state, uint64_t size, bool hit) {
    auto db = openMaster(gFixtures[size].master);
    const DeviceRecord r = hit ? hitRecord(size) : missRecord(0);
    if (db->contains(r) != hit) state.SkipWithError("fixture does not give the expected answer");
    for (auto _ : state) benchmark::DoNotOptimize(db->contains(r));
}

// The collection window's 提交数据: entry rules, duplicate test, insert, count refresh.
void submission(benchmark::State& state, uint64_t size) {
    const QString path = workCopy(gFixtures[size].master, "submission");
    auto db = openMaster(path);
    db->totalCount();  // warm, as above
    uint64_t i = 1;
    for (auto _ : state) {
        const DeviceRecord r = missRecord(i++);
        Transaction tx(db->connection());
        if (entryRuleFailure(r)) state.SkipWithError("entry rules refused a generated record");
        if (db->contains(r)) state.SkipWithError("generated record already present");
        db->insert(r);
        benchmark::DoNotOptimize(db->totalCount());
        tx.commit();
    }
}

// 查找…: the found records' count, their first screen and the total, as the window
// shows them. Between two finds another display takes the groups the catalogue
// keeps, so every find reads its groups again, as the first find of a text does.
void findDisplay(benchmark::State& state, uint64_t size, QString text) {
    auto db = openMaster(gFixtures[size].master);
    const QueryFilter found{std::nullopt, std::nullopt, text};
    const QueryFilter other{someBrand(), std::nullopt, std::nullopt};
    // Warm pages, as the bare engine's repeated statements have.
    db->count(found);
    db->fetch(found, 0, kFirstPage);
    db->totalCount();
    int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        db->fetch(other, 0, 1);
        state.ResumeTiming();
        rows = db->count(found);
        benchmark::DoNotOptimize(db->fetch(found, 0, kFirstPage));
        benchmark::DoNotOptimize(db->totalCount());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// 统计图…: a display's records counted by one field's value, in the chart's order.
// The display's groups are read again each time, as after another program's write;
// opened from the display just shown, the chart finds them kept.
void chartCounts(benchmark::State& state, uint64_t size, QueryFilter filter, int field) {
    auto db = openMaster(gFixtures[size].master);
    const QueryFilter other{someBrand(), someModel(), std::nullopt};
    db->valueCounts(filter, field);  // warm, as above
    size_t values = 0;
    for (auto _ : state) {
        state.PauseTiming();
        db->fetch(other, 0, 1);
        state.ResumeTiming();
        const auto counts = db->valueCounts(filter, field);
        values = counts.size();
        benchmark::DoNotOptimize(counts.data());
    }
    state.counters["values"] = static_cast<double>(values);
}

// 增加 on a fresh copy of the master each time; only importFrom is timed.
void importFile(benchmark::State& state, uint64_t size) {
    const FixtureSet& f = gFixtures[size];
    int64_t taken = 0, calls = 0, lastJ = 0;
    for (auto _ : state) {
        const QString path = workCopy(f.master, "import");
        auto db = openMaster(path);
        calls = 0;
        lastJ = 0;
        bool ordered = true;
        const auto start = std::chrono::steady_clock::now();
        const ImportOutcome out = db->importFrom(f.collected, benchKey(), [&](int64_t j, int64_t) {
            ordered = ordered && j > lastJ;
            lastJ = j;
            ++calls;
        });
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        taken = out.taken;
        if (out.status != ImportOutcome::Status::Imported || calls != taken || !ordered) {
            state.SkipWithError(("import did not behave: status " + std::to_string(int(out.status)) + " taken " + std::to_string(out.taken) + " calls " + std::to_string(calls) + " " + (out.error ? out.error->detail().toStdString() : std::string())).c_str());
            break;
        }
    }
    state.counters["taken"] = static_cast<double>(taken);
    state.counters["progress_calls"] = static_cast<double>(calls);
}

// 增加 as the window runs it: on the import's own thread and connections, with
// progress as queued signals, until the window's loop sees it finished.
void importJob(benchmark::State& state, uint64_t size) {
    const FixtureSet& f = gFixtures[size];
    int64_t taken = 0;
    int signals = 0;
    for (auto _ : state) {
        const QString path = workCopy(f.master, "import-job");
        { auto check = openMaster(path); }
        signals = 0;
        const auto start = std::chrono::steady_clock::now();
        auto master = openMaster(path);
        ImportJob job(*master, f.collected, benchKey());
        QObject::connect(&job, &ImportJob::progressed, [&](int) { ++signals; });
        QEventLoop loop;
        QObject::connect(&job, &ImportJob::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        taken = job.outcome().taken;
        if (job.outcome().status != ImportOutcome::Status::Imported) {
            state.SkipWithError(("import failed: " + (job.outcome().error ? job.outcome().error->detail().toStdString() : std::string())).c_str());
            break;
        }
    }
    state.counters["taken"] = static_cast<double>(taken);
    state.counters["progress_signals"] = static_cast<double>(signals);
}

// 导出 CSV… / 导出 Excel… of the "全部" display with every column shown, as the window
// runs it: the export's own thread and connection, chunks in the grid's order, the
// file written beside the target and renamed, until the window's loop sees it end.
void exportAll(benchmark::State& state, uint64_t size, ExportFormat format) {
    const QString master = gFixtures[size].master;
    const QString dir = gFixtureDir + QStringLiteral("/work");
    QDir().mkpath(dir);
    const QString target =
        dir + (format == ExportFormat::Csv ? QStringLiteral("/export.csv") : QStringLiteral("/export.xlsx"));
    std::vector<ExportColumn> columns;
    for (int k = 0; k < kFieldCount; ++k) columns.push_back({k, fieldNames()[k]});
    int64_t rows = 0;
    double bytes = 0;
    for (auto _ : state) {
        QFile::remove(target);
        auto db = openMaster(master);
        const int64_t shown = db->count(QueryFilter{});
        const auto start = std::chrono::steady_clock::now();
        ExportJob job(*db, QueryFilter{}, shown, format, target, columns);
        QEventLoop loop;
        QObject::connect(&job, &ExportJob::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        rows = job.outcome().rows;
        if (job.outcome().status != ExportOutcome::Status::Exported || rows != shown) {
            state.SkipWithError("the export did not write the display");
            break;
        }
        bytes = static_cast<double>(QFileInfo(target).size());
    }
    QFile::remove(target);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["file_MiB"] = bytes / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    BenchArgs args = parseBenchArgs(argc, argv);
    const std::vector<uint64_t>& sizes = args.sizes;
    std::vector<char*>& rest = args.rest;
    gFixtureDir = fixtureDir(args.fixtures);
    for (uint64_t size : sizes) gFixtures[size] = ensureFixtures(gFixtureDir, size);

    const QueryFilter oneBrand{someBrand(), std::nullopt};
    const QueryFilter brandModel{someBrand(), someModel()};
    // What a technician reads off a device: part of a model, in lower case.
    const QString findText = someModel().left(3).toLower();
    const QueryFilter found{std::nullopt, std::nullopt, findText};
    constexpr int kResolution = 5;  // 分辨率
    for (uint64_t size : sizes) {
        const std::string n = std::string("/").append(std::to_string(size));
        benchmark::RegisterBenchmark(("open" + n).c_str(), open, size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("startup" + n).c_str(), startup, size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("count_after_write" + n).c_str(), countAfterWrite, size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("brands" + n).c_str(), brands, size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("models" + n).c_str(), models, size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("brand_query" + n).c_str(), display, size, oneBrand, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("brand_display" + n).c_str(), display, size, oneBrand, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("brand_model_query" + n).c_str(), display, size, brandModel, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("brand_model_display" + n).c_str(), display, size, brandModel, true)
            ->Unit(benchmark::kMillisecond);
        // Under "全部" the filtered count is the total, so one count serves both.
        benchmark::RegisterBenchmark(("all_display" + n).c_str(), display, size, QueryFilter{}, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("all_display_cold" + n).c_str(), allDisplayCold, size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("contains_hit" + n).c_str(), contains, size, true)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("contains_miss" + n).c_str(), contains, size, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("count" + n).c_str(), count, size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("find" + n).c_str(), findDisplay, size, findText)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("chart" + n).c_str(), chartCounts, size, QueryFilter{}, kResolution)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("chart_brand" + n).c_str(), chartCounts, size, QueryFilter{}, 0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("chart_found" + n).c_str(), chartCounts, size, found, kResolution)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("submission" + n).c_str(), submission, size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("import" + n).c_str(), importFile, size)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("import_job" + n).c_str(), importJob, size)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("export_csv" + n).c_str(), exportAll, size, ExportFormat::Csv)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("export_xlsx" + n).c_str(), exportAll, size, ExportFormat::Xlsx)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    int rc = static_cast<int>(rest.size());
    benchmark::Initialize(&rc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rc, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
