#include "collection_window.h"

#include "program_catalogue.h"
#include "dialogs.h"
#include "error_texts.h"
#include "state_file.h"
#include "window_kit.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <algorithm>
#include <QLineEdit>
#include <QPushButton>

namespace gps::collector {

namespace {

constexpr int kClientWidth = 8535;
constexpr int kClientHeight = 5775;
// The statistics caption (Sjtj) as laid out; it grows for long counts.
constexpr int kStatisticsLeft = 240;
constexpr int kStatisticsWidth = 3495;
constexpr int kGridTop = 240;

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, int left) {
    return addButton(parent, name, caption, left, 3720, 1935, 615);
}

}  // namespace

CollectionWindow::CollectionWindow(AppContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Sarvish V1.0  2011.09.17"));
    setFont(uiFont());
    makeFixedWindow(this, kClientWidth, kClientHeight);
    buildControls();
    applyWindowStyle(this);
    restoreState();
    connectDatabase();
}

CollectionWindow::~CollectionWindow() = default;

void CollectionWindow::buildControls() {
    grid_ = std::make_unique<FieldGrid>(this, kGridTop, FieldWindow::Collector);

    submitButton_ = makeButton(this, "Tjsj", QStringLiteral("提交数据"), 240);
    clearButton_ = makeButton(this, "Qksj", QStringLiteral("清空数据"), 2280);
    saveButton_ = makeButton(this, "Lstc", QStringLiteral("保存退出"), 4320);
    exitButton_ = makeButton(this, "Exit", QStringLiteral("退  出"), 6360);
    connect(submitButton_, &QPushButton::clicked, this, &CollectionWindow::submit);
    connect(clearButton_, &QPushButton::clicked, this, &CollectionWindow::clearInputs);
    connect(saveButton_, &QPushButton::clicked, this, &CollectionWindow::saveAndExit);
    connect(exitButton_, &QPushButton::clicked, this, &CollectionWindow::exitProgram);

    QGroupBox* instructions = addFrame(this, "Frame17", QStringLiteral("数据采集说明"), 240, 4560, 3975, 975);
    readMe_ = addLabel(instructions, "ReadMe",
                       QStringLiteral("1、红色为必填项目，否则无法正常提交数据； "
                                      "2、【临时退出】将记录本次填写数据及状态，    "
                                      "再次运行程序则可以继续进行上次的采集。"),
                       120, 240, 3735, 615);
    readMe_->setWordWrap(true);
    readMe_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    QGroupBox* statisticsFrame = addFrame(this, "Frame18", QStringLiteral("数据统计"), 4320, 4560, 3975, 975);
    statistics_ = addLabel(statisticsFrame, "Sjtj", QStringLiteral("数据统计显示"), kStatisticsLeft, 480,
                           kStatisticsWidth, 255);

    QList<QWidget*> chain = grid_->tabOrder();
    chain << submitButton_ << clearButton_ << saveButton_ << exitButton_;
    for (int i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);

    // Brand and model must be typed, never pasted: their focus empties the clipboard.
    grid_->input(0)->installEventFilter(this);
    grid_->input(1)->installEventFilter(this);
    grid_->input(0)->setFocus();
}

void CollectionWindow::restoreState() {
    const std::optional<CollectionState> state = readStateFile(stateFilePath(context_.programFolder));
    if (!state) return;
    for (int i = 0; i < kFieldCount; ++i) {
        const QString& value = state->inputs[i];
        if (value.isEmpty()) continue;
        if (QLineEdit* edit = grid_->textInput(i)) {
            edit->setText(value);
        } else {
            // A value this list does not offer leaves it on its empty entry.
            selectListItem(grid_->listInput(i), value);
        }
    }
    submitCount_ = state->submitCount;
}

void CollectionWindow::connectDatabase() {
    QString why;
    if (!openCatalogue(&why)) warn(connectionErrorText(why));
}

bool CollectionWindow::openCatalogue(QString* why) {
    try {
        db_ = openProgramCatalogue(context_.programFolder, context_.password);
        totalCount_ = db_->totalCount();
        refreshStatistics();
        applyRights();
        return true;
    } catch (const CatalogueError& e) {
        // An unusable file is left as it was; the caller's box says why.
        db_.reset();
        *why = describe(e);
        return false;
    }
}

QString CollectionWindow::statisticsCaption(int64_t submitted, int64_t total) {
    return QStringLiteral("本次提交：") + QString::number(submitted) +
           QStringLiteral(" 条       共有数据：") + QString::number(total) + QStringLiteral(" 条");
}

void CollectionWindow::refreshStatistics() {
    statistics_->setText(statisticsCaption(submitCount_, totalCount_));
    // A seven-digit count does not fit the caption's width: like venlorm's counts it
    // grows to the right rather than cut the figures off, here as far as its frame's
    // border, and then to the left into the frame's margin.
    const int needed = statistics_->fontMetrics().horizontalAdvance(statistics_->text()) +
                       statistics_->width() - statistics_->contentsRect().width();
    const int frameWidth = statistics_->parentWidget()->width();
    constexpr int kBorder = 4;  // the frame's groove and a pixel beside it
    const int left = twips(kStatisticsLeft);
    const int width = std::clamp(needed, twips(kStatisticsWidth), frameWidth - 2 * kBorder);
    const int x = std::clamp(frameWidth - kBorder - width, kBorder, left);
    statistics_->setGeometry(x, statistics_->y(), width, statistics_->height());
}

void CollectionWindow::warn(const QString& text) {
    context_.dialogs->message(this, text, MessageStyle::Warning);
}

void CollectionWindow::fail(const QString& description) {
    context_.dialogs->message(this, errorBoxText(description), MessageStyle::Critical);
}

void CollectionWindow::submit() {
    const DeviceRecord record = grid_->read();
    if (const std::optional<QString> failure = entryRuleFailure(record)) {
        warn(*failure);
        return;
    }
    // A start that failed (the file locked for a moment, the server down) is
    // tried again by the next submission instead of failing until a restart.
    QString why;
    if (!db_ && !openCatalogue(&why)) {
        fail(QStringLiteral("数据库未连接，无法提交数据。\n") + why);
        return;
    }
    bool duplicate = false;
    int64_t total = 0;
    try {
        duplicate = db_->submit(record) == Catalogue::Submitted::Duplicate;
        if (!duplicate) total = db_->totalCount();
    } catch (const CatalogueError& e) {
        if (e.kind() == CatalogueError::Kind::ServerNoPermission) {
            // The right was taken away while the window was open.
            context_.dialogs->message(this, refusedText(), MessageStyle::Critical);
            try {
                db_->refreshRights();
            } catch (const CatalogueError&) {
            }
            applyRights();
            return;
        }
        fail(describe(e));
        applyRights();
        return;
    }
    applyRights();
    if (duplicate) {
        warn(QStringLiteral("已有相同数据，请勿重复提交！"));
        return;
    }
    ++submitCount_;
    totalCount_ = total;
    refreshStatistics();
    warn(QStringLiteral("数据提交成功！"));
}

void CollectionWindow::clearInputs() {
    grid_->clear();
}

void CollectionWindow::applyRights() {
    // A login that may not submit sees 提交数据 greyed; without a catalogue it
    // stays on, so a click tries to connect again.
    submitButton_->setEnabled(!db_ || db_->rights().submit);
}

void CollectionWindow::saveAndExit() {
    const CollectionState state{grid_->read(), submitCount_};
    QString why;
    if (!writeStateFile(stateFilePath(context_.programFolder), state, &why)) {
        fail(why);
        return;
    }
    context_.endProgram();
}

void CollectionWindow::exitProgram() {
    const QString path = stateFilePath(context_.programFolder);
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        // Ending now would resume this collection at the next start.
        fail(QStringLiteral("无法删除状态文件 %1").arg(path));
        return;
    }
    context_.endProgram();
}

bool CollectionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == grid_->input(0) || watched == grid_->input(1))) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear(QClipboard::Clipboard);
        if (clipboard->supportsSelection()) clipboard->clear(QClipboard::Selection);
    }
    return QWidget::eventFilter(watched, event);
}

void CollectionWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    context_.endProgram();
}

void CollectionWindow::showEvent(QShowEvent* event) {
    if (!centred_ && !parentWidget()) {
        centred_ = true;
        centreOnScreen(this);
    }
    QWidget::showEvent(event);
}

}  // namespace gps::collector
