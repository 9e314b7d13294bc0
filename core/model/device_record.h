#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace gps {

constexpr int kFieldCount = 16;

// The 16 device field texts, in table order (brand first, external card type last).
using DeviceRecord = std::array<QString, kFieldCount>;

struct StoredRecord {
    int64_t id = 0;  // 编号
    DeviceRecord fields;
    bool operator==(const StoredRecord&) const = default;
};

// Stored UTF-8 as text, every code point kept: QString::fromUtf8 drops a leading
// U+FEFF as if it were a byte-order mark, but in a value it is part of the text.
QString textFromUtf8(const char* bytes, qsizetype size);
inline QString textFromUtf8(const QByteArray& bytes) { return textFromUtf8(bytes.constData(), bytes.size()); }

// Column names of table "GPS" after 编号, in table order.
const std::array<QString, kFieldCount>& fieldNames();
const QString& idColumnName();

// Filters of a display; an unset filter means "全部". `found` is a find across
// brands: records whose brand or model contains the text (ASCII letters in either
// case, everything else exactly; no character is special).
struct QueryFilter {
    std::optional<QString> brand;
    std::optional<QString> model;
    std::optional<QString> found;
    bool operator==(const QueryFilter&) const = default;
};

}  // namespace gps
