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
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QImage>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace gps::query {

namespace {

const QString kOther = QStringLiteral("其他");
const QString kEmpty = QStringLiteral("（空）");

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
        out << label;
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
    save_ = new QPushButton(QStringLiteral("保存图片…"), this);
    save_->setObjectName(QStringLiteral("SaveChart"));
    save_->setAutoDefault(false);

    view_ = new QChartView(this);
    view_->setObjectName(QStringLiteral("ChartView"));
    view_->setRenderHint(QPainter::Antialiasing);

    auto* top = new QHBoxLayout;
    top->addWidget(fields_);
    top->addStretch();
    top->addWidget(save_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(view_, 1);

    connect(fields_, &QComboBox::currentIndexChanged, this, &ChartDialog::showField);
    connect(save_, &QPushButton::clicked, this, &ChartDialog::savePicture);
    applyWindowStyle(this);
    showField(0);
}

int ChartDialog::field() const { return fields_->currentIndex(); }

QChart* ChartDialog::chart() const { return view_->chart(); }

void ChartDialog::showField(int field) {
    // A chart of its own for every field: nothing of the last one stays behind.
    auto* c = new QChart;
    c->setAnimationOptions(QChart::NoAnimation);
    c->legend()->hide();
    c->setFont(font());
    QFont title = font();
    title.setBold(true);
    c->setTitleFont(title);
    c->setTitle(fieldNames()[static_cast<size_t>(field)]);
    QChart* old = view_->chart();
    view_->setChart(c);
    delete old;
    bars_.clear();
    try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        bars_ = chartBars(catalogue_->valueCounts(display_, field));
        QApplication::restoreOverrideCursor();
    } catch (const CatalogueError& e) {
        QApplication::restoreOverrideCursor();
        showError(describe(e));
        return;
    }

    // Horizontal bars, the largest on top: long values stay readable as labels.
    auto* set = new QBarSet(c->title());
    int64_t largest = 0;
    for (auto b = bars_.rbegin(); b != bars_.rend(); ++b) {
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

    std::vector<ChartBar> upward(bars_.rbegin(), bars_.rend());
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
