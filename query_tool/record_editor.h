#pragma once

#include "device_record.h"
#include "field_grid.h"

#include <QDialog>
#include <array>
#include <memory>

class QPushButton;

namespace gps {
class Dialogs;
}

namespace gps::query {

// FormX: edits one stored record; modal, shown by the main window's 修改.
class RecordEditor : public QDialog {
    Q_OBJECT

public:
    RecordEditor(Dialogs* dialogs, QWidget* parent = nullptr);

    // True only when the user confirmed and the entry rules passed.
    bool mOk = false;

    void load(const DeviceRecord& record);
    // The inputs; a field the user left as loaded gives the loaded text byte for
    // byte, even where its list shows the value trimmed.
    DeviceRecord read() const;
    FieldGrid& grid() { return *grid_; }

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void confirm();
    void cancel();

    Dialogs* dialogs_;
    std::unique_ptr<FieldGrid> grid_;
    // What load() put in each input: the stored text, and what the input showed
    // of it (the text, or the index of the list entry chosen).
    DeviceRecord loaded_;
    std::array<QString, kFieldCount> shownText_;
    std::array<int, kFieldCount> shownIndex_{};
};

}  // namespace gps::query
