#pragma once

#include "catalogue.h"

#include <QDialog>
#include <vector>

class QComboBox;
class QPushButton;

namespace gps {
class Dialogs;
}

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
QT_END_NAMESPACE

namespace gps::query {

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
// as a bar chart that can be saved as a picture. Modal.
class ChartDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxBars = 20;

    ChartDialog(Catalogue* catalogue, QueryFilter display, Dialogs* dialogs, QWidget* parent = nullptr);

    // The field counted (0..15) and the bars shown, in order from the top.
    int field() const;
    const std::vector<ChartBar>& bars() const { return bars_; }
    QChart* chart() const;

private:
    void showField(int field);
    void savePicture();
    void showError(const QString& description);

    Catalogue* catalogue_;
    QueryFilter display_;
    Dialogs* dialogs_;
    QComboBox* fields_ = nullptr;
    QChartView* view_ = nullptr;
    QPushButton* save_ = nullptr;
    std::vector<ChartBar> bars_;
};

}  // namespace gps::query
