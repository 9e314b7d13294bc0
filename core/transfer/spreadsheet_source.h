#pragma once

#include "device_record.h"
#include "record_source.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace gps {

// A spreadsheet's kind, told by the content: a zip holding xl/workbook.xml is an
// xlsx workbook, anything else is taken for CSV text.
enum class SpreadsheetKind { Csv, Xlsx };

// Opens a CSV or xlsx file for reading its device records and reads its first row
// (each sheet's first row is read as the sheet begins). Throws CatalogueError:
// NoSuchFile, EmptyFile, CannotOpen / NoPermission, NotASpreadsheet, or a column
// or row kind (UnknownColumn … UnreadableText) naming what is wrong.
std::unique_ptr<RecordSource> openSpreadsheet(const QString& path);

// The kind openSpreadsheet() takes the file for. Throws as openSpreadsheet().
SpreadsheetKind spreadsheetKind(const QString& path);

// A sheet's first row turned into its fields: the 16 field names in any order,
// blanks (and a stray U+FEFF) around a name ignored, a 编号 column skipped. Shared by both readers.
class SheetColumns {
public:
    // Throws UnknownColumn, DoubledColumn or MissingColumn naming the column, or
    // NotASpreadsheet when the row names no field at all.
    explicit SheetColumns(const std::vector<QString>& names);

    // The record of a row's cells (a field without a column gets ""); false for a
    // row whose fields are all empty (a 编号 alone makes no record). A value in no named column (right of the
    // names, or under a column without a name) throws TooManyCells with `row` as
    // detail.
    bool fill(const std::vector<QString>& cells, DeviceRecord& record, const QString& row) const;

    // Whether the 0-based `column` may hold a value: it has a name.
    bool fits(int column) const;

    // Whether a first row's text names a field (or 编号): how a reader tells which
    // way of splitting the first row is meant.
    static bool isKnownName(const QString& text);

private:
    static constexpr int kSkipped = -1;  // 编号
    static constexpr int kUnnamed = -2;
    std::vector<int> fieldOf_;  // per column: the field, or one of the two above
};

}  // namespace gps
