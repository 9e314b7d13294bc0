#pragma once

#include "device_record.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace gps {

// One column of a copy or an export: which of the 16 fields, under which caption.
struct ExportColumn {
    int field = 0;  // index into DeviceRecord, 0..kFieldCount-1
    QString caption;
};

enum class ExportFormat { Csv, Xlsx };

// What stopped an export. Kinds, not sentences: the window words them.
struct ExportError {
    enum class Kind {
        None,
        CannotCreate,  // no temporary file next to the target (folder missing or not
                       // writable, or the target is a folder)
        DiskFull,      // no room: full disk, quota or file size limit
        WriteFailed,   // any other failing write, sync or rename
        CellTooLong,   // xlsx: a value over kMaxCellLength; brand and model name its record
        Cancelled,
    };
    Kind kind = Kind::None;
    QString detail;  // the system's or the library's own words, for diagnostics
    QString brand;   // CellTooLong: fields 0 and 1 of the record holding the value
    QString model;
    int field = -1;  // CellTooLong: the field holding it
};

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
class TableExport {
public:
    TableExport(ExportFormat format, const QString& targetPath, std::vector<ExportColumn> columns,
                ExportOptions options = {});
    ~TableExport();
    TableExport(const TableExport&) = delete;
    TableExport& operator=(const TableExport&) = delete;

    // Appends the rows in order. False once the export has failed or was cancelled.
    bool addRows(const std::vector<StoredRecord>& rows);
    // Completes the file and puts it in place of the target.
    bool finish();
    // Drops the temporary file; later calls fail with Kind::Cancelled.
    void cancel();

    bool failed() const { return error_.kind != ExportError::Kind::None; }
    const ExportError& error() const { return error_; }
    int64_t rowsWritten() const { return rows_; }
    bool finished() const { return finished_; }

    class Writer;

private:
    void fail(ExportError error);

    std::unique_ptr<Writer> writer_;
    ExportError error_;
    int64_t rows_ = 0;
    bool finished_ = false;
};

}  // namespace gps
