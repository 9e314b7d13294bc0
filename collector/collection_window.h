#pragma once

#include "app_context.h"
#include "field_grid.h"

#include <QWidget>
#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;

namespace gps {
class Catalogue;
}

namespace gps::collector {

// The collection tool's one window ("Form1"): the 16 inputs, submission into the
// program folder's catalogue, clearing, and leaving with or without saved state.
// Construction is the start-up: the saved state is restored, then the catalogue
// opened.
class CollectionWindow : public QWidget {
    Q_OBJECT

public:
    explicit CollectionWindow(AppContext context, QWidget* parent = nullptr);
    ~CollectionWindow() override;

    int64_t submitCount() const { return submitCount_; }
    int64_t totalCount() const { return totalCount_; }
    bool isConnected() const { return db_ != nullptr; }

    // "本次提交：n 条       共有数据：m 条"
    static QString statisticsCaption(int64_t submitted, int64_t total);

public Q_SLOTS:
    void submit();
    void clearInputs();
    void saveAndExit();
    void exitProgram();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void restoreState();
    void connectDatabase();
    // Opens the program's catalogue into db_ and counts it; false, with the
    // reason, when it cannot be used.
    bool openCatalogue(QString* why);
    void refreshStatistics();
    // 提交数据 as the login's rights allow, as last heard from the server.
    void applyRights();
    void warn(const QString& text);
    void fail(const QString& description);

    AppContext context_;
    std::unique_ptr<FieldGrid> grid_;
    std::unique_ptr<Catalogue> db_;
    QPushButton* submitButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    QLabel* readMe_ = nullptr;
    QLabel* statistics_ = nullptr;
    int64_t submitCount_ = 0;
    int64_t totalCount_ = 0;
    bool centred_ = false;
};

}  // namespace gps::collector
