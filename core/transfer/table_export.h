#pragma once

#include "catalogue_error.h"
#include "device_record.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace gps {

// One column of a copy or an export: which of the 16 fields, under which caption.
struct ExportColumn {
    int field = 0;  // index into DeviceRecord, 0..kFieldCount-1
    QString caption;
};

enum class ExportFormat { Csv, Xlsx };

// The most a spreadsheet cell holds, counted as spreadsheets count: UTF-16 code
// units, so a character outside the BMP (an emoji) takes two.
inline constexpr int kMaxCellLength = 32767;
// A sheet has 1,048,576 rows; the header takes one.
inline constexpr int64_t kMaxSheetDataRows = 1048575;

struct ExportOptions {
    // xlsx: data rows on one sheet before the next sheet begins.
    int64_t rowsPerSheet = kMaxSheetDataRows;
};

// The clipboard text of 复制: a header line and one line per row, tab-separated,
// every line ending in CRLF. A value holding a tab, CR, LF or quote is quoted, its
// quotes doubled.
QString clipboardText(const std::vector<ExportColumn>& columns, const std::vector<StoredRecord>& rows);

// Removes the temporary files of exports whose program ended before it could
// (killed, or the machine stopped), as far as they were noted; a running export's
// file is left alone.
void removeStaleExportFiles();

// Writes rows to a CSV or xlsx file as they come, chunk by chunk.
//
// CSV: UTF-8 with a BOM, CRLF line ends, RFC 4180 quoting; a value a spreadsheet
// would run as a formula (first character = + - @ tab CR) gets a leading '.
// xlsx (libxlsxwriter, constant memory): every value a string exactly as stored, a
// bold header row on each sheet, frozen; widths from the header and the first
// rows; sheets "数据", "数据 2", ... of at most rowsPerSheet data rows each.
//
// Everything goes to a temporary file beside the target, which replaces the target
// only when finish() succeeds. A failure, cancel() or destruction without finish()
// removes it, so the target stays as it was. Use from one thread at a time.
//
// Failures throw CatalogueError with place().file the target (CellTooLong also
// naming the record and field): CannotOpen when no file can be made beside the
// target, DiskFull when there is no room (full disk, quota or file size limit), Io
// for any other failing write, sync or rename. After a failure every later call
// throws the same error again.
class TableExport {
public:
    // Makes the temporary file; throws when it cannot.
    TableExport(ExportFormat format, const QString& targetPath, std::vector<ExportColumn> columns,
                ExportOptions options = {});
    ~TableExport();
    TableExport(const TableExport&) = delete;
    TableExport& operator=(const TableExport&) = delete;

    // Appends the rows in order.
    void addRows(const std::vector<StoredRecord>& rows);
    // Completes the file and puts it in place of the target.
    void finish();
    // Drops the temporary file. Not a failure: later calls do nothing, and no file
    // is put in place.
    void cancel();

    int64_t rowsWritten() const { return rows_; }
    bool finished() const { return finished_; }
    bool cancelled() const { return cancelled_; }

    class Writer;

private:
    [[noreturn]] void fail(CatalogueError error);

    QString target_;
    std::unique_ptr<Writer> writer_;
    std::optional<CatalogueError> failure_;
    int64_t rows_ = 0;
    bool finished_ = false;
    bool cancelled_ = false;
};

}  // namespace gps
