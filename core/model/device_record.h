#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
inline QString textFromUtf8(const QByteArray& bytes) {
    return textFromUtf8(bytes.constData(), bytes.size());
}

// Most fields are picked from short lists, and rows in order share their brand and
// model: a value met earlier in the same reading is shared instead of decoded and
// allocated again (an export reads a million rows this way). A column keeps its
// first kShared values; one whose values mostly differ (a model of its own per
// record) stops looking.
class ColumnValues {
public:
    QString text(std::string_view bytes);

private:
    static constexpr size_t kShared = 32;
    struct Entry {
        uint64_t print;  // tells most unequal values apart without comparing their bytes
        std::string bytes;
        QString text;
    };
    std::vector<Entry> entries_;
    size_t misses_ = 0;  // once full
};
using RecordValues = std::array<ColumnValues, kFieldCount>;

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

// A filter's shape as a number, for picking a backend's statement: bit 0 brand
// set, bit 1 model set, bit 2 a find. A backend binds the filter's values first,
// in that order.
constexpr int kFilterVariants = 8;
constexpr int variantOf(const QueryFilter& f) {
    return (f.brand ? 1 : 0) | (f.model ? 2 : 0) | (f.found ? 4 : 0);
}

// The find's text as both backends compare it with a stored brand or model folded
// the same way: A-Z lowered and no other letter, which is all the file's lower()
// does, and all the server's lower() under collation "C" does, whatever its locale.
QString foldedForFind(QString text);

}  // namespace gps
