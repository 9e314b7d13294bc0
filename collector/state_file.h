#pragma once

#include "device_record.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace gps::collector {

// What 保存退出 keeps for the next start: the 16 inputs and this collection's count.
struct CollectionState {
    DeviceRecord inputs;
    int64_t submitCount = 0;
    bool operator==(const CollectionState&) const = default;
};

inline QString stateFileName() {
    return QStringLiteral("GpsData.ini");
}

// Saved, restored and deleted at this one path, beside the catalogue file, so
// 退  出 always finds the file that 保存退出 wrote.
QString stateFilePath(const QString& programFolder);

// 17 lines of UTF-8, each ended by CR LF: the inputs in catalogue order, then the
// count in decimal. A line break inside a value would shift every later line, so
// it is written as a blank.
QByteArray formatState(const CollectionState& state);

// Reads what it can: missing lines are empty, values lose surrounding blanks, and
// a last line that is not a count of 0 or more gives 0.
CollectionState parseState(const QByteArray& bytes);

// Replaces the file as a whole (written beside it, then renamed), so a failed save
// keeps the previous state. On failure returns false and sets `why`.
bool writeStateFile(const QString& path, const CollectionState& state, QString* why);

// Null when there is no readable file at `path`.
std::optional<CollectionState> readStateFile(const QString& path);

}  // namespace gps::collector
