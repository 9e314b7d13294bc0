// 增加 of a spreadsheet: a CSV and an xlsx of N records (written by 导出 CSV… and
// 导出 Excel…) into an empty master and into a master of N other records, through
// the code the window runs, each named "<work>/<csv|xlsx>/<N>/into/<master size>":
//   sheet_import       importFile() on this thread
//   sheet_import_job   the import job, on its own thread and connections, until the
//                      loop sees it finished, as the window runs it
//   sheet_grid_import  the query window: the click on 增加, the file chosen, until the
//                      result box
// Each on a fresh copy of the master, timed by hand. Every one also reports the
// process's resident size idle before the import (rss_idle_MiB) and its highest
// during it (rss_peak_MiB, the kernel's high-water mark reset just before), and
// their difference (rss_growth_MiB). Run each in a process of its own for the
// memory figures: memory a previous import freed to the allocator would hide growth.
// Extra flags before Google Benchmark's own: --fixtures=DIR, --sizes=1000000,...,
// --shapes=1m-pairs (the records' shape; default 1m-pairs).

#include "catalogue_file.h"
#include "catalogue_generator.h"
#include "answering_dialogs.h"
#include "dialogs.h"
#include "import_job.h"
#include "main_window.h"
#include "record_import.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace gps;
using namespace gps::bench;

namespace {

using Clock = std::chrono::steady_clock;

QString gFixtureDir;

struct Fixture {
    uint64_t size = 0;        // records in the sheet
    uint64_t masterSize = 0;  // records in the master it goes into
    QString master;           // the master's file
    SheetFixtures sheet;
};
std::vector<Fixture> gFixtures;

double statusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = field;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
    }
    return 0;
}

// The kernel's high-water mark of the resident size, reset to the present size;
// false when this system cannot reset it.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return !clear.fail();
}

// Resident size now and at its highest since resetPeak().
struct Memory {
    double idle = 0;
    double peak = 0;
    bool start() {
        idle = statusMiB("VmRSS:");
        return resetPeak();
    }
    void stop() { peak = statusMiB("VmHWM:"); }
    void report(benchmark::State& state) const {
        state.counters["rss_idle_MiB"] = idle;
        state.counters["rss_peak_MiB"] = peak;
        state.counters["rss_growth_MiB"] = peak - idle;
    }
};

const QString& fileOf(const Fixture* fx, ExportFormat format) {
    return format == ExportFormat::Csv ? fx->sheet.csv : fx->sheet.xlsx;
}

QString workCopy(const QString& from, const char* name) {
    const QString dir = gFixtureDir + QStringLiteral("/work");
    QDir().mkpath(dir);
    const QString to = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".dat");
    copyFile(from, to);
    return to;
}

std::string failure(const ImportOutcome& out) {
    return "import ended with status " + std::to_string(static_cast<int>(out.status)) + " " +
           (out.error ? out.error->detail().toStdString() : std::string());
}

// importFile() as the window's job calls it, on this thread; the steps' times as
// counters.
void sheetImport(benchmark::State& state, const Fixture* fx, ExportFormat format) {
    const QString& file = fileOf(fx, format);
    int64_t taken = 0;
    Memory memory;
    for (auto _ : state) {
        const QString path = workCopy(fx->master, "sheet-import");
        auto db = CatalogueFile::openExisting(path, benchKey());
        std::array<Clock::time_point, 5> stepStarts{};
        ImportProgress progress;
        progress.step = [&](ImportStep step, int64_t, int64_t) {
            auto& at = stepStarts[static_cast<size_t>(step)];
            if (at == Clock::time_point{}) at = Clock::now();
        };
        if (!memory.start()) {
            state.SkipWithError("cannot reset the resident high-water mark");
            break;
        }
        const auto start = Clock::now();
        const ImportOutcome out = importFile(*db, file, benchKey(), progress);
        const auto end = Clock::now();
        memory.stop();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        static const char* const kStepNames[] = {"opening_ms", "reading_ms", "comparing_ms", "storing_ms",
                                                 "saving_ms"};
        for (size_t k = 0; k < stepStarts.size(); ++k) {
            if (stepStarts[k] == Clock::time_point{}) continue;
            auto next = end;
            for (size_t n = k + 1; n < stepStarts.size(); ++n) {
                if (stepStarts[n] != Clock::time_point{}) {
                    next = stepStarts[n];
                    break;
                }
            }
            state.counters[kStepNames[k]] =
                std::chrono::duration<double, std::milli>(next - stepStarts[k]).count();
        }
        taken = out.count;
        if (out.status != ImportOutcome::Status::Imported) {
            state.SkipWithError(failure(out).c_str());
            break;
        }
    }
    state.counters["taken"] = static_cast<double>(taken);
    memory.report(state);
}

// The import job as the window starts it: its own thread and connections, progress
// as queued signals, until this thread's loop sees it finished.
void sheetImportJob(benchmark::State& state, const Fixture* fx, ExportFormat format) {
    const QString& file = fileOf(fx, format);
    int64_t taken = 0;
    int signals = 0;
    Memory memory;
    for (auto _ : state) {
        const QString path = workCopy(fx->master, "sheet-import-job");
        auto master = CatalogueFile::openExisting(path, benchKey());
        signals = 0;
        if (!memory.start()) {
            state.SkipWithError("cannot reset the resident high-water mark");
            break;
        }
        const auto start = Clock::now();
        ImportJob job(*master, file, benchKey());
        QObject::connect(&job, &ImportJob::progressed, [&](int) { ++signals; });
        QEventLoop loop;
        QObject::connect(&job, &ImportJob::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        const auto end = Clock::now();
        memory.stop();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        taken = job.outcome().count;
        if (job.outcome().status != ImportOutcome::Status::Imported) {
            state.SkipWithError(failure(job.outcome()).c_str());
            break;
        }
    }
    state.counters["taken"] = static_cast<double>(taken);
    state.counters["progress_signals"] = signals;
    memory.report(state);
}

// The query window on a program folder holding a copy of the master: from the
// click on 增加 to the result box. Idle is the shown window with its lists read.
void sheetThroughWindow(benchmark::State& state, const Fixture* fx, ExportFormat format) {
    Memory memory;
    for (auto _ : state) {
        QTemporaryDir dir(gFixtureDir + QStringLiteral("/work/program-XXXXXX"));
        copyFile(fx->master, databasePathIn(dir.path()));
        AnsweringDialogs dialogs;
        dialogs.openPath = fileOf(fx, format);
        AppContext ctx;
        ctx.programFolder = dir.path();
        ctx.password = benchKey();
        ctx.dialogs = &dialogs;
        ctx.endProgram = [] {};
        query::MainWindow window(ctx);
        window.start();
        window.show();
        QCoreApplication::processEvents();
        auto* add = window.findChild<QPushButton*>(QStringLiteral("Command5"));
        if (!dialogs.texts.isEmpty() || !add) {
            state.SkipWithError(
                ("the window did not start: " + dialogs.texts.join(' ').toStdString()).c_str());
            break;
        }
        if (!memory.start()) {
            state.SkipWithError("cannot reset the resident high-water mark");
            break;
        }
        const auto clicked = Clock::now();
        add->click();
        QCoreApplication::processEvents();
        memory.stop();
        const QString expected = QStringLiteral("成功导入");
        if (dialogs.texts.size() != 1 || !dialogs.texts.front().startsWith(expected)) {
            state.SkipWithError(("增加 ended with: " + dialogs.texts.join(' ').toStdString()).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(dialogs.shownAt - clicked).count());
        state.counters["taken"] = dialogs.texts.front()
                                      .mid(expected.size())
                                      .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                      .value(0)
                                      .toDouble();
    }
    memory.report(state);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchArgs args = parseBenchArgs(argc, argv);
    // The sheets' shape unless asked: 300 brands, nearly every record a model of its own.
    bool shapesGiven = false;
    for (int i = 1; i < argc; ++i) shapesGiven = shapesGiven || std::strncmp(argv[i], "--shapes=", 9) == 0;
    const Shape shape = shapesGiven ? args.shapes.front() : Shape::MillionPairs;
    bool sizesGiven = false;
    for (int i = 1; i < argc; ++i) sizesGiven = sizesGiven || std::strncmp(argv[i], "--sizes=", 8) == 0;
    if (!sizesGiven) args.sizes = {1000000};
    gFixtureDir = fixtureDir(args.fixtures);
    QDir().mkpath(gFixtureDir + QStringLiteral("/work"));
    const QString empty = ensureEmptyMaster(gFixtureDir);
    for (uint64_t size : args.sizes) {
        const QString full = ensureFixtures(gFixtureDir, size, shape).master;
        // The same sheet goes into both masters: its records are drawn against the
        // full one, so some of them are already there.
        const SheetFixtures sheet = ensureSheetFixtures(gFixtureDir, size, size, shape);
        gFixtures.push_back(Fixture{size, 0, empty, sheet});
        gFixtures.push_back(Fixture{size, size, full, sheet});
    }
    for (const Fixture& fixture : gFixtures) {
        const Fixture* fx = &fixture;
        for (const auto& [kind, format] :
             {std::pair{"csv", ExportFormat::Csv}, std::pair{"xlsx", ExportFormat::Xlsx}}) {
            const std::string n = std::string("/") + kind + "/" + std::to_string(fx->size) + "/into/" +
                                  std::to_string(fx->masterSize);
            auto add = [&](const char* name, auto&&... a) {
                return benchmark::RegisterBenchmark((name + n).c_str(), a...)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            };
            add("sheet_import", sheetImport, fx, format);
            add("sheet_import_job", sheetImportJob, fx, format);
            add("sheet_grid_import", sheetThroughWindow, fx, format);
        }
    }
    int rc = static_cast<int>(args.rest.size());
    benchmark::Initialize(&rc, args.rest.data());
    if (benchmark::ReportUnrecognizedArguments(rc, args.rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
