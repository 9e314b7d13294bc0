// The query window on generated catalogues: start-up to a filled window, the first
// screen of a "全部" query, a jump to the last row, memory while scrolling the whole
// result, and memory while the "全部" display is exported. Counters: rows_read (rows
// the grid's model fetched) and RSS.
// Extra flags before Google Benchmark's own: --fixtures=DIR, --sizes=10000,100000,...

#include "catalogue_generator.h"
#include "dialogs.h"
#include "catalogue_file.h"
#include "main_window.h"
#include "query_result_model.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>

using namespace gps;
using namespace gps::bench;

namespace {

constexpr int kScreenRows = 40;

QString gFixtureDir;
std::map<uint64_t, FixtureSet> gFixtures;

// Boxes would stop a benchmark; none is expected, so any one is an error.
class NoDialogs : public Dialogs {
public:
    MessageAnswer message(QWidget*, const QString& text, MessageStyle) override {
        throw std::runtime_error("unexpected box: " + text.toStdString());
    }
    QString openFileName(QWidget*, const QString&) override { return {}; }
};
NoDialogs gDialogs;

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The highest resident size since the last resetPeak(), from the kernel's own
// high-water mark; false when it cannot be reset here.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return !clear.fail();
}

double highWaterMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Answers an export's save dialog with one path and keeps the boxes' texts.
class ExportDialogs : public Dialogs {
public:
    QString path;
    QStringList texts;
    MessageAnswer message(QWidget*, const QString& text, MessageStyle) override {
        texts << text;
        return MessageAnswer::Ok;
    }
    QString openFileName(QWidget*, const QString&) override { return {}; }
    QString saveFileName(QWidget*, const QString&, const QString&) override { return path; }
};

// A program folder holding a copy of the master (or nothing, for an empty start).
struct ProgramFolder {
    QTemporaryDir dir{gFixtureDir + QStringLiteral("/work/program-XXXXXX")};
    explicit ProgramFolder(uint64_t size) {
        if (size > 0) copyFile(gFixtures[size].master, databasePathIn(dir.path()));
    }
    AppContext context() const {
        AppContext ctx;
        ctx.programFolder = dir.path();
        ctx.password = benchKey();
        ctx.dialogs = &gDialogs;
        ctx.endProgram = [] {};
        return ctx;
    }
};

// A started, shown query window on a program folder of `size` records, with the
// controls the benchmarks drive.
struct ShownWindow {
    ProgramFolder folder;
    query::MainWindow window{folder.context()};
    QPushButton* queryButton = nullptr;
    QTableView* grid = nullptr;
    explicit ShownWindow(uint64_t size) : folder(size) {
        window.start();
        window.show();
        QCoreApplication::processEvents();
        queryButton = window.findChild<QPushButton*>(QStringLiteral("Command1"));
        grid = window.findChild<QTableView*>(QStringLiteral("MyGrid"));
    }
};

void startup(benchmark::State& state, uint64_t size) {
    ProgramFolder folder(size);
    for (auto _ : state) {
        query::MainWindow window(folder.context());
        window.start();
        window.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.TotalCount);
    }
    state.counters["rss_MiB"] = residentMiB();
}

// The window's own path for 查询 on "全部": counts, binds the model, paints the first
// screen.
void firstScreen(benchmark::State& state, uint64_t size) {
    ShownWindow w(size);
    int64_t rows = 0;
    for (auto _ : state) {
        w.queryButton->click();
        QCoreApplication::processEvents();
        rows = w.window.resultModel()->rowsRead();
    }
    state.counters["rows_read"] = static_cast<double>(rows);
}

void jumpToEnd(benchmark::State& state, uint64_t size) {
    ShownWindow w(size);
    int64_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.queryButton->click();
        QCoreApplication::processEvents();
        const int64_t before = w.window.resultModel()->rowsRead();
        state.ResumeTiming();
        w.grid->scrollToBottom();
        QCoreApplication::processEvents();
        read = w.window.resultModel()->rowsRead() - before;
    }
    state.counters["rows_read"] = static_cast<double>(read);
}

// Scrolls the whole "全部" result in screen-sized jumps and to random places; the
// model's cache must keep memory flat.
void scrollMemory(benchmark::State& state, uint64_t size) {
    ShownWindow w(size);
    const double baseline = residentMiB();
    query::MainWindow& window = w.window;
    QPushButton* queryButton = w.queryButton;
    QTableView* grid = w.grid;
    double highest = baseline;
    int64_t read = 0;
    Rng rng(7);
    for (auto _ : state) {
        queryButton->click();
        QCoreApplication::processEvents();
        const int rows = window.resultModel()->rowCount();
        const int step = std::max(1, rows / 2000);
        for (int r = 0; r < rows; r += step) {
            grid->scrollTo(window.resultModel()->index(r, 1), QAbstractItemView::PositionAtTop);
            QCoreApplication::processEvents();
            highest = std::max(highest, residentMiB());
        }
        for (int k = 0; k < 500; ++k) {
            grid->scrollTo(window.resultModel()->index(static_cast<int>(rng.below(rows)), 1));
            QCoreApplication::processEvents();
            highest = std::max(highest, residentMiB());
        }
        read = window.resultModel()->rowsRead();
    }
    state.counters["rows_read"] = static_cast<double>(read);
    state.counters["rss_start_MiB"] = baseline;
    state.counters["rss_growth_MiB"] = highest - baseline;
    state.counters["peak_rss_MiB"] = peakMiB();
}

// 导出 CSV… / 导出 Excel… of the "全部" display through the window, every column
// shown: the window's resident size at its highest during the export against the
// idle window showing the grid.
void exportMemory(benchmark::State& state, uint64_t size, const char* command) {
    ProgramFolder folder(size);
    ExportDialogs dialogs;
    AppContext ctx = folder.context();
    ctx.dialogs = &dialogs;
    query::MainWindow window(ctx);
    window.start();
    window.show();
    QCoreApplication::processEvents();
    window.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    QCoreApplication::processEvents();
    auto* action = window.findChild<QAction*>(QString::fromLatin1(command));
    const bool csv = std::strcmp(command, "ExportCsv") == 0;
    dialogs.path = folder.dir.path() + (csv ? QStringLiteral("/export.csv") : QStringLiteral("/export.xlsx"));
    double idle = 0, peak = 0;
    for (auto _ : state) {
        QFile::remove(dialogs.path);
        dialogs.texts.clear();
        QCoreApplication::processEvents();
        idle = residentMiB();
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the resident high-water mark");
            break;
        }
        action->trigger();
        peak = highWaterMiB();
        const QString expected = QStringLiteral("成功导出 %1 条数据！").arg(size);
        if (dialogs.texts != QStringList{expected}) {
            state.SkipWithError(("the export ended with: " + dialogs.texts.join(' ').toStdString()).c_str());
            break;
        }
    }
    QFile::remove(dialogs.path);
    state.counters["rss_idle_MiB"] = idle;
    state.counters["rss_peak_MiB"] = peak;
    state.counters["rss_growth_MiB"] = peak - idle;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchArgs args = parseBenchArgs(argc, argv);
    const std::vector<uint64_t>& sizes = args.sizes;
    std::vector<char*>& rest = args.rest;
    gFixtureDir = fixtureDir(args.fixtures);
    QDir().mkpath(gFixtureDir + QStringLiteral("/work"));
    benchmark::RegisterBenchmark("startup/0", startup, 0)->Unit(benchmark::kMillisecond);
    for (uint64_t size : sizes) {
        gFixtures[size] = ensureFixtures(gFixtureDir, size);
        std::string n = "/";
        n += std::to_string(size);
        benchmark::RegisterBenchmark(("startup" + n).c_str(), startup, size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("grid_first_screen" + n).c_str(), firstScreen, size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("grid_jump_to_end" + n).c_str(), jumpToEnd, size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("grid_scroll_memory" + n).c_str(), scrollMemory, size)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("export_csv_memory" + n).c_str(), exportMemory, size, "ExportCsv")
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("export_xlsx_memory" + n).c_str(), exportMemory, size, "ExportXlsx")
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
