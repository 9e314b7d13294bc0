#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace gps {

constexpr int kFieldCount = 16;

// The 16 device field texts, in table order (brand first, external card type last).
using DeviceRecord = std::array<QString, kFieldCount>;

struct StoredRecord {
    int64_t id = 0;  // 编号
    DeviceRecord fields;
};

// Column names of table "GPS" after 编号, in table order.
const std::array<QString, kFieldCount>& fieldNames();

inline const QString& idColumnName() {
    static const QString name = QStringLiteral("编号");
    return name;
}

}  // namespace gps
