// Our database code on the generated catalogues, one benchmark per window action,
// named "<action>/<size>/<shape>".
// Extra flags before Google Benchmark's own: --fixtures=DIR, --sizes=10000,100000,...,
// --shapes=one-pair,6000-pairs,1m-pairs,10000-brands (the last only for the brand list).

#include "catalogue_generator.h"
#include "catalogue_file.h"
#include "export_job.h"
#include "file_history.h"
#include "field_catalogue.h"
#include "import_job.h"
#include "record_import.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <array>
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

// One master: its size, shape and files.
struct Fixture {
    uint64_t size = 0;
    Shape shape = Shape::Pairs6000;
    FixtureSet files;
};
std::map<std::pair<uint64_t, Shape>, Fixture> gFixtures;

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

void open(benchmark::State& state, const Fixture* fx) {
    const QString path = fx->files.master;
    for (auto _ : state) {
        auto db = openMaster(path);
        benchmark::DoNotOptimize(db.get());
    }
}

// What a window reads before it shows: open with the key check, the brand list and
// the first count after opening.
void startup(benchmark::State& state, const Fixture* fx) {
    const QString path = fx->files.master;
    for (auto _ : state) {
        auto db = openMaster(path);
        benchmark::DoNotOptimize(db->brands());
        benchmark::DoNotOptimize(db->totalCount());
    }
}

void brands(benchmark::State& state, const Fixture* fx) {
    auto db = openMaster(fx->files.master);
    for (auto _ : state) benchmark::DoNotOptimize(db->brands());
    state.counters["brands"] = static_cast<double>(db->brands().size());
}

void models(benchmark::State& state, const Fixture* fx) {
    auto db = openMaster(fx->files.master);
    const QString brand = someBrand(fx->shape);
    for (auto _ : state) benchmark::DoNotOptimize(db->models(brand));
    state.counters["models"] = static_cast<double>(db->models(brand).size());
}

// What a display reads: the filtered count and the first screen of rows; with
// `withTotal` also the catalogue total that the counts label refreshes.
void display(benchmark::State& state, const Fixture* fx, QueryFilter filter, bool withTotal) {
    auto db = openMaster(fx->files.master);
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
void allDisplayCold(benchmark::State& state, const Fixture* fx) {
    for (auto _ : state) {
        state.PauseTiming();
        auto db = openMaster(fx->files.master);
        state.ResumeTiming();
        benchmark::DoNotOptimize(db->count({}));
        benchmark::DoNotOptimize(db->fetch({}, 0, kFirstPage));
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}

// The grid's jump to its end: the last screen, read backwards.
void lastPage(benchmark::State& state, const Fixture* fx) {
    auto db = openMaster(fx->files.master);
    db->fetch({}, 0, kFirstPage, true);  // warm, as above
    for (auto _ : state) benchmark::DoNotOptimize(db->fetch({}, 0, kFirstPage, true));
}

// The "全部" display shown again after 修改 (one field of the first row changed, as
// FormX writes it: only while the row is as read) or after 删除 of the first row:
// the write, then the count and the first screen. 删除 takes another first row each
// time, on a copy of the master made for each run.
void afterWrite(benchmark::State& state, const Fixture* fx, bool del) {
    const QString path = workCopy(fx->files.master, del ? "after-delete" : "after-update");
    auto db = openMaster(path);
    db->count({});
    std::vector<StoredRecord> page = db->fetch({}, 0, kFirstPage);
    constexpr int kMemory = 6;  // 系统内存, a list field no display filters on
    int64_t rows = 0;
    for (auto _ : state) {
        if (page.empty()) {
            state.SkipWithError("the display has no rows left");
            break;
        }
        const StoredRecord first = page.front();
        if (del) {
            if (!db->remove(first.id)) state.SkipWithError("the first row was not there");
        } else {
            DeviceRecord changed = first.fields;
            changed[kMemory] =
                changed[kMemory] == QStringLiteral("64M") ? QStringLiteral("128M") : QStringLiteral("64M");
            if (db->update(first.id, first.fields, changed) != Catalogue::Updated::Written) {
                state.SkipWithError("the first row had changed");
            }
        }
        rows = db->count({});
        page = db->fetch({}, 0, kFirstPage);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void count(benchmark::State& state, const Fixture* fx) {
    auto db = openMaster(fx->files.master);
    db->totalCount();  // warm, as above
    for (auto _ : state) benchmark::DoNotOptimize(db->totalCount());
}

// The total once another program has written: counted again.
void countAfterWrite(benchmark::State& state, const Fixture* fx) {
    const QString path = workCopy(fx->files.master, "count-after-write");
    auto db = openMaster(path);
    auto other = openMaster(path);
    for (auto _ : state) {
        state.PauseTiming();
        other->connection().exec("UPDATE GPS SET 设备品牌 = 设备品牌 WHERE 编号 = 1");
        state.ResumeTiming();
        benchmark::DoNotOptimize(db->totalCount());
    }
}

void contains(benchmark::State& state, const Fixture* fx, bool hit) {
    auto db = openMaster(fx->files.master);
    const DeviceRecord r = hit ? hitRecord(fx->shape, fx->size) : missRecord(fx->shape, 0);
    if (db->contains(r) != hit) state.SkipWithError("fixture does not give the expected answer");
    for (auto _ : state) benchmark::DoNotOptimize(db->contains(r));
}

// The collection window's 提交数据: entry rules, duplicate test, insert, count refresh.
void submission(benchmark::State& state, const Fixture* fx) {
    const QString path = workCopy(fx->files.master, "submission");
    auto db = openMaster(path);
    db->totalCount();  // warm, as above
    uint64_t i = 1;
    // As the collection window does: the submission in its own transaction, then
    // the total it shows.
    for (auto _ : state) {
        const DeviceRecord r = missRecord(fx->shape, i++);
        if (entryRuleFailure(r)) state.SkipWithError("entry rules refused a generated record");
        if (db->submit(r) != Catalogue::Submitted::Stored)
            state.SkipWithError("generated record already present");
        benchmark::DoNotOptimize(db->totalCount());
    }
}

// 查找…: the found records' count, their first screen and the total, as the window
// shows them. Between two finds another display takes the groups the catalogue
// keeps, so every find reads its groups again, as the first find of a text does.
void findDisplay(benchmark::State& state, const Fixture* fx, QString text) {
    auto db = openMaster(fx->files.master);
    const QueryFilter found{std::nullopt, std::nullopt, text};
    const QueryFilter other{someBrand(fx->shape), std::nullopt, std::nullopt};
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
void chartCounts(benchmark::State& state, const Fixture* fx, QueryFilter filter, int field) {
    auto db = openMaster(fx->files.master);
    const QueryFilter other{someBrand(fx->shape), someModel(fx->shape, fx->size), std::nullopt};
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

// The work copy brought to this build's schema, its history's tables in place;
// without `history`, its triggers dropped (user_version stays, so the import does
// not make them again): the import as it cost before the history.
void prepareHistory(const QString& path, bool history) {
    Connection c = Connection::open(path, Connection::Mode::ReadWrite, benchKey());
    applyCipherSettings(c);
    Transaction tx(c);
    upgradeFileSchema(c);
    if (!history) {
        c.exec("DROP TRIGGER GPS_历史_增加");
        c.exec("DROP TRIGGER GPS_历史_修改");
        c.exec("DROP TRIGGER GPS_历史_删除");
    }
    tx.commit();
}

// 增加 on a fresh copy of the master each time; only importFrom is timed. With
// `history`, as the programs run it; without, its triggers dropped, for the cost
// of keeping the history (import / import_no_history).
void importCollected(benchmark::State& state, const Fixture* fx, bool history) {
    const FixtureSet& f = fx->files;
    int64_t taken = 0, calls = 0, lastJ = 0;
    for (auto _ : state) {
        const QString path = workCopy(f.master, "import");
        prepareHistory(path, history);
        auto db = openMaster(path);
        calls = 0;
        lastJ = 0;
        bool ordered = true;
        std::array<std::chrono::steady_clock::time_point, 5> stepStarts{};
        ImportProgress progress([&](int64_t j, int64_t) {
            ordered = ordered && j > lastJ;
            lastJ = j;
            ++calls;
        });
        progress.step = [&](ImportStep step, int64_t, int64_t) {
            auto& at = stepStarts[static_cast<size_t>(step)];
            if (at == std::chrono::steady_clock::time_point{}) at = std::chrono::steady_clock::now();
        };
        const auto start = std::chrono::steady_clock::now();
        const ImportOutcome out = gps::importFile(*db, f.collected, benchKey(), progress);
        const auto end = std::chrono::steady_clock::now();
        // Where the time goes: each step's share, up to the next step's start.
        static const char* const kStepNames[] = {"opening_ms", "reading_ms", "comparing_ms", "storing_ms",
                                                 "saving_ms"};
        for (size_t k = 0; k < stepStarts.size(); ++k) {
            const auto next = k + 1 < stepStarts.size() ? stepStarts[k + 1] : end;
            state.counters[kStepNames[k]] =
                std::chrono::duration<double, std::milli>(next - stepStarts[k]).count();
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        taken = out.count;
        if (out.status != ImportOutcome::Status::Imported || calls != taken || !ordered) {
            state.SkipWithError(("import did not behave: status " + std::to_string(int(out.status)) +
                                 " taken " + std::to_string(out.count) + " calls " + std::to_string(calls) +
                                 " " + (out.error ? out.error->detail().toStdString() : std::string()))
                                    .c_str());
            break;
        }
    }
    state.counters["taken"] = static_cast<double>(taken);
    state.counters["progress_calls"] = static_cast<double>(calls);
}

// 增加 as the window runs it: on the import's own thread and connections, with
// progress as queued signals, until the window's loop sees it finished.
void importJob(benchmark::State& state, const Fixture* fx) {
    const FixtureSet& f = fx->files;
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
        taken = job.outcome().count;
        if (job.outcome().status != ImportOutcome::Status::Imported) {
            state.SkipWithError(
                ("import failed: " +
                 (job.outcome().error ? job.outcome().error->detail().toStdString() : std::string()))
                    .c_str());
            break;
        }
    }
    state.counters["taken"] = static_cast<double>(taken);
    state.counters["progress_signals"] = static_cast<double>(signals);
}

// 导出 CSV… / 导出 Excel… of the "全部" display with every column shown, as the window
// runs it: the export's own thread and connection, chunks in the grid's order, the
// file written beside the target and renamed, until the window's loop sees it end.
void exportAll(benchmark::State& state, const Fixture* fx, ExportFormat format) {
    const QString master = fx->files.master;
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
        rows = job.outcome().count;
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
    std::vector<char*>& rest = args.rest;
    gFixtureDir = fixtureDir(args.fixtures);
    for (uint64_t size : args.sizes) {
        for (Shape shape : args.shapes) {
            gFixtures[{size, shape}] = Fixture{size, shape, ensureFixtures(gFixtureDir, size, shape)};
        }
    }

    constexpr int kResolution = 5;  // 分辨率
    for (auto& [key, fixture] : gFixtures) {
        const Fixture* fx = &fixture;
        std::string n = "/";
        n.append(std::to_string(fx->size)).append("/").append(shapeName(fx->shape));
        auto add = [&](const std::string& name, auto&&... a) {
            return benchmark::RegisterBenchmark((name + n).c_str(), a...);
        };
        add("startup", startup, fx)->Unit(benchmark::kMillisecond);
        add("brands", brands, fx)->Unit(benchmark::kMillisecond);
        // Of the many-brands catalogue only the brand list and what reads it.
        if (fx->shape == Shape::TenThousandBrands) continue;
        const QueryFilter oneBrand{someBrand(fx->shape), std::nullopt, std::nullopt};
        const QueryFilter brandModel{someBrand(fx->shape), someModel(fx->shape, fx->size), std::nullopt};
        // What a technician reads off a device: part of a model, in lower case.
        const QString findText = someModel(fx->shape, fx->size).left(3).toLower();
        const QueryFilter found{std::nullopt, std::nullopt, findText};
        add("open", open, fx)->Unit(benchmark::kMillisecond);
        add("count_after_write", countAfterWrite, fx)->Unit(benchmark::kMillisecond);
        add("models", models, fx)->Unit(benchmark::kMicrosecond);
        add("brand_query", display, fx, oneBrand, false)->Unit(benchmark::kMillisecond);
        add("brand_display", display, fx, oneBrand, true)->Unit(benchmark::kMillisecond);
        add("brand_model_query", display, fx, brandModel, false)->Unit(benchmark::kMicrosecond);
        add("brand_model_display", display, fx, brandModel, true)->Unit(benchmark::kMillisecond);
        // Under "全部" the filtered count is the total, so one count serves both.
        add("all_display", display, fx, QueryFilter{}, false)->Unit(benchmark::kMillisecond);
        add("all_display_cold", allDisplayCold, fx)->Unit(benchmark::kMillisecond);
        add("last_page", lastPage, fx)->Unit(benchmark::kMillisecond);
        add("after_update", afterWrite, fx, false)->Unit(benchmark::kMillisecond);
        add("after_delete", afterWrite, fx, true)->Unit(benchmark::kMillisecond);
        add("contains_hit", contains, fx, true)->Unit(benchmark::kMicrosecond);
        add("contains_miss", contains, fx, false)->Unit(benchmark::kMicrosecond);
        add("count", count, fx)->Unit(benchmark::kMillisecond);
        add("find", findDisplay, fx, findText)->Unit(benchmark::kMillisecond);
        add("chart", chartCounts, fx, QueryFilter{}, kResolution)->Unit(benchmark::kMillisecond);
        add("chart_brand", chartCounts, fx, QueryFilter{}, 0)->Unit(benchmark::kMillisecond);
        add("chart_found", chartCounts, fx, found, kResolution)->Unit(benchmark::kMillisecond);
        add("submission", submission, fx)->Unit(benchmark::kMillisecond);
        add("import", importCollected, fx, true)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        add("import_no_history", importCollected, fx, false)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        add("import_job", importJob, fx)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        add("export_csv", exportAll, fx, ExportFormat::Csv)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        add("export_xlsx", exportAll, fx, ExportFormat::Xlsx)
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
