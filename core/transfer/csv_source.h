#pragma once

#include "spreadsheet_source.h"

namespace gps {

// Reads a CSV file's records: UTF-8 with or without a BOM, UTF-16 with a BOM, or
// GB18030; separated by comma, semicolon or tab as the first row shows; RFC 4180
// quotes, CRLF, LF or CR line ends. The CSV export's formula guard is undone: a '
// before = + - @ tab or CR at a value's start goes. Throws as openSpreadsheet().
std::unique_ptr<RecordSource> openCsv(const QString& path);

}  // namespace gps
