#pragma once

#include "device_record.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QWidget;

namespace gps {

// The two windows that show the 16 fields; their choice lists differ slightly.
enum class FieldWindow { Collector, Editor };

struct FieldSpec {
    enum class Kind { Text, List };
    int position;           // 1..16, catalogue order = table order
    const char* input;      // objectName of the input control
    const char* frame;      // objectName of the frame
    Kind kind;
    bool required;
    const char* emptyMessage;  // entry-rule message of a required field, else nullptr
};

const std::array<FieldSpec, kFieldCount>& fieldCatalogue();

// The entries of a list field for a window, beginning with the empty entry "".
QStringList choiceList(int index, FieldWindow window);

// The entry rules: the message of the first required field that is exactly "".
std::optional<QString> entryRuleFailure(const DeviceRecord& record);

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
