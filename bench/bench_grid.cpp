// The query window on generated catalogues: start-up to a filled window, 查询 on
// "全部" to the grid's first screen painted, 确认修改 to the box and the grid painted
// again, 查找 to the find's grid painted, a jump to the last row, memory while scrolling the whole result, and memory
// while the "全部" display is exported; each named "<work>/<size>/<shape>". Counters:
// rows_read (rows the grid's model fetched), to_box_ms (确认修改 to the box) and RSS.
// Extra flags before Google Benchmark's own: --fixtures=DIR, --sizes=10000,100000,...,
// --shapes=one-pair,6000-pairs,1m-pairs,10000-brands (the last only for start-up), and
// --server=CONNINFO: the window on a database server instead, on the masters that
// bench_server loaded into schemas gps_bench_<size>_<shape> (start-up, 查询, 修改, 查找,
// the jump to the end and the export's memory).

#include "catalogue_generator.h"
#include "answering_dialogs.h"
#include "dialogs.h"
#include "catalogue_file.h"
#include "find_dialog.h"
#include "main_window.h"
#include "program_catalogue.h"
#include "query_result_model.h"
#include "record_editor.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

using namespace gps;
using namespace gps::bench;

namespace {

constexpr int kScreenRows = 40;

QString gFixtureDir;

// One master: its size, shape and files, or on a server its schema.
struct Fixture {
    uint64_t size = 0;
    Shape shape = Shape::Pairs6000;
    FixtureSet files;
    QByteArray conninfo;  // the server with the master's schema first on the search path
};
std::map<std::pair<uint64_t, Shape>, Fixture> gFixtures;

using Clock = std::chrono::steady_clock;

// Counts the paints of a widget, so a timing that should end on the painted grid
// can tell that the grid was painted.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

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

// Processor time of the calling thread.
double threadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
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

// A program folder holding a copy of the master (or nothing, for an empty start);
// for a master on a server, the program is pointed at it as a user points it.
struct ProgramFolder {
    QTemporaryDir dir{gFixtureDir + QStringLiteral("/work/program-XXXXXX")};
    explicit ProgramFolder(const Fixture* fx) {
        if (fx && !fx->conninfo.isEmpty()) {
            qputenv("GPSDATA_SERVER", fx->conninfo);
            return;
        }
        qunsetenv("GPSDATA_SERVER");
        if (fx) copyFile(fx->files.master, databasePathIn(dir.path()));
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

// A started, shown query window on a program folder holding a master, with the
// controls the benchmarks drive.
struct ShownWindow {
    ProgramFolder folder;
    query::MainWindow window{folder.context()};
    QPushButton* queryButton = nullptr;
    QTableView* grid = nullptr;
    explicit ShownWindow(const Fixture* fx) : folder(fx) {
        window.start();
        window.show();
        QCoreApplication::processEvents();
        queryButton = window.findChild<QPushButton*>(QStringLiteral("Command1"));
        grid = window.findChild<QTableView*>(QStringLiteral("MyGrid"));
    }
};

void startup(benchmark::State& state, const Fixture* fx) {
    ProgramFolder folder(fx);
    for (auto _ : state) {
        query::MainWindow window(folder.context());
        window.start();
        window.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.TotalCount);
    }
    state.counters["rss_MiB"] = residentMiB();
}

// The window's own path for 查询 on "全部": from the click, through the count and
// the model bound, until the events it leaves are handled and the grid's first
// screen has been painted.
void firstScreen(benchmark::State& state, const Fixture* fx) {
    ShownWindow w(fx);
    PaintCounter painted(w.grid->viewport());
    int64_t rows = 0;
    for (auto _ : state) {
        const int before = painted.paints;
        w.queryButton->click();
        QCoreApplication::processEvents();
        rows = w.window.resultModel()->rowsRead();
        if (painted.paints == before) {
            state.SkipWithError("the grid was not painted after 查询");
            break;
        }
    }
    state.counters["rows_read"] = static_cast<double>(rows);
}

// A command that opens a modal dialog of type D, answered as an operator does:
// `fill` sets the dialog up and gives the button clicked. Timed from that click
// until the events it leaves are handled.
struct ThroughDialog {
    bool shown = false;    // the dialog opened
    bool painted = false;  // the grid was painted meanwhile
    Clock::time_point clicked;
    Clock::duration took{};
};

template <typename D>
ThroughDialog throughDialog(const std::function<void()>& command, const PaintCounter& grid,
                            const std::function<QPushButton*(D*)>& fill) {
    ThroughDialog t;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog) return;
        t.shown = true;
        QPushButton* button = fill(dialog);
        t.clicked = Clock::now();
        button->click();
    });
    const int before = grid.paints;
    command();
    QCoreApplication::processEvents();
    t.took = Clock::now() - t.clicked;
    t.painted = grid.paints != before;
    if (!t.shown) {
        if (auto* open = QApplication::activeModalWidget()) open->close();
    }
    return t;
}

// 修改 of the first row of "全部" through FormX: from the click on 确认修改 (one list
// field changed, as an operator does), through the write and the box, until the
// grid shows the display again, painted. Only that span is timed; opening FormX is
// not.
void modifyAndRepaint(benchmark::State& state, const Fixture* fx) {
    ProgramFolder folder(fx);
    AnsweringDialogs dialogs;
    AppContext ctx = folder.context();
    ctx.dialogs = &dialogs;
    query::MainWindow window(ctx);
    window.start();
    window.show();
    QCoreApplication::processEvents();
    auto* queryButton = window.findChild<QPushButton*>(QStringLiteral("Command1"));
    auto* modifyButton = window.findChild<QPushButton*>(QStringLiteral("Command3"));
    auto* grid = window.findChild<QTableView*>(QStringLiteral("MyGrid"));
    PaintCounter painted(grid->viewport());
    queryButton->click();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        dialogs.texts.clear();
        const ThroughDialog t = throughDialog<query::RecordEditor>(
            [&] { modifyButton->click(); }, painted,
            [](query::RecordEditor* editor) {
                auto* memory = editor->findChild<QComboBox*>(QStringLiteral("Xtnc"));
                const QString next = memory->currentText() == QStringLiteral("64M") ? QStringLiteral("128M")
                                                                                    : QStringLiteral("64M");
                memory->setCurrentIndex(memory->findText(next, Qt::MatchExactly));
                return editor->findChild<QPushButton*>(QStringLiteral("Xgsj"));
            });
        if (!t.shown || dialogs.texts != QStringList{QStringLiteral("保存成功！")}) {
            if (auto* open = QApplication::activeModalWidget()) open->close();
            state.SkipWithError(("修改 ended with: " + dialogs.texts.join(' ').toStdString()).c_str());
            break;
        }
        if (!t.painted) {
            state.SkipWithError("the grid was not painted after 修改");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t.took).count());
        state.counters["to_box_ms"] =
            std::chrono::duration<double, std::milli>(dialogs.shownAt - t.clicked).count();
    }
}

// 查找… of part of a model's name, as an operator finds a device: from the click on
// 查找 in the find dialog, through the count and the first screen read while the
// window shows that it is busy, until the grid shows the find, painted. Between
// tries the window shows "全部" again (not timed), so each find is counted afresh.
void findAndRepaint(benchmark::State& state, const Fixture* fx) {
    ShownWindow w(fx);
    PaintCounter painted(w.grid->viewport());
    auto* findAction = w.window.findChild<QAction*>(QStringLiteral("FindDevices"));
    if (!findAction) {
        state.SkipWithError("the window has no 查找 action");
        return;
    }
    // The engine benchmark's find; where the catalogue is too small to hold its
    // model, the first model shown, so that the find finds something.
    QString text = someModel(fx->shape, fx->size).left(3).toLower();
    {
        const auto db = openProgramCatalogue(w.folder.dir.path(), benchKey());
        if (db->count({std::nullopt, std::nullopt, text}) == 0) {
            const std::vector<StoredRecord> first = db->fetch({}, 0, 1);
            if (first.empty()) {
                state.SkipWithError("the catalogue is empty");
                return;
            }
            text = first.front().fields[1].left(3).toLower();
        }
    }
    int64_t rows = 0;
    for (auto _ : state) {
        // Only the span from the click on 查找 counts (manual time).
        w.queryButton->click();
        QCoreApplication::processEvents();
        const ThroughDialog t = throughDialog<query::FindDialog>(
            [&] { findAction->trigger(); }, painted,
            [&](query::FindDialog* dialog) {
                dialog->findChild<QLineEdit*>(QStringLiteral("FindText"))->setText(text);
                return dialog->findChild<QPushButton*>(QStringLiteral("FindButton"));
            });
        rows = w.window.resultModel()->rowCount();
        if (!t.shown) {
            state.SkipWithError("查找 opened no find dialog");
            break;
        }
        if (!t.painted) {
            state.SkipWithError("the grid was not painted after 查找");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t.took).count());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void jumpToEnd(benchmark::State& state, const Fixture* fx) {
    ShownWindow w(fx);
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
void scrollMemory(benchmark::State& state, const Fixture* fx) {
    ShownWindow w(fx);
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
void exportMemory(benchmark::State& state, const Fixture* fx, const char* command) {
    ProgramFolder folder(fx);
    AnsweringDialogs dialogs;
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
        const QString expected = QStringLiteral("成功导出 %1 条数据！").arg(fx->size);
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

// 增加 of the collected file (a tenth of the master's size) through the window, on a
// fresh copy of the master each time: from the click, through the file choice, the
// import on its thread with PB moving, to the result box. Counters: to_painted_ms
// (the click until the lists are read again and the window painted after the box),
// pb_shown_ms (the click until PB shows), busy_ms (the time PB spent busy, with no
// position), still_ms (the longest time PB stood at one position without being
// busy, as the window's loop saw it every 5 ms), pb_paints (PB's paints) and
// window_cpu_ms (the window's own thread's processor time from the click to the end,
// the 5 ms checks included: what the window adds beside the import's thread).
void importThroughWindow(benchmark::State& state, const Fixture* fx) {
    for (auto _ : state) {
        ProgramFolder folder(fx);
        AnsweringDialogs dialogs;
        dialogs.openPath = fx->files.collected;
        AppContext ctx = folder.context();
        ctx.dialogs = &dialogs;
        query::MainWindow window(ctx);
        window.start();
        window.show();
        QCoreApplication::processEvents();
        auto* add = window.findChild<QPushButton*>(QStringLiteral("Command5"));
        auto* bar = window.findChild<QProgressBar*>(QStringLiteral("PB"));
        PaintCounter painted(bar);
        Clock::time_point clicked, shown, lastSeen, stillSince;
        double busy = 0, still = 0;
        int lastValue = -2;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            if (!bar->isVisible() || !dialogs.texts.isEmpty()) return;
            if (shown == Clock::time_point{}) shown = now;
            const int value = bar->maximum() == 0 ? -1 : bar->value();
            if (value == -1 && lastValue == -1)
                busy += std::chrono::duration<double, std::milli>(now - lastSeen).count();
            if (value != lastValue || value == -1) stillSince = now;
            still = std::max(still, std::chrono::duration<double, std::milli>(now - stillSince).count());
            lastValue = value;
            lastSeen = now;
        });
        watch.start();
        const double cpuBefore = threadCpuMs();
        clicked = Clock::now();
        add->click();
        QCoreApplication::processEvents();
        const auto end = Clock::now();
        const double windowCpu = threadCpuMs() - cpuBefore;
        watch.stop();
        if (dialogs.texts.size() != 1 || !dialogs.texts.front().startsWith(QStringLiteral("成功导入"))) {
            state.SkipWithError(("增加 ended with: " + dialogs.texts.join(' ').toStdString()).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(dialogs.shownAt - clicked).count());
        const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        state.counters["to_painted_ms"] = ms(end - clicked);
        state.counters["pb_shown_ms"] = shown == Clock::time_point{} ? -1 : ms(shown - clicked);
        state.counters["busy_ms"] = busy;
        state.counters["still_ms"] = still;
        state.counters["pb_paints"] = painted.paints;
        state.counters["window_cpu_ms"] = windowCpu;
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QByteArray server;
    std::vector<char*> own;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--server=", 9) == 0) {
            server = QByteArray(argv[i] + 9);
        } else {
            own.push_back(argv[i]);
        }
    }
    BenchArgs args = parseBenchArgs(static_cast<int>(own.size()), own.data());
    std::vector<char*>& rest = args.rest;
    gFixtureDir = fixtureDir(args.fixtures);
    QDir().mkpath(gFixtureDir + QStringLiteral("/work"));
    if (server.isEmpty())
        benchmark::RegisterBenchmark("startup/0", startup, nullptr)->Unit(benchmark::kMillisecond);
    for (uint64_t size : args.sizes) {
        for (Shape shape : args.shapes) {
            Fixture& fx = gFixtures[{size, shape}];
            fx.size = size;
            fx.shape = shape;
            if (server.isEmpty()) {
                fx.files = ensureFixtures(gFixtureDir, size, shape);
            } else {
                const QString schema = serverSchema(size, shape);
                fx.conninfo = onSchema(server, schema);
                try {
                    const ProgramFolder folder(&fx);
                    if (openProgramCatalogue(folder.dir.path(), benchKey())->totalCount() !=
                        static_cast<int64_t>(size))
                        throw std::runtime_error("not " + std::to_string(size) + " records");
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "bench_grid: schema %s is not a master bench_server loaded (%s)\n",
                                 qPrintable(schema), e.what());
                    return 2;
                }
            }
        }
    }
    for (auto& [key, fixture] : gFixtures) {
        const Fixture* fx = &fixture;
        std::string n = "/";
        n.append(std::to_string(fx->size)).append("/").append(shapeName(fx->shape));
        auto add = [&](const std::string& name, auto&&... a) {
            return benchmark::RegisterBenchmark((name + n).c_str(), a...);
        };
        // The window's start-up reads the brand list, the one work of the many brands.
        add("startup", startup, fx)->Unit(benchmark::kMillisecond);
        if (fx->shape == Shape::TenThousandBrands) continue;
        add("grid_first_screen", firstScreen, fx)->Unit(benchmark::kMillisecond);
        add("grid_modify", modifyAndRepaint, fx)->UseManualTime()->Unit(benchmark::kMillisecond);
        add("grid_find", findAndRepaint, fx)->UseManualTime()->Unit(benchmark::kMillisecond);
        add("grid_jump_to_end", jumpToEnd, fx)->Unit(benchmark::kMillisecond);
        if (!fx->conninfo.isEmpty()) {
            // The server's import has its own benchmark in bench_server.
            add("export_csv_memory", exportMemory, fx, "ExportCsv")
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            continue;
        }
        add("grid_scroll_memory", scrollMemory, fx)->Unit(benchmark::kMillisecond)->Iterations(1);
        add("export_csv_memory", exportMemory, fx, "ExportCsv")->Unit(benchmark::kMillisecond)->Iterations(1);
        add("export_xlsx_memory", exportMemory, fx, "ExportXlsx")
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        add("grid_import", importThroughWindow, fx)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
