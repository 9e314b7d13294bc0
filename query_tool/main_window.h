#pragma once

#include "app_context.h"
#include "catalogue.h"

#include <QString>
#include <QWidget>
#include <array>
#include <memory>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace gps::query {

class QueryResultModel;

// Form1 of the query tool: filters, column boxes, the result grid and the commands.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(AppContext context, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens (or on first run creates) the master and fills the filters; warns when
    // the master cannot be opened. Call once before showing the window.
    void start();

    void ShowQuery(bool showGrid);
    void ReloadLists();
    void SetColumnWidths();

    bool isConnected() const { return db_ != nullptr; }
    Catalogue* database() const { return db_.get(); }
    QueryResultModel* resultModel() const { return model_; }
    bool isImporting() const { return importing_; }
    int64_t TotalCount = 0;
    int64_t CurrentCount = 0;
    QString ImportFile;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setImporting(bool importing);
    void brandChosen();
    void query();
    void clearFilters();
    void modify();
    void remove();
    void import();
    void exitProgram();
    bool requireConnection();
    // 编号 of the grid's current row; 0 when there is none (header, empty grid, or
    // the placeholder shown).
    int64_t currentRecordId() const;
    void showError(const QString& description);

    AppContext ctx_;
    std::unique_ptr<Catalogue> db_;
    QComboBox* brandList_ = nullptr;
    QComboBox* modelList_ = nullptr;
    std::array<QCheckBox*, 14> columnBoxes_{};
    QTableView* grid_ = nullptr;
    QueryResultModel* model_ = nullptr;
    QLineEdit* placeholder_ = nullptr;
    QLabel* counts_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QGroupBox* frame1_ = nullptr;  // filters and commands
    QGroupBox* frame5_ = nullptr;  // column boxes
    QGroupBox* frame2_ = nullptr;  // the grid
    bool importing_ = false;
};

}  // namespace gps::query
