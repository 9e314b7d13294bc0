#pragma once

#include "catalogue.h"

#include <QDialog>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace gps::query {

// "记录历史" (the versions of one record, newest first, with 恢复此版本) and
// "已删除的记录" (deleted records, newest first, with 恢复). The dialog only
// chooses: accepted with the entry chosen, the window writes it back. Modal.
class HistoryDialog : public QDialog {
    Q_OBJECT

public:
    enum class Kind { Versions, Deleted };
    // `more`: older entries exist beyond those given.
    HistoryDialog(Kind kind, std::vector<HistoryEntry> entries, bool more, QWidget* parent = nullptr);

    // The entry chosen when accepted.
    std::optional<HistoryEntry> chosen() const;

    // Grid columns before the 16 fields.
    static constexpr int kLeadingColumns = 3;

private:
    void updateButton();

    Kind kind_;
    std::vector<HistoryEntry> entries_;
    QTableWidget* table_ = nullptr;
    QPushButton* restore_ = nullptr;
};

}  // namespace gps::query
