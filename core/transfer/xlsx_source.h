#pragma once

#include "spreadsheet_source.h"

namespace gps {

// Whether the zip at `path` holds an xlsx workbook (xl/workbook.xml). Throws
// NotASpreadsheet when it is no readable zip at all.
bool isXlsxWorkbook(const QString& path);

// Reads an xlsx workbook's records, every worksheet in order, each with a first row
// of its own. The sheets' XML is streamed from the zip, never held whole, and a
// large table of shared strings waits in a temporary file. Throws as
// openSpreadsheet().
std::unique_ptr<RecordSource> openXlsx(const QString& path);

}  // namespace gps
