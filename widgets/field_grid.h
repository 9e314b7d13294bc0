#pragma once

#include "field_catalogue.h"

#include <QList>
#include <QString>
#include <array>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QWidget;

namespace gps {

// Selects the entry whose text equals `value` trimmed, exactly and with letter case;
// without a match the selection stays. Returns whether an entry matched.
bool selectListItem(QComboBox* list, const QString& value);

// The 4×4 grid of captioned frames with their inputs, built from the catalogue.
class FieldGrid {
public:
    FieldGrid(QWidget* parent, int topTwips, FieldWindow window);

    QGroupBox* frame(int index) const { return frames_[index]; }
    QWidget* input(int index) const { return inputs_[index]; }
    QLineEdit* textInput(int index) const;  // null for a list field
    QComboBox* listInput(int index) const;  // null for a text field

    // The 16 texts: text boxes as typed, lists' selected entry or "".
    DeviceRecord read() const;
    // Empties the text boxes and puts every list on its empty entry.
    void clear();
    // Inputs in catalogue order, for the tab chain.
    QList<QWidget*> tabOrder() const;

private:
    std::array<QGroupBox*, kFieldCount> frames_{};
    std::array<QWidget*, kFieldCount> inputs_{};
};

}  // namespace gps
