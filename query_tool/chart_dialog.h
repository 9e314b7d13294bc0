#pragma once

#include "catalogue.h"

#include <QDialog>
#include <memory>
#include <vector>

class QComboBox;
class QGraphicsSimpleTextItem;
class QLabel;
class QPushButton;

namespace gps {
class Dialogs;
}

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
QT_END_NAMESPACE

namespace gps::query {

class ValueCounter;

// One bar of the chart: a value (or "其他", "（空）") and its records.
struct ChartBar {
    QString label;
    int64_t count = 0;
    bool operator==(const ChartBar&) const = default;
};

// The bars for counts by value (largest first): the 20 largest values, an empty
// value named "（空）", and the rest together as "其他" at the end.
std::vector<ChartBar> chartBars(const std::vector<Catalogue::ValueCount>& counts);

// "数据统计图": the records of one display counted by the value of a chosen field,
// as a bar chart that can be saved as a picture. Modal. The counting runs on a
// thread of its own with its own connection, so the dialog keeps answering while a
// large display is counted; of fields chosen while it counts, the last one is shown.
class ChartDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxBars = 20;

    ChartDialog(Catalogue* catalogue, QueryFilter display, Dialogs* dialogs, QWidget* parent = nullptr);
    // Waits for a count under way.
    ~ChartDialog() override;

    // The field chosen (0..15), and the bars of the chart shown, top first, "其他"
    // last when there is one.
    int field() const;
    const std::vector<ChartBar>& bars() const { return bars_; }
    QChart* chart() const;
    // The chart's title as plain text: the field, the display and its records.
    const QString& title() const { return title_; }
    bool isCounting() const { return counting_; }

private:
    struct Counted;
    void countField(int field);
    void showCounts(const Counted& counted);
    void placeOtherLine();
    void savePicture();
    void showError(const QString& description);

    Catalogue* catalogue_;
    QueryFilter display_;
    Dialogs* dialogs_;
    QComboBox* fields_ = nullptr;
    QLabel* status_ = nullptr;
    QChartView* view_ = nullptr;
    QPushButton* save_ = nullptr;
    QGraphicsSimpleTextItem* otherLine_ = nullptr;
    std::vector<ChartBar> bars_;
    QString title_;
    bool counting_ = false;
    // Numbers the counts asked for; only the last one's result is shown.
    quint64 asked_ = 0;
    std::unique_ptr<ValueCounter> counter_;
};

}  // namespace gps::query
