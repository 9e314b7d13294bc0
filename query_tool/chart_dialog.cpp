#include "chart_dialog.h"

#include "dialogs.h"
#include "error_texts.h"
#include "window_kit.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace gps::query {

namespace {

const QString kOther = QStringLiteral("其他");
const QString kEmpty = QStringLiteral("（空）");
const QString kAll = QStringLiteral("全部");

// The display as the title names it: 全部, the brand, the brand and model, or the
// find's text.
QString displayName(const QueryFilter& display) {
    auto shown = [](const QString& value) { return value.isEmpty() ? kEmpty : value; };
    QString out;
    if (display.brand || display.model) {
        out = display.brand ? shown(*display.brand) : kAll;
        if (display.model) out += QStringLiteral(" / ") + shown(*display.model);
    }
    if (display.found) {
        if (!out.isEmpty()) out += QStringLiteral("，");
        out += QStringLiteral("查找：") + *display.found;
    }
    return out.isEmpty() ? kAll : out;
}

QChart* emptyChart(const QFont& font) {
    auto* c = new QChart;
    c->setAnimationOptions(QChart::NoAnimation);
    c->legend()->hide();
    c->setFont(font);
    QFont title = font;
    title.setBold(true);
    c->setTitleFont(title);
    return c;
}

// The chart draws its title and axis labels as rich text: a value is shown as it
// is stored, markup characters and runs of blanks included.
QString richText(const QString& plain) {
    return plain.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
}

// Axis labels are one line each: long values are shortened, and as an axis takes
// no label twice, equal texts are told apart by invisible marks.
QStringList axisLabels(const std::vector<ChartBar>& bars, const QFont& font) {
    const QFontMetrics metrics(font);
    QStringList out;
    QSet<QString> taken;
    for (const ChartBar& b : bars) {
        QString label = metrics.elidedText(b.label, Qt::ElideMiddle, twips(3000));
        while (taken.contains(label)) label += QChar(0x200B);
        taken.insert(label);
        out << richText(label);
    }
    return out;
}

}  // namespace

std::vector<ChartBar> chartBars(const std::vector<Catalogue::ValueCount>& counts) {
    std::vector<ChartBar> out;
    int64_t rest = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (i < static_cast<size_t>(ChartDialog::kMaxBars)) {
            out.push_back({counts[i].value.isEmpty() ? kEmpty : counts[i].value, counts[i].count});
        } else {
            rest += counts[i].count;
        }
    }
    if (counts.size() > static_cast<size_t>(ChartDialog::kMaxBars)) out.push_back({kOther, rest});
    return out;
}

// Counts a display's records by one field at a time, on a thread of its own with a
// connection of its own, opened at the first count and kept for the next. A field
// asked for while another is counted waits, and replaces any still waiting: the
// user's last choice is counted next, the ones passed over never.
class ValueCounter {
public:
    struct Result {
        quint64 number = 0;
        int field = 0;
        std::vector<Catalogue::ValueCount> counts;
        std::optional<CatalogueError> error;
    };
    // Called on the counter's thread.
    using Done = std::function<void(Result)>;

    ValueCounter(const Catalogue& source, QueryFilter display, Done done)
        : source_(source), display_(std::move(display)), done_(std::move(done)) {
        thread_.reset(QThread::create([this] { run(); }));
        thread_->start();
    }
    // A count under way is finished first: neither engine can be stopped in the
    // middle of a statement from here.
    ~ValueCounter() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_->wait();
    }
    void count(int field, quint64 number) {
        {
            const std::lock_guard lock(mutex_);
            next_ = std::pair(field, number);
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_ptr<Catalogue> db;
        for (;;) {
            std::pair<int, quint64> asked;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || next_; });
                if (stop_) return;
                asked = *next_;
                next_.reset();
            }
            Result r;
            r.field = asked.first;
            r.number = asked.second;
            try {
                // Reads only where the catalogue is and its key, which never change.
                if (!db) db = source_.openAnother();
                r.counts = db->valueCounts(display_, r.field);
            } catch (const CatalogueError& e) {
                r.error = e;
                // A lost server or a replaced file: the next count opens afresh.
                db.reset();
            }
            done_(std::move(r));
        }
    }

    const Catalogue& source_;
    const QueryFilter display_;
    const Done done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::pair<int, quint64>> next_;
    bool stop_ = false;
    std::unique_ptr<QThread> thread_;
};

struct ChartDialog::Counted : ValueCounter::Result {};

ChartDialog::ChartDialog(Catalogue* catalogue, QueryFilter display, Dialogs* dialogs, QWidget* parent)
    : QDialog(parent), catalogue_(catalogue), display_(std::move(display)), dialogs_(dialogs) {
    setObjectName(QStringLiteral("ChartDialog"));
    setWindowTitle(QStringLiteral("数据统计图"));
    setFont(uiFont());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(twips(12000), twips(9000));

    fields_ = new QComboBox(this);
    fields_->setObjectName(QStringLiteral("ChartField"));
    for (const QString& name : fieldNames()) fields_->addItem(name);
    fields_->setMinimumWidth(twips(2055));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("ChartStatus"));
    save_ = new QPushButton(QStringLiteral("保存图片…"), this);
    save_->setObjectName(QStringLiteral("SaveChart"));
    save_->setAutoDefault(false);

    view_ = new QChartView(this);
    view_->setObjectName(QStringLiteral("ChartView"));
    view_->setRenderHint(QPainter::Antialiasing);

    auto* top = new QHBoxLayout;
    top->addWidget(fields_);
    top->addWidget(status_);
    top->addStretch();
    top->addWidget(save_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(view_, 1);

    counter_ = std::make_unique<ValueCounter>(*catalogue_, display_, [this](ValueCounter::Result r) {
        auto counted = std::make_shared<Counted>(Counted{std::move(r)});
        // Dropped unseen if the dialog is gone by then.
        QMetaObject::invokeMethod(
            this, [this, counted] { showCounts(*counted); }, Qt::QueuedConnection);
    });
    connect(fields_, &QComboBox::currentIndexChanged, this, &ChartDialog::countField);
    connect(save_, &QPushButton::clicked, this, &ChartDialog::savePicture);
    applyWindowStyle(this);
    // The view comes with a chart of its own, which setChart() gives up without
    // deleting it.
    QChart* made = view_->chart();
    view_->setChart(emptyChart(font()));
    delete made;
    countField(0);
}

ChartDialog::~ChartDialog() {
    // The counter's results are delivered to this dialog: it goes first.
    counter_.reset();
}

int ChartDialog::field() const {
    return fields_->currentIndex();
}

QChart* ChartDialog::chart() const {
    return view_->chart();
}

void ChartDialog::countField(int field) {
    // The chart shown stays until the new counts come, so the dialog never goes
    // blank for a field counted in a moment.
    counting_ = true;
    status_->setText(QStringLiteral("正在统计…"));
    save_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    counter_->count(field, ++asked_);
}

void ChartDialog::showCounts(const Counted& counted) {
    // A field chosen since is on its way; this one was passed over.
    if (counted.number != asked_) return;
    counting_ = false;
    status_->clear();
    unsetCursor();
    if (counted.error) {
        showError(describe(*counted.error));
        return;
    }

    // A chart of its own for every field: nothing of the last one stays behind.
    QChart* c = emptyChart(font());
    otherLine_ = nullptr;
    bars_ = chartBars(counted.counts);
    int64_t records = 0;
    for (const auto& v : counted.counts) records += v.count;
    const QFontMetrics titleMetrics(c->titleFont());
    title_ = QStringLiteral("按%1统计 — %2，共 %3 条")
                 .arg(fieldNames()[static_cast<size_t>(counted.field)],
                      titleMetrics.elidedText(displayName(display_), Qt::ElideMiddle, twips(7000)))
                 .arg(records);
    c->setTitle(richText(title_));
    // Put in the view once complete, so it is laid out with everything in it.
    const auto show = [this, c] {
        QChart* old = view_->chart();
        view_->setChart(c);
        delete old;
    };

    if (bars_.empty()) {
        // The display was emptied since it was shown: no empty axes.
        show();
        dialogs_->message(this, QStringLiteral("没有可统计的数据！"), MessageStyle::Warning);
        reject();
        return;
    }

    // "其他" sums what the 20 bars leave out and can be many times the largest
    // of them: it is written under the chart instead of drawn to the same scale.
    std::vector<ChartBar> drawn(bars_.begin(), bars_.end());
    std::optional<ChartBar> other;
    if (counted.counts.size() > static_cast<size_t>(kMaxBars)) {
        other = drawn.back();
        drawn.pop_back();
    }

    // Horizontal bars, the largest on top: long values stay readable as labels.
    auto* set = new QBarSet(fieldNames()[static_cast<size_t>(counted.field)]);
    int64_t largest = 0;
    for (auto b = drawn.rbegin(); b != drawn.rend(); ++b) {
        *set << static_cast<qreal>(b->count);
        largest = std::max(largest, b->count);
    }
    set->setColor(QColor(0x3a, 0x6e, 0xa5));
    set->setLabelColor(Qt::black);
    set->setLabelFont(font());
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setLabelsFormat(QStringLiteral("@value"));
    c->addSeries(series);

    std::vector<ChartBar> upward(drawn.rbegin(), drawn.rend());
    auto* categories = new QBarCategoryAxis;
    categories->append(axisLabels(upward, font()));
    categories->setLabelsFont(font());
    c->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);

    auto* values = new QValueAxis;
    // Room to the right of the longest bar for its count.
    values->setRange(0, std::max<qreal>(1, static_cast<qreal>(largest) * 1.15));
    values->setLabelFormat(QStringLiteral("%d"));
    values->setLabelsFont(font());
    values->applyNiceNumbers();
    c->addAxis(values, Qt::AlignBottom);
    series->attachAxis(values);

    if (other) {
        otherLine_ =
            new QGraphicsSimpleTextItem(QStringLiteral("其他 %1 个值，共 %2 条")
                                            .arg(static_cast<qulonglong>(counted.counts.size() - kMaxBars))
                                            .arg(other->count),
                                        c);
        otherLine_->setData(0, QStringLiteral("OtherValues"));
        otherLine_->setFont(font());
        // Room below the value axis for the line, kept as the chart is resized.
        QMargins m = c->margins();
        m.setBottom(m.bottom() + 2 * QFontMetrics(font()).height());
        c->setMargins(m);
        connect(c, &QChart::plotAreaChanged, this, &ChartDialog::placeOtherLine);
    }
    show();
    placeOtherLine();
    save_->setEnabled(true);
}

void ChartDialog::placeOtherLine() {
    QChart* c = chart();
    if (!otherLine_ || !c) return;
    // Under the value axis and its figures, in the room made for it.
    const qreal lineHeight = otherLine_->boundingRect().height();
    otherLine_->setPos(c->plotArea().left(), c->plotArea().bottom() + 2 * lineHeight);
}

void ChartDialog::savePicture() {
    const QString target =
        dialogs_->saveFileName(this, QStringLiteral("PNG 图片 (*.png)"), QStringLiteral("png"));
    if (target.isEmpty()) return;  // cancelled
    const QImage picture = view_->grab().toImage();
    // Written beside the target and moved into place only when complete, so a
    // failed save leaves any file of that name as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        showError(QStringLiteral("图片未能保存（%1）").arg(file.errorString()));
        return;
    }
    if (!picture.save(&file, "PNG")) {
        file.cancelWriting();
        showError(QStringLiteral("图片未能保存（%1）").arg(file.errorString()));
        return;
    }
    if (!file.commit()) showError(QStringLiteral("图片未能保存（%1）").arg(file.errorString()));
}

void ChartDialog::showError(const QString& description) {
    dialogs_->message(this, errorBoxText(description), MessageStyle::Critical);
}

}  // namespace gps::query
