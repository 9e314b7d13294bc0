#pragma once

#include "app_context.h"
#include "catalogue.h"
#include "table_export.h"

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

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

    // With `aroundRow`, the rows near it are read with the count, for the place
    // kept after 修改 and 删除.
    void ShowQuery(bool showGrid, int aroundRow = -1);
    void ReloadLists();
    void SetColumnWidths();

    bool isConnected() const { return db_ != nullptr; }
    Catalogue* database() const { return db_.get(); }
    QueryResultModel* resultModel() const { return model_; }
    bool isImporting() const { return importing_; }
    bool isExporting() const { return exporting_; }
    bool isBusy() const { return busy_; }
    // Work that waits longer than this shows the busy indicator.
    static constexpr int kBusyDelayMs = 100;
    // 复制 copies at most this many rows; more are for the exports.
    static constexpr int64_t kMaxCopyRows = 10000;
    // An export that takes longer shows its progress.
    static constexpr int kExportProgressDelayMs = 500;
    // How far from its old row a record is looked for after 修改 or 删除: four
    // pages either way.
    static constexpr int kPlaceSearchRows = 512;
    // 已删除的记录 lists at most this many, newest first.
    static constexpr int kDeletedShown = 1000;
    int64_t TotalCount = 0;
    int64_t CurrentCount = 0;
    QString ImportFile;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs `work`, calls on db_, on a thread of its own while the window's thread
    // goes on painting, and returns its result or throws what it threw. Meanwhile
    // the window takes no input and does not close, the grid shows only rows read
    // before, and past kBusyDelayMs the window says `text` and shows the busy
    // cursor. A window not shown yet runs `work` at once.
    template <typename F>
    auto whileBusy(const QString& text, F work) -> decltype(work());
    void runBusy(const QString& text, const std::function<void()>& work);
    void addBusyIndicator();
    void showBusy();
    // What a display needs from the catalogue, read off the window's thread: its
    // count, the total, and the rows shown first (those near `aroundRow` when
    // given, else the first page).
    struct DisplayRead {
        int64_t current = 0;
        int64_t total = 0;
        std::vector<std::pair<int64_t, std::vector<StoredRecord>>> pages;
    };
    QueryFilter displayFilter() const;
    DisplayRead readDisplay(const QueryFilter& filter, bool showGrid, int aroundRow,
                            std::optional<int64_t> knownCount = std::nullopt);
    void showDisplay(const QueryFilter& filter, bool showGrid, DisplayRead read);
    void setImporting(bool importing);
    // PB beside the counts, never over them, however far their figures reach.
    void placeProgress();
    void brandChosen();
    void query();
    void clearFilters();
    void modify();
    void remove();
    void import();
    void exitProgram();
    // 历史… and 已删除的记录…: a record's versions, or the deleted records, each
    // with its restore.
    void showHistory();
    void showDeleted();
    // Writes a chosen version or deleted record back, with its boxes, and shows
    // the display again; `id` is the record's 编号, or 0 for a deleted one.
    void restore(int64_t id, const HistoryEntry& entry);
    // The commands this login may use, as the catalogue last heard from the
    // server: the others are greyed.
    void applyRights();
    // A command's failure in its box; a refusal for want of rights also greys
    // what the login may no longer use.
    void showFailure(const CatalogueError& e);
    // The grid's commands: 复制, 全选 and the exports.
    void addGridCommands();
    void updateGridCommands();
    void copySelection();
    void exportDisplay(ExportFormat format);
    // Shown columns in shown order, 编号 left out.
    std::vector<ExportColumn> shownColumns() const;
    // 查找… (also Ctrl+F) and 统计图…, joining the grid's menu.
    void addFindAndChart();
    // Shows the records whose brand or model holds the text asked for as the display.
    void find();
    // The chart of the display shown.
    void showChart();
    // 修改 and 删除 act on the current row: the selection becomes that row alone.
    void selectCurrentRowOnly();
    // Where the user is in the grid: the current row and cell, the rows shown above
    // it, and the sideways scroll.
    struct GridPlace {
        int row = -1;
        int column = 1;
        int above = 0;
        int horizontal = 0;
    };
    GridPlace gridPlace() const;
    // After the display was read again: the row holding record `id`, looked for
    // within kPlaceSearchRows of the old row (else the old row position), becomes
    // current at the same height in the view.
    void restorePlace(const GridPlace& place, int64_t id);
    bool requireConnection();
    // Opens the program's catalogue into db_; false, with the reason, when it
    // cannot be used.
    bool openCatalogue(QString* why);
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
    QFrame* busyBox_ = nullptr;
    QLabel* busyText_ = nullptr;
    QTimer* busyDelay_ = nullptr;
    QGroupBox* frame1_ = nullptr;  // filters and commands
    QGroupBox* frame5_ = nullptr;  // column boxes
    QGroupBox* frame2_ = nullptr;  // the grid
    QMenu* gridMenu_ = nullptr;
    QAction* copyAction_ = nullptr;
    QAction* selectAllAction_ = nullptr;
    QAction* exportXlsxAction_ = nullptr;
    QAction* exportCsvAction_ = nullptr;
    QAction* findAction_ = nullptr;
    QAction* chartAction_ = nullptr;
    QAction* historyAction_ = nullptr;
    QAction* deletedAction_ = nullptr;
    QPushButton* modifyButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    Catalogue::Rights rights_;
    // The text of the find shown as the display, and the last one asked for.
    std::optional<QString> found_;
    QString lastFind_;
    bool importing_ = false;
    bool exporting_ = false;
    bool busy_ = false;
};

template <typename F>
auto MainWindow::whileBusy(const QString& text, F work) -> decltype(work()) {
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        runBusy(text, work);
    } else {
        std::optional<Result> result;
        runBusy(text, [&] { result.emplace(work()); });
        return std::move(*result);
    }
}

}  // namespace gps::query
