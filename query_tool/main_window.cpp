#include "main_window.h"

#include "chart_dialog.h"
#include "dialogs.h"
#include "error_texts.h"
#include "export_job.h"
#include "find_dialog.h"
#include "history_dialog.h"
#include "import_job.h"
#include "program_catalogue.h"
#include "query_result_model.h"
#include "record_editor.h"
#include "window_kit.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <limits>

namespace gps::query {

namespace {

const QString kAll = QStringLiteral("全部");

// The result grid. Typing in it does not search it: the view's own search asks the
// model for every row in turn, and reading a million records on the window's thread
// froze the window for minutes. 查找… (Ctrl+F) finds devices.
class ResultGrid : public QTableView {
public:
    using QTableView::QTableView;
    void keyboardSearch(const QString&) override {}
};

// The status line: counts at its left, the release date at its right (twips).
constexpr int kCountsLeft = 480;
constexpr int kCountsWidth = 3375;
constexpr int kDateLeft = 8400;
constexpr int kProgressLeft = 3960;
constexpr int kProgressWidth = 4215;

// Grid widths in twips by grid column; column 0 is the fixed column and column 1
// the hidden 编号.
constexpr auto kColumnWidths = std::to_array<int>(
    {300, 0, 1000, 1000, 900, 900, 900, 900, 900, 900, 1400, 1400, 1200, 1200, 1300, 900, 1100, 1000});
static_assert(kColumnWidths.size() == kFieldCount + 2, "a grid column's width is missing");

struct ColumnBoxLayout {
    const char* name;
    int field;  // index into fieldNames()
    int left, top, width, height;
};

constexpr std::array<ColumnBoxLayout, 14> kBoxes = {{
    {"Check3", 2, 480, 360, 1095, 255},
    {"Check4", 3, 480, 720, 1095, 255},
    {"Check5", 4, 1860, 360, 1095, 255},
    {"Check6", 5, 1860, 720, 1095, 255},
    {"Check7", 6, 3180, 360, 1095, 255},
    {"Check8", 7, 3180, 720, 1095, 255},
    {"Check9", 8, 4500, 360, 1215, 255},
    {"Check10", 9, 4500, 720, 1215, 255},
    {"Check11", 10, 5820, 360, 1215, 255},
    {"Check12", 11, 5820, 720, 1215, 255},
    {"Check13", 12, 7140, 360, 1095, 255},
    {"Check14", 13, 7140, 720, 1095, 300},
    {"Check15", 14, 8460, 360, 1335, 255},
    {"Check16", 15, 8460, 720, 1335, 255},
}};

std::optional<QString> filterValue(const QString& text) {
    if (text.trimmed() == kAll) return std::nullopt;
    return text;
}

// While the window's work runs off its thread, input meant for the window is
// dropped rather than kept: no command starts on a catalogue in use, and no click
// acts later on a display that has changed under it.
class InputGuard : public QObject {
public:
    explicit InputGuard(QWidget* window) : window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Shortcut:  // to the window's actions: its dialogs are closed meanwhile
                return true;
            case QEvent::ShortcutOverride:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::InputMethod:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletMove:
            case QEvent::TabletRelease:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                return inWindow(watched);
            default:
                return false;
        }
    }

private:
    bool inWindow(QObject* target) const {
        if (auto* widget = qobject_cast<QWidget*>(target)) return widget->window() == window_;
        if (auto* window = qobject_cast<QWindow*>(target)) return window == window_->windowHandle();
        return false;
    }
    QWidget* window_;
};

}  // namespace

MainWindow::MainWindow(AppContext context, QWidget* parent) : QWidget(parent), ctx_(std::move(context)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Venlorm V2.0"));
    setFont(uiFont());
    makeFixedWindow(this, 10950, 7815);

    addTitle(this, QStringLiteral("V e n l o r m"), 2400, 240, 6375, 495);

    QGroupBox* choose = frame1_ = addFrame(this, "Frame1", QStringLiteral("设备选择"), 360, 840, 10215, 1455);
    QGroupBox* brandFrame = addFrame(choose, "Frame3", fieldNames()[0], 240, 240, 2535, 975);
    brandList_ = new QComboBox(brandFrame);
    brandList_->setObjectName(QStringLiteral("Sbpp"));
    placeTwips(brandList_, 240, 360, 2055, 300);
    QGroupBox* modelFrame = addFrame(choose, "Frame4", fieldNames()[1], 3000, 240, 2535, 975);
    modelList_ = new QComboBox(modelFrame);
    modelList_->setObjectName(QStringLiteral("Sbxh"));
    placeTwips(modelList_, 240, 360, 2055, 300);

    QPushButton* queryButton = addButton(choose, "Command1", QStringLiteral("查询"), 5760, 360, 975, 855);
    QPushButton* modifyButton = modifyButton_ =
        addButton(choose, "Command3", QStringLiteral("修改"), 6840, 360, 975, 375);
    QPushButton* deleteButton = deleteButton_ =
        addButton(choose, "Command4", QStringLiteral("删除"), 6840, 840, 975, 375);
    QPushButton* importButton = importButton_ =
        addButton(choose, "Command5", QStringLiteral("增加"), 7920, 360, 975, 375);
    QPushButton* clearButton = addButton(choose, "Command6", QStringLiteral("清除"), 7920, 840, 975, 375);
    QPushButton* exitButton = addButton(choose, "Command2", QStringLiteral("退出"), 9000, 360, 975, 855);

    QGroupBox* columns = frame5_ =
        addFrame(this, "Frame5", QStringLiteral("查询内容"), 360, 2400, 10215, 1215);
    for (size_t i = 0; i < kBoxes.size(); ++i) {
        const ColumnBoxLayout& b = kBoxes[i];
        auto* box = new QCheckBox(fieldNames()[b.field], columns);
        box->setObjectName(QString::fromLatin1(b.name));
        box->setProperty("Tag", fieldNames()[b.field]);
        box->setChecked(true);
        placeTwips(box, b.left, b.top, b.width, b.height);
        columnBoxes_[i] = box;
    }

    QGroupBox* results = frame2_ =
        addFrame(this, "Frame2", QStringLiteral("查询结果"), 360, 3720, 10215, 3495);
    placeholder_ = new QLineEdit(results);
    placeholder_->setObjectName(QStringLiteral("Text1"));
    placeholder_->setEnabled(false);
    placeholder_->hide();
    placeTwips(placeholder_, 180, 240, 375, 495);

    model_ = new QueryResultModel(this);
    grid_ = new ResultGrid(results);
    grid_->setObjectName(QStringLiteral("MyGrid"));
    grid_->setModel(model_);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows are chosen with click, Shift, Ctrl and 全选 for 复制.
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setWordWrap(false);
    grid_->setAlternatingRowColors(false);
    // The vertical header plays the grid's blank fixed column.
    QHeaderView* fixed = grid_->verticalHeader();
    fixed->setSectionResizeMode(QHeaderView::Fixed);
    fixed->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    fixed->setFixedWidth(twips(kColumnWidths[0]));
    grid_->horizontalHeader()->setHighlightSections(false);
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid_->hide();
    placeTwips(grid_, 120, 240, 9975, 3135);
    addGridCommands();

    counts_ = addLabel(this, "Label3", QStringLiteral("累计数据：0000条    当前数据：0000条"), kCountsLeft,
                       7320, kCountsWidth, 255);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("PB"));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->hide();
    placeTwips(progress_, kProgressLeft, 7320, kProgressWidth, 255);

    addLabel(this, "Label2", QStringLiteral("2011.09.20"), kDateLeft, 7320, 2295, 255);
    addBusyIndicator();

    connect(brandList_, &QComboBox::currentIndexChanged, this, &MainWindow::brandChosen);
    // Enter in either list runs 查询, as in a search form.
    brandList_->installEventFilter(this);
    modelList_->installEventFilter(this);
    // A double click on a row, or Enter on the grid, opens 修改 for that row.
    connect(grid_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) modify();
    });
    connect(queryButton, &QPushButton::clicked, this, &MainWindow::query);
    connect(clearButton, &QPushButton::clicked, this, &MainWindow::clearFilters);
    connect(modifyButton, &QPushButton::clicked, this, &MainWindow::modify);
    connect(deleteButton, &QPushButton::clicked, this, &MainWindow::remove);
    connect(importButton, &QPushButton::clicked, this, &MainWindow::import);
    connect(exitButton, &QPushButton::clicked, this, &MainWindow::exitProgram);
    applyWindowStyle(this);
}

MainWindow::~MainWindow() {
    // The model reads from the database until the grid goes.
    grid_->setModel(nullptr);
}

void MainWindow::start() {
    // What an export killed in the middle left behind.
    removeStaleExportFiles();
    {
        const QSignalBlocker block(brandList_);
        brandList_->addItem(kAll);
        modelList_->addItem(kAll);
    }
    QString why;
    if (openCatalogue(&why)) {
        applyRights();
        ReloadLists();
    } else {
        ctx_.dialogs->message(this, connectionErrorText(why), MessageStyle::Warning);
    }
}

bool MainWindow::openCatalogue(QString* why) {
    try {
        // The first open of a file an earlier build made can take a while.
        db_ = whileBusy(QStringLiteral("正在读取…"),
                        [&] { return openProgramCatalogue(ctx_.programFolder, ctx_.password); });
        return true;
    } catch (const CatalogueError& e) {
        // The file is left as it was; the caller's box says why it is unusable.
        db_.reset();
        *why = describe(e);
        return false;
    }
}

void MainWindow::ReloadLists() {
    found_.reset();
    QStringList brands;
    DisplayRead read;
    try {
        // The brands and the placeholder's total in one wait.
        whileBusy(QStringLiteral("正在读取…"), [&] {
            brands = db_->brands();
            read = readDisplay(QueryFilter{}, false, -1);
        });
    } catch (const CatalogueError& e) {
        showError(describe(e));
        return;
    }
    {
        const QSignalBlocker block(brandList_);
        brandList_->clear();
        brandList_->addItem(kAll);
        brandList_->addItems(brands);
    }
    showDisplay(QueryFilter{}, false, std::move(read));
    brandList_->setCurrentIndex(0);
    modelList_->setCurrentIndex(0);
    for (QCheckBox* box : columnBoxes_) box->setChecked(true);
}

void MainWindow::SetColumnWidths() {
    for (int c = 0; c <= kFieldCount; ++c) {
        const int w = kColumnWidths[static_cast<size_t>(c) + 1];
        grid_->setColumnHidden(c, w == 0);
        if (w > 0) grid_->setColumnWidth(c, twips(w));
    }
}

QueryFilter MainWindow::displayFilter() const {
    // A find stays the display until 查询 or 清除 shows another one.
    return found_ ? QueryFilter{std::nullopt, std::nullopt, found_}
                  : QueryFilter{filterValue(brandList_->currentText()),
                                filterValue(modelList_->currentText()), std::nullopt};
}

void MainWindow::ShowQuery(bool showGrid, int aroundRow) {
    const QueryFilter filter = displayFilter();
    DisplayRead read;
    try {
        read = whileBusy(found_ ? QStringLiteral("正在查找…") : QStringLiteral("正在读取…"),
                         [&] { return readDisplay(filter, showGrid, aroundRow); });
    } catch (const CatalogueError& e) {
        showError(describe(e));
        return;
    }
    showDisplay(filter, showGrid, std::move(read));
}

MainWindow::DisplayRead MainWindow::readDisplay(const QueryFilter& filter, bool showGrid, int aroundRow,
                                                std::optional<int64_t> knownCount) {
    DisplayRead read;
    // Behind the placeholder nothing is shown and nothing can be chosen, so no
    // rows are read.
    if (showGrid) {
        read.current = knownCount ? *knownCount : db_->count(filter);
        // The rows the grid shows first, and those 修改 and 删除 look through for
        // the record they keep current.
        constexpr int kPage = QueryResultModel::kPageRows;
        const int64_t first = aroundRow < 0 ? 0 : std::max<int64_t>(0, aroundRow - kPlaceSearchRows - kPage);
        const int64_t last = aroundRow < 0 ? 0 : aroundRow + kPlaceSearchRows + kPage;
        for (int64_t page = first / kPage; page <= last / kPage && page * kPage < read.current; ++page) {
            read.pages.emplace_back(page, QueryResultModel::readPage(*db_, filter, read.current, page));
        }
    }
    // 全部 shows every record: its count is the total, counted once, so the two
    // figures cannot disagree and a server counts a million rows once.
    const bool everything = showGrid && !filter.brand && !filter.model && !filter.found;
    read.total = everything ? read.current : db_->totalCount();
    return read;
}

void MainWindow::showDisplay(const QueryFilter& filter, bool showGrid, DisplayRead read) {
    SetColumnWidths();
    // A find shown as the display says so; '&' would be taken for a shortcut mark.
    frame2_->setTitle(
        found_
            ? QStringLiteral("查询结果（查找：%1）").arg(QString(*found_).replace(u'&', QStringLiteral("&&")))
            : QStringLiteral("查询结果"));
    CurrentCount = read.current;
    TotalCount = read.total;
    if (showGrid) {
        model_->setQuery(db_.get(), filter, CurrentCount, std::move(read.pages));
    } else {
        model_->clear();
    }
    if (CurrentCount > 0) {
        grid_->setCurrentIndex(model_->index(0, 1));
        for (QCheckBox* box : columnBoxes_) {
            if (box->isChecked()) continue;
            const QString tag = box->property("Tag").toString().trimmed();
            for (int c = 1; c <= kFieldCount; ++c) {
                if (model_->headerData(c, Qt::Horizontal).toString().trimmed() == tag) {
                    grid_->setColumnHidden(c, true);
                }
            }
        }
    }
    if (showGrid) {
        grid_->show();
        grid_->raise();
    } else {
        grid_->hide();
        placeholder_->setGeometry(grid_->geometry());
        placeholder_->show();
    }
    // A command that reconnected has read the login's rights again.
    applyRights();
    counts_->setText(QStringLiteral("累计数据：%1 条    当前数据：%2 条")
                         .arg(TotalCount)
                         .arg(showGrid ? CurrentCount : 0));
    // Counts of four digits and more do not fit the label's width: it grows to the
    // right as far as the release date rather than cut the figures off.
    const int needed = counts_->fontMetrics().horizontalAdvance(counts_->text()) + counts_->width() -
                       counts_->contentsRect().width();
    counts_->resize(std::clamp(needed, twips(kCountsWidth), twips(kDateLeft - kCountsLeft) - 4),
                    counts_->height());
}

void MainWindow::brandChosen() {
    const QString brand = brandList_->currentText();
    if (brand.trimmed() == kAll || !db_) return;
    QStringList models;
    try {
        // A brand of many models takes a moment to list in order.
        models = whileBusy(QStringLiteral("正在读取…"), [&] { return db_->models(brand); });
    } catch (const CatalogueError& e) {
        showError(describe(e));
        return;
    }
    modelList_->clear();
    modelList_->addItem(kAll);
    modelList_->setCurrentIndex(0);
    modelList_->addItems(models);
}

bool MainWindow::requireConnection() {
    // A click that reaches the window before the export's progress shows is
    // dropped, as while an import runs.
    if (exporting_ || busy_) return false;
    if (db_) return true;
    // A start that failed (the file locked for a moment, the server down) is
    // tried again by the next command instead of failing until a restart.
    QString why;
    if (!openCatalogue(&why)) {
        ctx_.dialogs->message(this, connectionErrorText(why), MessageStyle::Warning);
        return false;
    }
    applyRights();
    ReloadLists();
    return true;
}

void MainWindow::query() {
    if (!requireConnection()) return;
    found_.reset();
    ShowQuery(true);
}

void MainWindow::clearFilters() {
    if (requireConnection()) ReloadLists();
}

void MainWindow::setImporting(bool importing) {
    importing_ = importing;
    model_->setReadsPaused(importing);
    for (QGroupBox* frame : {frame1_, frame5_, frame2_}) frame->setEnabled(!importing);
    updateGridCommands();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing in the middle would cut the import or export off unseen: it is
    // refused until the work has ended (an export has its 取消); so is a close
    // while the catalogue is read or written off the window's thread.
    if (importing_ || exporting_ || busy_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::exitProgram() {
    if (importing_ || exporting_ || busy_) return;
    close();
    if (ctx_.endProgram) ctx_.endProgram();
}

void MainWindow::showError(const QString& description) {
    ctx_.dialogs->message(this, errorBoxText(description), MessageStyle::Critical);
}

int64_t MainWindow::currentRecordId() const {
    if (grid_->isHidden()) return 0;
    const QModelIndex current = grid_->currentIndex();
    if (!current.isValid()) return 0;
    return model_->recordId(current.row());
}

void MainWindow::modify() {
    if (!rights_.edit || !requireConnection()) return;
    const int64_t id = currentRecordId();
    const QString noData = QStringLiteral("没有提取到有效数据！");
    if (id <= 0) {
        ctx_.dialogs->message(this, noData, MessageStyle::Warning);
        return;
    }
    selectCurrentRowOnly();
    const GridPlace place = gridPlace();
    try {
        const auto stored = db_->record(id);
        if (!stored) {
            ctx_.dialogs->message(this, noData, MessageStyle::Warning);
            return;
        }
        RecordEditor editor(ctx_.dialogs, this);
        editor.load(stored->fields);
        editor.exec();
        if (!editor.mOk) return;
        const DeviceRecord edited = editor.read();
        // The write may wait for another program's lock.
        if (whileBusy(QStringLiteral("正在读取…"), [&] { return db_->update(id, stored->fields, edited); }) ==
            Catalogue::Updated::Changed) {
            // Another desk changed or deleted the record while FormX showed it:
            // theirs stays, and the grid shows what is stored now.
            showError(QStringLiteral("该记录已被修改或删除，请重新查询！"));
            ShowQuery(true, place.row);
            restorePlace(place, id);
            return;
        }
    } catch (const CatalogueError& e) {
        showFailure(e);
        return;
    }
    ctx_.dialogs->message(this, QStringLiteral("保存成功！"), MessageStyle::Information);
    ShowQuery(true, place.row);
    // The edited record stays current where it was, or where its new brand or model
    // puts it.
    restorePlace(place, id);
}

void MainWindow::remove() {
    if (!rights_.edit || !requireConnection()) return;
    const int64_t id = currentRecordId();
    if (id <= 0) return;
    selectCurrentRowOnly();
    if (ctx_.dialogs->message(this, QStringLiteral("确定删除当前所选数据吗？"), MessageStyle::Question) !=
        MessageAnswer::Yes) {
        return;
    }
    // The record after it takes its place; after the last row, the one before.
    const GridPlace place = gridPlace();
    const int rows = model_->rowCount();
    const int64_t next =
        place.row + 1 < rows ? model_->recordId(place.row + 1) : model_->recordId(place.row - 1);
    try {
        // The write may wait for another program's lock.
        whileBusy(QStringLiteral("正在读取…"), [&] { db_->remove(id); });
    } catch (const CatalogueError& e) {
        showFailure(e);
        return;
    }
    ctx_.dialogs->message(this, QStringLiteral("删除成功！"), MessageStyle::Information);
    ShowQuery(true, place.row);
    restorePlace(place, next);
}

MainWindow::GridPlace MainWindow::gridPlace() const {
    GridPlace place;
    const QModelIndex current = grid_->currentIndex();
    if (!current.isValid()) return place;
    place.row = current.row();
    place.column = current.column();
    const int rowHeight = std::max(1, grid_->verticalHeader()->defaultSectionSize());
    const int shown = std::max(1, grid_->viewport()->height() / rowHeight);
    const int top = grid_->rowAt(0);
    // A current row scrolled out of view comes back into it.
    place.above = top < 0 ? 0 : std::clamp(place.row - top, 0, shown - 1);
    place.horizontal = grid_->horizontalScrollBar()->value();
    return place;
}

void MainWindow::restorePlace(const GridPlace& place, int64_t id) {
    const int rows = model_->rowCount();
    if (place.row < 0 || rows == 0 || grid_->isHidden()) return;
    // Rows are read a page at a time: the record is looked for near its old row
    // only, never through the whole display. A record whose new brand or model puts
    // it further away, or that is gone, leaves the old row position current.
    int found = -1;
    for (int d = 0; d <= kPlaceSearchRows && found < 0 && id > 0; ++d) {
        for (const int r : {place.row - d, place.row + d}) {
            if (r >= 0 && r < rows && model_->recordId(r) == id) {
                found = r;
                break;
            }
        }
        if (place.row - d < 0 && place.row + d >= rows) break;
    }
    if (found < 0) found = std::min(place.row, rows - 1);
    // The view's scroll range follows the new row count before it is scrolled.
    grid_->doItemsLayout();
    const int column = grid_->isColumnHidden(place.column) || place.column < 0 ? 1 : place.column;
    grid_->setCurrentIndex(model_->index(found, column));
    const int top = std::max(0, found - place.above);
    QScrollBar* bar = grid_->verticalScrollBar();
    bar->setValue(grid_->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                      ? top
                      : grid_->verticalHeader()->sectionPosition(top));
    grid_->horizontalScrollBar()->setValue(place.horizontal);
}

void MainWindow::import() {
    if (!rights_.edit || !requireConnection()) return;
    // Collected files and spreadsheets; which one a file is, its content tells.
    const QString chosen = ctx_.dialogs->openFileName(
        this, QStringLiteral("采集文件 (*.dat);;表格 (*.csv *.xlsx);;所有文件 (*)"));
    if (chosen.isEmpty()) return;  // cancelled
    ImportFile = chosen;

    // The import runs on its own thread and connections. Meanwhile the window
    // paints but takes no command and reads nothing from the master, so no paint
    // waits on the import's lock; the result box comes after it has ended.
    setImporting(true);
    // PB shows from the dialog's close to the result box that work goes on: busy
    // (moving without a position) while the files open, the lock is waited for and
    // the import saves, the import's position in every step between.
    placeProgress();
    progress_->setRange(0, 0);
    progress_->show();
    ImportJob job(*db_, ImportFile, ctx_.password);
    connect(&job, &ImportJob::progressed, this, [this](int percent) {
        if (percent < 0) {
            progress_->setRange(0, 0);
        } else {
            progress_->setRange(0, 100);
            progress_->setValue(percent);
        }
    });
    QEventLoop untilDone;
    connect(&job, &ImportJob::finished, &untilDone, &QEventLoop::quit);
    job.start();
    untilDone.exec();
    setImporting(false);
    const ImportOutcome& out = job.outcome();
    // Behind the box, the work stands done; a failure keeps where it stopped. PB
    // goes with the box: a failure stores nothing, so nothing is left to show.
    using S = ImportOutcome::Status;
    if (progress_->maximum() == 0) progress_->setRange(0, 100);
    if (out.status != S::Failed) progress_->setValue(100);
    struct HideProgress {
        QProgressBar* bar;
        ~HideProgress() { bar->hide(); }
    } hideProgress{progress_};

    switch (out.status) {
        case S::InvalidFile:
            ImportFile.clear();
            showError(QStringLiteral("无效文件"));
            return;
        case S::NotOpen:
            ctx_.dialogs->message(this, QStringLiteral("连接所选数据库错误！"), MessageStyle::Warning);
            return;
        case S::Failed: {
            // A file of the wrong shape (its table or its first row) was refused
            // before any record was read; any later failure undid the whole
            // import, and the box says so.
            using K = CatalogueError::Kind;
            if (out.error && out.error->kind() == K::ServerNoPermission) {
                showFailure(*out.error);
                return;
            }
            const bool refused =
                out.error &&
                (out.error->kind() == K::NotACatalogue || out.error->kind() == K::NotASpreadsheet ||
                 out.error->kind() == K::UnknownColumn || out.error->kind() == K::DoubledColumn ||
                 out.error->kind() == K::MissingColumn);
            QString text = out.error ? describe(*out.error, ErrorSubject::ChosenFile) : QString();
            if (!refused) text += QStringLiteral("，未导入任何数据");
            showError(text);
            return;
        }
        case S::Empty:
            ctx_.dialogs->message(this, QStringLiteral("没有提取到有效数据！"), MessageStyle::Warning);
            return;
        case S::NothingNew:
            ctx_.dialogs->message(this, QStringLiteral("没有需要导入的数据！"), MessageStyle::Warning);
            break;
        case S::Imported:
            ctx_.dialogs->message(this, QStringLiteral("成功导入 %1 条有效数据！").arg(out.count),
                                  MessageStyle::Information);
            ReloadLists();
            break;
    }
}

void MainWindow::addBusyIndicator() {
    // Over the grid's middle: where the user looks for the result.
    busyBox_ = new QFrame(this);
    busyBox_->setObjectName(QStringLiteral("BusyIndicator"));
    busyBox_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    busyBox_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(busyBox_);
    busyText_ = new QLabel(busyBox_);
    busyText_->setObjectName(QStringLiteral("BusyText"));
    busyText_->setAlignment(Qt::AlignCenter);
    auto* bar = new QProgressBar(busyBox_);
    bar->setRange(0, 0);  // moving without a position
    bar->setTextVisible(false);
    layout->addWidget(busyText_);
    layout->addWidget(bar);
    placeTwips(busyBox_, 3675, 4830, 3600, 900);
    busyBox_->hide();
    // Work done sooner shows nothing, so quick commands do not flicker.
    busyDelay_ = new QTimer(this);
    busyDelay_->setSingleShot(true);
    busyDelay_->setInterval(kBusyDelayMs);
    connect(busyDelay_, &QTimer::timeout, this, &MainWindow::showBusy);
}

void MainWindow::showBusy() {
    if (!busy_ || busyBox_->isVisible()) return;
    busyBox_->raise();
    busyBox_->show();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void MainWindow::runBusy(const QString& text, const std::function<void()>& work) {
    // Before the window shows there is nothing to paint or to click.
    if (!isVisible()) {
        work();
        return;
    }
    // The catalogue's connection serves one thread at a time: no second work, and
    // no row read for a paint, while this one runs.
    Q_ASSERT(!busy_);
    busy_ = true;
    model_->setReadsPaused(true);
    InputGuard guard(this);
    QCoreApplication::instance()->installEventFilter(&guard);
    busyText_->setText(text);
    busyDelay_->start();
    std::exception_ptr failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop untilDone;
    connect(worker.get(), &QThread::finished, &untilDone, &QEventLoop::quit);
    worker->start();
    untilDone.exec();
    // A loop ended early (the program quitting) still waits for the work.
    worker->wait();
    busyDelay_->stop();
    if (busyBox_->isVisible()) {
        busyBox_->hide();
        QGuiApplication::restoreOverrideCursor();
    }
    QCoreApplication::instance()->removeEventFilter(&guard);
    busy_ = false;
    model_->setReadsPaused(importing_);
    if (failure) std::rethrow_exception(failure);
}

void MainWindow::placeProgress() {
    // The counts grow to the right with their figures; PB starts after them, and
    // where they leave it too little room it takes the release date's place too.
    const int minimum = twips(1500);
    const int left = std::max(twips(kProgressLeft), counts_->geometry().right() + 1 + twips(120));
    int right = twips(kProgressLeft + kProgressWidth);
    if (right - left < minimum) right = std::max(left + minimum, width() - twips(120));
    progress_->setGeometry(left, progress_->y(), right - left, progress_->height());
    progress_->raise();
}

void MainWindow::addGridCommands() {
    auto add = [this](const QString& text, const QKeySequence& keys, auto slot) {
        auto* action = new QAction(text, grid_);
        action->setShortcut(keys);
        // The keys work while the grid has the focus, and only then.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        grid_->addAction(action);
        return action;
    };
    copyAction_ = add(QStringLiteral("复制"), QKeySequence::Copy, &MainWindow::copySelection);
    selectAllAction_ = add(QStringLiteral("全选"), QKeySequence::SelectAll, [this] { grid_->selectAll(); });
    exportXlsxAction_ =
        add(QStringLiteral("导出 Excel…"), QKeySequence(), [this] { exportDisplay(ExportFormat::Xlsx); });
    exportCsvAction_ =
        add(QStringLiteral("导出 CSV…"), QKeySequence(), [this] { exportDisplay(ExportFormat::Csv); });
    copyAction_->setObjectName(QStringLiteral("CopyRows"));
    selectAllAction_->setObjectName(QStringLiteral("SelectAllRows"));
    exportXlsxAction_->setObjectName(QStringLiteral("ExportXlsx"));
    exportCsvAction_->setObjectName(QStringLiteral("ExportCsv"));

    gridMenu_ = new QMenu(grid_);
    gridMenu_->setObjectName(QStringLiteral("GridMenu"));
    gridMenu_->setFont(uiFont());  // a popup takes no font from the window
    gridMenu_->addAction(copyAction_);
    gridMenu_->addAction(selectAllAction_);
    gridMenu_->addSeparator();
    gridMenu_->addAction(exportXlsxAction_);
    gridMenu_->addAction(exportCsvAction_);
    addFindAndChart();
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { gridMenu_->popup(grid_->viewport()->mapToGlobal(at)); });
    // The view's own copy (the current cell alone) and select-all must not stand in
    // for the commands while they are disabled.
    grid_->installEventFilter(this);
    updateGridCommands();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                       (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (watched == grid_) {
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) return true;
        if (enter) {
            modify();
            return true;
        }
    }
    if (enter && (watched == brandList_ || watched == modelList_)) {
        query();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::updateGridCommands() {
    // Nothing to act on behind the placeholder; an import holds the master and an
    // export runs one at a time.
    const bool on = db_ && !grid_->isHidden() && !importing_ && !exporting_;
    for (QAction* a : {copyAction_, selectAllAction_, exportXlsxAction_, exportCsvAction_, chartAction_}) {
        if (a) a->setEnabled(on);
    }
    if (findAction_) findAction_->setEnabled(db_ && !importing_ && !exporting_);
    // A record's history needs a record; the deleted ones need none.
    if (historyAction_) historyAction_->setEnabled(on && rights_.restore);
    if (deletedAction_) deletedAction_->setEnabled(db_ && !importing_ && !exporting_ && rights_.restore);
}

void MainWindow::applyRights() {
    // Without a catalogue every command stays on: a click tries to connect again.
    rights_ = db_ ? db_->rights() : Catalogue::Rights{};
    for (QPushButton* b : {modifyButton_, deleteButton_, importButton_}) b->setEnabled(rights_.edit);
    updateGridCommands();
}

void MainWindow::showFailure(const CatalogueError& e) {
    if (e.kind() == CatalogueError::Kind::ServerNoPermission) {
        // The rights changed since they were read: the box, then the commands as
        // they stand now.
        ctx_.dialogs->message(this, refusedText(), MessageStyle::Critical);
        try {
            db_->refreshRights();
        } catch (const CatalogueError&) {
        }
        applyRights();
        return;
    }
    showError(describe(e));
}

void MainWindow::showHistory() {
    if (!historyAction_->isEnabled() || !requireConnection()) return;
    const int64_t id = currentRecordId();
    if (id <= 0) {
        ctx_.dialogs->message(this, QStringLiteral("没有提取到有效数据！"), MessageStyle::Warning);
        return;
    }
    selectCurrentRowOnly();
    std::vector<HistoryEntry> entries;
    try {
        entries = whileBusy(QStringLiteral("正在读取…"), [&] { return db_->history(id); });
    } catch (const CatalogueError& e) {
        showFailure(e);
        return;
    }
    HistoryDialog dialog(HistoryDialog::Kind::Versions, std::move(entries), false, this);
    if (dialog.exec() != QDialog::Accepted) return;
    if (const std::optional<HistoryEntry> chosen = dialog.chosen()) restore(id, *chosen);
}

void MainWindow::showDeleted() {
    if (!deletedAction_->isEnabled() || !requireConnection()) return;
    std::vector<HistoryEntry> entries;
    try {
        // One more than shown tells whether there are more.
        entries =
            whileBusy(QStringLiteral("正在读取…"), [&] { return db_->deletedRecords(kDeletedShown + 1); });
    } catch (const CatalogueError& e) {
        showFailure(e);
        return;
    }
    const bool more = entries.size() > static_cast<size_t>(kDeletedShown);
    if (more) entries.resize(static_cast<size_t>(kDeletedShown));
    HistoryDialog dialog(HistoryDialog::Kind::Deleted, std::move(entries), more, this);
    if (dialog.exec() != QDialog::Accepted) return;
    if (const std::optional<HistoryEntry> chosen = dialog.chosen()) restore(0, *chosen);
}

void MainWindow::restore(int64_t id, const HistoryEntry& entry) {
    const GridPlace place = gridPlace();
    int64_t restoredId = id;
    Catalogue::Restored result = Catalogue::Restored::Stored;
    try {
        // The write may wait for another program's lock.
        result = whileBusy(QStringLiteral("正在读取…"), [&] {
            if (id > 0) return db_->restoreVersion(id, entry.fields);
            return db_->restoreDeleted(entry.fields, &restoredId);
        });
    } catch (const CatalogueError& e) {
        showFailure(e);
        return;
    }
    const bool shown = !grid_->isHidden();
    switch (result) {
        case Catalogue::Restored::Duplicate:
            ctx_.dialogs->message(this, QStringLiteral("已有相同数据，请勿重复提交！"),
                                  MessageStyle::Warning);
            return;
        case Catalogue::Restored::Gone:
            // Another desk deleted the record while its history was shown.
            showError(QStringLiteral("该记录已被修改或删除，请重新查询！"));
            break;
        case Catalogue::Restored::Stored:
            ctx_.dialogs->message(this, QStringLiteral("恢复成功！"), MessageStyle::Information);
            break;
    }
    ShowQuery(shown, shown ? place.row : -1);
    if (shown) restorePlace(place, restoredId);
}

void MainWindow::addFindAndChart() {
    // Ctrl+F anywhere in the window, so a find needs no display shown first.
    findAction_ = new QAction(QStringLiteral("查找…"), this);
    findAction_->setObjectName(QStringLiteral("FindDevices"));
    findAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    findAction_->setShortcutContext(Qt::WindowShortcut);
    connect(findAction_, &QAction::triggered, this, &MainWindow::find);
    addAction(findAction_);
    chartAction_ = new QAction(QStringLiteral("统计图…"), grid_);
    chartAction_->setObjectName(QStringLiteral("ShowChart"));
    connect(chartAction_, &QAction::triggered, this, &MainWindow::showChart);
    gridMenu_->addSeparator();
    gridMenu_->addAction(findAction_);
    gridMenu_->addAction(chartAction_);
    historyAction_ = new QAction(QStringLiteral("历史…"), grid_);
    historyAction_->setObjectName(QStringLiteral("ShowHistory"));
    connect(historyAction_, &QAction::triggered, this, &MainWindow::showHistory);
    deletedAction_ = new QAction(QStringLiteral("已删除的记录…"), grid_);
    deletedAction_->setObjectName(QStringLiteral("ShowDeleted"));
    connect(deletedAction_, &QAction::triggered, this, &MainWindow::showDeleted);
    gridMenu_->addSeparator();
    gridMenu_->addAction(historyAction_);
    gridMenu_->addAction(deletedAction_);
}

void MainWindow::find() {
    if (!findAction_->isEnabled() || !requireConnection()) return;
    FindDialog dialog(this);
    dialog.setText(lastFind_);
    if (dialog.exec() != QDialog::Accepted || dialog.text().isEmpty()) return;
    const QString text = dialog.text();
    lastFind_ = text;
    const QueryFilter filter{std::nullopt, std::nullopt, text};
    // Counted once, and the display read in the same wait when anything was found.
    std::optional<DisplayRead> read;
    try {
        read = whileBusy(QStringLiteral("正在查找…"), [&]() -> std::optional<DisplayRead> {
            const int64_t n = db_->count(filter);
            if (n == 0) return std::nullopt;
            return readDisplay(filter, true, -1, n);
        });
    } catch (const CatalogueError& e) {
        showError(describe(e));
        return;
    }
    if (!read) {
        // The display shown before stays.
        ctx_.dialogs->message(this, QStringLiteral("没有找到符合条件的设备！"), MessageStyle::Warning);
        return;
    }
    found_ = text;
    showDisplay(filter, true, std::move(*read));
}

void MainWindow::showChart() {
    if (!chartAction_->isEnabled() || !requireConnection()) return;
    // Nothing to count: a box rather than a chart of empty axes.
    if (!model_->isQueried() || model_->rowCount() == 0) {
        ctx_.dialogs->message(this, QStringLiteral("没有可统计的数据！"), MessageStyle::Warning);
        return;
    }
    ChartDialog chart(db_.get(), model_->filter(), ctx_.dialogs, this);
    chart.exec();
}

void MainWindow::selectCurrentRowOnly() {
    const QModelIndex current = grid_->currentIndex();
    if (!current.isValid()) return;
    grid_->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

std::vector<ExportColumn> MainWindow::shownColumns() const {
    std::vector<ExportColumn> out;
    const QHeaderView* header = grid_->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int c = header->logicalIndex(visual);
        if (c < 1 || c > kFieldCount || grid_->isColumnHidden(c)) continue;
        out.push_back({c - 1, model_->headerData(c, Qt::Horizontal).toString()});
    }
    return out;
}

void MainWindow::copySelection() {
    if (!copyAction_->isEnabled()) return;
    // The selected rows in grid order, however they were picked.
    std::vector<QueryResultModel::Span> spans;
    for (const QItemSelectionRange& r : grid_->selectionModel()->selection()) {
        spans.emplace_back(r.top(), r.bottom());
    }
    std::sort(spans.begin(), spans.end());
    std::vector<QueryResultModel::Span> rows;
    int64_t count = 0;
    for (const auto& span : spans) {
        if (!rows.empty() && span.first <= rows.back().second + 1) {
            rows.back().second = std::max(rows.back().second, span.second);
        } else {
            rows.push_back(span);
        }
    }
    for (const auto& [first, last] : rows) count += last - first + 1;
    if (count == 0) return;
    if (count > kMaxCopyRows) {
        ctx_.dialogs->message(this, QStringLiteral("选中的数据超过 10000 条，请使用导出！"),
                              MessageStyle::Warning);
        return;
    }
    std::vector<StoredRecord> records;
    try {
        records = model_->records(rows);
    } catch (const CatalogueError& e) {
        showError(describe(e));
        return;
    }
    QGuiApplication::clipboard()->setText(clipboardText(shownColumns(), records));
}

void MainWindow::exportDisplay(ExportFormat format) {
    if (!exportCsvAction_->isEnabled()) return;
    const QString noData = QStringLiteral("没有可导出的数据！");
    if (!model_->isQueried() || model_->rowCount() == 0) {
        ctx_.dialogs->message(this, noData, MessageStyle::Warning);
        return;
    }
    const bool xlsx = format == ExportFormat::Xlsx;
    const QString target = ctx_.dialogs->saveFileName(
        this, xlsx ? QStringLiteral("Excel 工作簿 (*.xlsx)") : QStringLiteral("CSV 文件 (*.csv)"),
        xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv"));
    if (target.isEmpty()) return;  // cancelled

    // The export reads on its own thread and connection while the window paints;
    // commands wait for it, and past half a second its progress shows with 取消.
    exporting_ = true;
    updateGridCommands();
    ExportJob job(*db_, model_->filter(), model_->rowCount(), format, target, shownColumns(), this);
    job.setObjectName(QStringLiteral("ExportJob"));
    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("ExportProgress"));
    progress.setWindowTitle(xlsx ? QStringLiteral("导出 Excel") : QStringLiteral("导出 CSV"));
    // The label says what the export does: reading (a large display is sorted
    // first), writing, and completing the file, which 取消 cannot cut off.
    progress.setLabelText(QStringLiteral("正在读取…"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // The bar is driven directly: the dialog's own setValue() would run nested
    // event loops from inside the signal that moves it.
    auto* bar = new QProgressBar(&progress);
    bar->setRange(0, 100);
    bar->setValue(0);
    progress.setBar(bar);
    // Shown by the timer below, never by the dialog's own guess.
    progress.setMinimumDuration(std::numeric_limits<int>::max());
    // The dialog's own button keeps its Escape key; a replacement would bring a
    // second Escape shortcut, and two cancel each other out.
    progress.setCancelButtonText(QStringLiteral("取消"));
    auto* cancel = progress.findChild<QPushButton*>();
    cancel->setObjectName(QStringLiteral("Cancel"));
    progress.hide();
    // 取消, the close box and Escape (which only rejects the dialog) all stop it,
    // until the file is being completed, which cannot be cut off: then the dialog
    // stays.
    bool completing = false;
    connect(&progress, &QProgressDialog::canceled, &job, [&] {
        if (completing)
            progress.show();
        else
            job.cancel();
    });
    connect(&progress, &QDialog::rejected, &job, [&] {
        if (completing) {
            progress.show();
            return;
        }
        progress.cancel();
        job.cancel();
    });
    // Busy until the first rows are written (a large display is sorted first), then
    // the share written.
    bar->setRange(0, 0);
    connect(&job, &ExportJob::progressed, bar, [bar, &progress](int percent) {
        if (bar->maximum() == 0) {
            bar->setRange(0, 100);
            progress.setLabelText(QStringLiteral("正在写入…"));
        }
        bar->setValue(percent);
    });
    connect(&job, &ExportJob::finishing, &progress, [&completing, &progress, bar, cancel] {
        // The bar only shows that work goes on.
        completing = true;
        cancel->setEnabled(false);
        bar->setRange(0, 0);
        progress.setLabelText(QStringLiteral("正在完成文件，无法取消…"));
    });
    QTimer::singleShot(kExportProgressDelayMs, &progress, [&progress, &job] {
        if (job.isRunning() && !progress.wasCanceled()) progress.show();
    });
    QEventLoop untilDone;
    connect(&job, &ExportJob::finished, &untilDone, &QEventLoop::quit);
    job.start();
    untilDone.exec();
    progress.hide();
    exporting_ = false;
    updateGridCommands();

    const ExportOutcome& out = job.outcome();
    using S = ExportOutcome::Status;
    switch (out.status) {
        case S::Exported:
            ctx_.dialogs->message(this, QStringLiteral("成功导出 %1 条数据！").arg(out.count),
                                  MessageStyle::Information);
            break;
        case S::Empty:
            ctx_.dialogs->message(this, noData, MessageStyle::Warning);
            break;
        case S::Cancelled:
            break;
        case S::Failed:
            showError(out.error ? describe(*out.error) : QString());
            break;
    }
}

}  // namespace gps::query
