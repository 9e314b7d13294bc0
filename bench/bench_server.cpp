// Our server catalogue on generated catalogues on a PostgreSQL server, one benchmark
// per window action, as bench_database does for the file.
// Extra flags before Google Benchmark's own:
//   --server=CONNINFO  a superuser's libpq key=value string (default $GPS_BENCH_SERVER)
//   --fixtures=DIR     where the collected files are made (as bench_database)
//   --sizes=10000,...  master sizes
//   --shapes=one-pair,6000-pairs,1m-pairs,10000-brands  master shapes (default all;
//                      the last only for start-up and the brand list)
//   --rows             print what our statements give instead of timing them, so the
//                      comparison driver can check the bare statements against them
//   --miss=N           print N records no master holds and stop
//
// Each size and shape lives in schema gps_bench_<size>_<shape> of the server's
// database (the shape's '-' as '_'), loaded once by COPY with the table and indexes
// a program makes on an empty database, and reused while it holds exactly those
// records and indexes. Work that adds records deletes them again afterwards, and
// work that deletes or changes records puts them back, untimed, so every case sees
// the same master.

#include "catalogue_generator.h"
#include "columns.h"
#include "export_job.h"
#include "field_catalogue.h"
#include "record_import.h"
#include "server_catalogue.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace gps;
using namespace gps::bench;

namespace {

#define T GPS_PG_QUOTED(GPS_TABLE)
#define ID GPS_PG_QUOTED(GPS_ID_COLUMN)

constexpr int kFirstPage = 40;  // rows of one screen of the grid
constexpr int kCollectors = 8;
constexpr int kResolutionField = 5;

QByteArray gServer;
QString gFixtureDir;

struct ServerFixture {
    uint64_t size = 0;
    Shape shape = Shape::Pairs6000;
    QByteArray conninfo;  // the server with the master's schema first on the search path
    QString collected;    // size / 10 records collected against that master
};
std::map<std::pair<uint64_t, Shape>, ServerFixture> gFixtures;

QByteArray conninfoFor(const QString& schema) {
    return onSchema(gServer, schema);
}

// The session's schema name, for the DO blocks below, which cannot take parameters.
void nameSchema(PgConnection& c, const QString& schema) {
    c.exec("SELECT set_config('gps.bench_schema', $1, false)", PgParams().add(schema));
}

void recreateSchema(PgConnection& c, const QString& schema) {
    nameSchema(c, schema);
    c.execOnce(
        "DO $$BEGIN"
        " EXECUTE format('DROP SCHEMA IF EXISTS %I CASCADE', current_setting('gps.bench_schema'));"
        " EXECUTE format('CREATE SCHEMA %I', current_setting('gps.bench_schema')); END$$");
}

// The indexes of GPS on the search path, other than its key, as CREATE statements
// without the schema, so two schemas compare.
QStringList indexDefinitions(PgConnection& c, const QString& schema) {
    const PgResult res = c.exec(
        "SELECT replace(pg_get_indexdef(x.indexrelid), $1 || '.', '') FROM pg_index x"
        " WHERE x.indrelid = to_regclass('" T "') AND NOT x.indisprimary ORDER BY 1",
        PgParams().add(schema));
    QStringList out;
    for (int i = 0; i < res.rows(); ++i) out << res.text(i, 0);
    return out;
}

// Deletes what a case added and lets the table be read as after the load.
void restore(PgConnection& c, uint64_t size) {
    c.exec("DELETE FROM " T " WHERE " ID " > $1", PgParams().add(static_cast<int64_t>(size)));
    c.exec("SELECT setval(pg_get_serial_sequence('" T "', $1), $2)",
           PgParams().add(idColumnName()).add(static_cast<int64_t>(size)));
    c.execOnce("VACUUM (ANALYZE) " T);
}

bool holdsMaster(const QString& schema, uint64_t size, Shape kind, const QStringList& shape) {
    try {
        auto db = ServerCatalogue::connect(conninfoFor(schema));
        PgConnection& c = db->connection();
        if (indexDefinitions(c, schema) != shape) return false;
        if (c.exec("SELECT count(*), max(" ID ") FROM " T).int64(0, 1) != static_cast<int64_t>(size))
            return false;
        if (db->totalCount() != static_cast<int64_t>(size)) return false;
        const auto first = db->record(1);
        const auto last = db->record(static_cast<int64_t>(size));
        return first && last &&
               first->fields == CatalogueGenerator::toDeviceRecord(generator(kind).record(0)) &&
               last->fields == CatalogueGenerator::toDeviceRecord(generator(kind).record(size - 1));
    } catch (const CatalogueError&) {
        return false;
    }
}

// Master records 0..size-1 as 编号 1..size, in the table and indexes a program makes
// on an empty database (the indexes built after the COPY, which is faster).
void loadMaster(const QString& schema, uint64_t size, Shape kind) {
    std::fprintf(stderr, "bench_server: loading %llu records into schema %s\n",
                 static_cast<unsigned long long>(size), qPrintable(schema));
    {
        PgConnection admin = PgConnection::open(gServer);
        recreateSchema(admin, schema);
    }
    auto db = ServerCatalogue::connect(conninfoFor(schema));
    PgConnection& c = db->connection();
    c.execOnce(
        "CREATE TEMP TABLE bench_indexes AS SELECT i.relname AS name, pg_get_indexdef(x.indexrelid) AS def"
        " FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid"
        " WHERE x.indrelid = to_regclass('" T "') AND NOT x.indisprimary");
    c.execOnce(
        "DO $$DECLARE r record; BEGIN FOR r IN SELECT name FROM bench_indexes LOOP"
        " EXECUTE format('DROP INDEX %I', r.name); END LOOP; END$$");
    {
        PgTransaction tx(c);
        c.copyIn("COPY " T "(" ID "," GPS_PG_COLUMN_LIST ") FROM STDIN", [&](PgCopyIn& sink) {
            std::array<std::string_view, kFieldCount> fields;
            for (uint64_t i = 0; i < size; ++i) {
                const RawRecord r = generator(kind).record(i);
                for (int k = 0; k < kFieldCount; ++k)
                    fields[static_cast<size_t>(k)] = r[static_cast<size_t>(k)];
                sink.row(static_cast<int64_t>(i + 1), fields.data(), kFieldCount);
            }
        });
        tx.commit();
    }
    c.execOnce(
        "DO $$DECLARE r record; BEGIN FOR r IN SELECT def FROM bench_indexes LOOP"
        " EXECUTE r.def; END LOOP; END$$");
    restore(c, size);
}

ServerFixture ensureServerFixture(uint64_t size, Shape kind) {
    // The shape a program makes now on an empty database: a master made with other
    // indexes (an older build) is loaded again.
    const QString shapeSchema = QStringLiteral("gps_bench_shape");
    QStringList shape;
    {
        PgConnection admin = PgConnection::open(gServer);
        recreateSchema(admin, shapeSchema);
        auto db = ServerCatalogue::connect(conninfoFor(shapeSchema));
        shape = indexDefinitions(db->connection(), shapeSchema);
    }
    const QString schema = serverSchema(size, kind);
    if (!holdsMaster(schema, size, kind, shape)) {
        loadMaster(schema, size, kind);
        if (!holdsMaster(schema, size, kind, shape))
            throw std::runtime_error("the loaded master does not check");
    }
    return ServerFixture{size, kind, conninfoFor(schema), ensureFixtures(gFixtureDir, size, kind).collected};
}

std::unique_ptr<ServerCatalogue> connectTo(const ServerFixture* fx) {
    return ServerCatalogue::connect(fx->conninfo);
}

// What a technician reads off a device: part of a model, in lower case.
QString findTextFor(const ServerFixture* fx) {
    return someModel(fx->shape, fx->size).left(3).toLower();
}

// What a window reads before it shows: the connection with its shape check, the
// brand list and the count.
void startup(benchmark::State& state, const ServerFixture* fx) {
    for (auto _ : state) {
        auto db = connectTo(fx);
        benchmark::DoNotOptimize(db->brands());
        benchmark::DoNotOptimize(db->totalCount());
    }
}

void brands(benchmark::State& state, const ServerFixture* fx) {
    auto db = connectTo(fx);
    for (auto _ : state) benchmark::DoNotOptimize(db->brands());
    state.counters["brands"] = static_cast<double>(db->brands().size());
}

void models(benchmark::State& state, const ServerFixture* fx) {
    auto db = connectTo(fx);
    const QString brand = someBrand(fx->shape);
    for (auto _ : state) benchmark::DoNotOptimize(db->models(brand));
    state.counters["models"] = static_cast<double>(db->models(brand).size());
}

// A display: the filtered count and the first screen; with `withTotal` also the
// total the counts label shows (全部's count is the total already).
void display(benchmark::State& state, const ServerFixture* fx, QueryFilter filter, bool withTotal) {
    auto db = connectTo(fx);
    int64_t rows = 0;
    for (auto _ : state) {
        rows = db->count(filter);
        benchmark::DoNotOptimize(db->fetch(filter, 0, kFirstPage));
        if (withTotal) benchmark::DoNotOptimize(db->totalCount());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The grid's jump to its end: the last screen, read backwards.
void lastPage(benchmark::State& state, const ServerFixture* fx) {
    auto db = connectTo(fx);
    for (auto _ : state) benchmark::DoNotOptimize(db->fetch({}, 0, kFirstPage, true));
}

// The "全部" display shown again after 修改 (one field of the first row changed, only
// while the row is as read) or after 删除 of the first row: the write, then the count
// and the first screen. The master is restored after, untimed: the deleted rows are
// put back under their numbers and the changed field set back.
void afterWrite(benchmark::State& state, const ServerFixture* fx, bool del) {
    auto db = connectTo(fx);
    PgConnection& c = db->connection();
    std::vector<StoredRecord> page = db->fetch({}, 0, kFirstPage);
    if (page.empty()) {
        state.SkipWithError("the display has no rows");
        return;
    }
    const StoredRecord original = page.front();
    std::vector<StoredRecord> deleted;
    constexpr int kMemory = 6;  // 系统内存, a list field no display filters on
    int64_t rows = 0;
    for (auto _ : state) {
        const StoredRecord first = page.front();
        if (del) {
            if (!db->remove(first.id)) state.SkipWithError("the first row was not there");
            deleted.push_back(first);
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
        if (page.empty()) {
            state.SkipWithError("the display has no rows left");
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    for (const StoredRecord& r : deleted) {
        PgParams params;
        for (const QString& v : r.fields) params.add(v);
        params.add(r.id);
        c.exec("INSERT INTO " T "(" GPS_PG_COLUMN_LIST "," ID
               ") OVERRIDING SYSTEM VALUE VALUES(" GPS_PG_PARAM_LIST ",$17)",
               params);
    }
    if (!del) {
        if (const auto now = db->record(original.id)) db->update(original.id, now->fields, original.fields);
    }
    restore(c, fx->size);
}

// 导出 CSV… of "全部", every column shown, as the window runs it: the export's own
// thread and connection, until the window's loop sees it end.
void exportCsv(benchmark::State& state, const ServerFixture* fx) {
    const QString dir = gFixtureDir + QStringLiteral("/work");
    QDir().mkpath(dir);
    const QString target = dir + QStringLiteral("/server-export.csv");
    std::vector<ExportColumn> columns;
    for (int k = 0; k < kFieldCount; ++k) columns.push_back({k, fieldNames()[k]});
    int64_t rows = 0;
    for (auto _ : state) {
        QFile::remove(target);
        auto db = connectTo(fx);
        const int64_t shown = db->count(QueryFilter{});
        const auto start = std::chrono::steady_clock::now();
        ExportJob job(*db, QueryFilter{}, shown, ExportFormat::Csv, target, columns);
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
    }
    QFile::remove(target);
    state.counters["rows"] = static_cast<double>(rows);
}

void count(benchmark::State& state, const ServerFixture* fx) {
    auto db = connectTo(fx);
    for (auto _ : state) benchmark::DoNotOptimize(db->totalCount());
}

void contains(benchmark::State& state, const ServerFixture* fx, bool hit) {
    auto db = connectTo(fx);
    const DeviceRecord r = hit ? hitRecord(fx->shape, fx->size) : missRecord(fx->shape, 0);
    if (db->contains(r) != hit) state.SkipWithError("fixture does not give the expected answer");
    for (auto _ : state) benchmark::DoNotOptimize(db->contains(r));
}

// The collection window's 提交数据: entry rules, the duplicate test and insert as one,
// and with `withCount` the count it shows after. The records are deleted after.
void submission(benchmark::State& state, const ServerFixture* fx, bool withCount) {
    auto db = connectTo(fx);
    uint64_t i = 1;
    for (auto _ : state) {
        const DeviceRecord r = missRecord(fx->shape, i++);
        if (entryRuleFailure(r)) state.SkipWithError("entry rules refused a generated record");
        if (db->submit(r) != Catalogue::Submitted::Stored)
            state.SkipWithError("generated record already present");
        if (withCount) benchmark::DoNotOptimize(db->totalCount());
    }
    restore(db->connection(), fx->size);
}

// 查找…: the found records' count, their first screen and the total.
void findDisplay(benchmark::State& state, const ServerFixture* fx, QString text) {
    auto db = connectTo(fx);
    const QueryFilter found{std::nullopt, std::nullopt, text};
    int64_t rows = 0;
    for (auto _ : state) {
        rows = db->count(found);
        benchmark::DoNotOptimize(db->fetch(found, 0, kFirstPage));
        benchmark::DoNotOptimize(db->totalCount());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// 统计图…: the display's records counted by one field's value, in the chart's order.
void chartCounts(benchmark::State& state, const ServerFixture* fx, QueryFilter filter, int field) {
    auto db = connectTo(fx);
    size_t values = 0;
    for (auto _ : state) {
        const auto counts = db->valueCounts(filter, field);
        values = counts.size();
        benchmark::DoNotOptimize(counts.data());
    }
    state.counters["values"] = static_cast<double>(values);
}

// 增加 of the collected file; only importFrom is timed, the master restored after.
// Without `history`, the history's triggers are off for the import alone: the cost
// of keeping the history (import / import_no_history).
void importCollected(benchmark::State& state, const ServerFixture* fx, bool history) {
    auto db = connectTo(fx);
    int64_t taken = 0;
    for (auto _ : state) {
        if (!history) db->connection().exec("ALTER TABLE \"GPS\" DISABLE TRIGGER USER");
        const auto start = std::chrono::steady_clock::now();
        const ImportOutcome out = gps::importFile(*db, fx->collected, benchKey());
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        taken = out.count;
        if (!history) db->connection().exec("ALTER TABLE \"GPS\" ENABLE TRIGGER USER");
        restore(db->connection(), fx->size);
        if (out.status != ImportOutcome::Status::Imported) {
            state.SkipWithError(
                ("import failed: " + (out.error ? out.error->detail().toStdString() : std::string()))
                    .c_str());
            break;
        }
    }
    state.counters["taken"] = static_cast<double>(taken);
}

// 8 collectors at once, each on a connection of its own, submitting records of its
// own that no master holds; timed from the common start to the last one's end.
void collectors(benchmark::State& state, const ServerFixture* fx, int perCollector) {
    double total = 0, seconds = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<ServerCatalogue>> dbs;
        for (int k = 0; k < kCollectors; ++k) dbs.push_back(connectTo(fx));
        std::barrier ready(kCollectors + 1);
        std::atomic<int64_t> stored{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (int k = 0; k < kCollectors; ++k) {
            threads.emplace_back([&, k] {
                ready.arrive_and_wait();
                try {
                    for (int j = 0; j < perCollector; ++j) {
                        const auto r =
                            missRecord(fx->shape, 1'000'000 + static_cast<uint64_t>(k * perCollector + j));
                        if (dbs[static_cast<size_t>(k)]->submit(r) == Catalogue::Submitted::Stored) ++stored;
                    }
                } catch (const CatalogueError&) {
                    failed = true;
                }
            });
        }
        const auto start = std::chrono::steady_clock::now();
        ready.arrive_and_wait();
        for (auto& t : threads) t.join();
        const auto end = std::chrono::steady_clock::now();
        seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        total = static_cast<double>(stored.load());
        restore(dbs[0]->connection(), fx->size);
        if (failed || stored != int64_t{kCollectors} * perCollector) {
            state.SkipWithError("a collector failed or a record was not stored");
            break;
        }
    }
    state.counters["submissions"] = total;
    state.counters["subs_per_sec"] = seconds > 0 ? total / seconds : 0;
}

// What our statements give, one line each: "<size>/<shape> <name>\t<value>\t…",
// for the comparison driver.
void printRows(const ServerFixture* fx) {
    auto db = connectTo(fx);
    const QueryFilter oneBrand{someBrand(fx->shape), std::nullopt, std::nullopt};
    const QueryFilter brandModel{someBrand(fx->shape), someModel(fx->shape, fx->size), std::nullopt};
    const QueryFilter found{std::nullopt, std::nullopt, findTextFor(fx)};
    auto line = [&](const char* name, const QStringList& values) {
        std::printf("%llu/%s %s\t%s\n", static_cast<unsigned long long>(fx->size), shapeName(fx->shape), name,
                    qPrintable(values.join(QLatin1Char('\t'))));
    };
    auto ids = [](const std::vector<StoredRecord>& rows) {
        QStringList out;
        for (const auto& r : rows) out << QString::number(r.id);
        return out;
    };
    auto counts = [](const std::vector<Catalogue::ValueCount>& c) {
        QStringList out;
        for (const auto& v : c) out << v.value + QLatin1Char('=') + QString::number(v.count);
        out.sort();  // the bare GROUP BY gives them in no order
        return out;
    };
    line("brands", db->brands());
    if (fx->shape == Shape::TenThousandBrands) return;
    line("models", db->models(someBrand(fx->shape)));
    line("count", {QString::number(db->totalCount())});
    line("all_page", ids(db->fetch({}, 0, kFirstPage)));
    line("last_page", ids(db->fetch({}, 0, kFirstPage, true)));
    line("brand_count", {QString::number(db->count(oneBrand))});
    line("brand_page", ids(db->fetch(oneBrand, 0, kFirstPage)));
    line("brand_model_count", {QString::number(db->count(brandModel))});
    line("brand_model_page", ids(db->fetch(brandModel, 0, kFirstPage)));
    line("find_count", {QString::number(db->count(found))});
    line("find_page", ids(db->fetch(found, 0, kFirstPage)));
    line("chart", counts(db->valueCounts({}, kResolutionField)));
    line("chart_brand", counts(db->valueCounts({}, 0)));
    line("contains", {QString::number(db->contains(hitRecord(fx->shape, fx->size))),
                      QString::number(db->contains(missRecord(fx->shape, 0)))});
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool rowsOnly = false;
    uint64_t misses = 0;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--server=", 9) == 0) {
            gServer = QByteArray(argv[i] + 9);
        } else if (std::strcmp(argv[i], "--rows") == 0) {
            rowsOnly = true;
        } else if (std::strncmp(argv[i], "--miss=", 7) == 0) {
            misses = std::strtoull(argv[i] + 7, nullptr, 10);
        } else {
            args.push_back(argv[i]);
        }
    }
    BenchArgs parsed;
    try {
        parsed = parseBenchArgs(static_cast<int>(args.size()), args.data());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_server: %s\n", e.what());
        return 2;
    }
    if (misses > 0) {
        // The records no master of the first shape holds, as the submissions here use
        // them, for the bare submissions: one a line, fields separated by tabs.
        for (uint64_t k = 0; k < misses; ++k) {
            const RawRecord r = generator(parsed.shapes.front()).record(missIndex(k));
            std::string line = r[0];
            for (size_t f = 1; f < r.size(); ++f) line.append("\t").append(r[f]);
            std::printf("%s\n", line.c_str());
        }
        return 0;
    }
    if (gServer.isEmpty()) gServer = qgetenv("GPS_BENCH_SERVER");
    if (gServer.isEmpty()) {
        std::fprintf(stderr, "bench_server: give --server=CONNINFO or set GPS_BENCH_SERVER\n");
        return 2;
    }
    gFixtureDir = fixtureDir(parsed.fixtures);
    try {
        for (uint64_t size : parsed.sizes) {
            for (Shape shape : parsed.shapes) gFixtures[{size, shape}] = ensureServerFixture(size, shape);
        }
    } catch (const CatalogueError& e) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(e.detail()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_server: %s\n", e.what());
        return 1;
    }

    if (rowsOnly) {
        for (auto& [key, fixture] : gFixtures) printRows(&fixture);
        return 0;
    }
    for (auto& [key, fixture] : gFixtures) {
        const ServerFixture* fx = &fixture;
        std::string n = "/";
        n.append(std::to_string(fx->size)).append("/").append(shapeName(fx->shape));
        auto add = [&](const std::string& name, auto&&... a) {
            return benchmark::RegisterBenchmark((name + n).c_str(), a...);
        };
        add("startup", startup, fx)->Unit(benchmark::kMillisecond);
        add("brands", brands, fx)->Unit(benchmark::kMillisecond);
        if (fx->shape == Shape::TenThousandBrands) continue;
        const QueryFilter oneBrand{someBrand(fx->shape), std::nullopt, std::nullopt};
        const QueryFilter brandModel{someBrand(fx->shape), someModel(fx->shape, fx->size), std::nullopt};
        add("models", models, fx)->Unit(benchmark::kMicrosecond);
        // Under "全部" the filtered count is the total, so one count serves both.
        add("all_display", display, fx, QueryFilter{}, false)->Unit(benchmark::kMillisecond);
        add("last_page", lastPage, fx)->Unit(benchmark::kMicrosecond);
        add("after_update", afterWrite, fx, false)->Unit(benchmark::kMillisecond);
        add("after_delete", afterWrite, fx, true)->Unit(benchmark::kMillisecond);
        add("brand_display", display, fx, oneBrand, true)->Unit(benchmark::kMillisecond);
        add("brand_model_display", display, fx, brandModel, true)->Unit(benchmark::kMillisecond);
        add("count", count, fx)->Unit(benchmark::kMillisecond);
        add("contains_hit", contains, fx, true)->Unit(benchmark::kMicrosecond);
        add("contains_miss", contains, fx, false)->Unit(benchmark::kMicrosecond);
        add("submit", submission, fx, false)->Unit(benchmark::kMicrosecond);
        add("submission", submission, fx, true)->Unit(benchmark::kMillisecond);
        add("find", findDisplay, fx, findTextFor(fx))->Unit(benchmark::kMillisecond);
        add("chart", chartCounts, fx, QueryFilter{}, kResolutionField)->Unit(benchmark::kMillisecond);
        add("chart_brand", chartCounts, fx, QueryFilter{}, 0)->Unit(benchmark::kMillisecond);
        add("export_csv", exportCsv, fx)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        add("import", importCollected, fx, true)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        add("import_no_history", importCollected, fx, false)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        const int perCollector = static_cast<int>(std::clamp<uint64_t>(fx->size / 500, 20, 1000));
        add("collectors8", collectors, fx, perCollector)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    int rc = static_cast<int>(parsed.rest.size());
    benchmark::Initialize(&rc, parsed.rest.data());
    if (benchmark::ReportUnrecognizedArguments(rc, parsed.rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
