#pragma once

#include "device_record.h"
#include "field_grid.h"

#include <QDialog>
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
    DeviceRecord read() const { return grid_->read(); }
    FieldGrid& grid() { return *grid_; }

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void confirm();
    void cancel();

    Dialogs* dialogs_;
    std::unique_ptr<FieldGrid> grid_;
};

}  // namespace gps::query
