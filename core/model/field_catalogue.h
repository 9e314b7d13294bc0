#pragma once

#include "device_record.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace gps {

// The two windows that show the 16 fields; their choice lists differ slightly.
enum class FieldWindow { Collector, Editor };

// One field as the windows present it.
struct FieldDefinition {
    enum class Kind { Text, List };
    int position;       // 1..16, catalogue order = table order
    const char* input;  // objectName of the input control
    const char* frame;  // objectName of the frame
    Kind kind;
    bool required;
    const char* emptyMessage;  // entry-rule message of a required field, else nullptr
};

const std::array<FieldDefinition, kFieldCount>& fieldCatalogue();

// The entries of a list field for a window, beginning with the empty entry "".
QStringList choiceList(int index, FieldWindow window);

// The entry rules: the message of the first required field that is exactly "".
std::optional<QString> entryRuleFailure(const DeviceRecord& record);

}  // namespace gps
