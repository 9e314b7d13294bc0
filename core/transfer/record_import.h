#pragma once

#include "catalogue.h"

#include <QByteArray>
#include <QString>

namespace gps {

// The chosen file's first checks, before it is opened: the path names a file (else
// InvalidFile) that is not empty (else NotOpen). False when `out` says which.
bool sourceWorthOpening(const QString& sourcePath, ImportOutcome& out);

// 增加 on any catalogue: the chosen file's first checks, the master itself chosen
// (every record held), the file opened as what its content is, a collected file
// with `key` or else a CSV or xlsx spreadsheet (NotOpen when it is neither and does
// not open with the key, Failed when it lacks table GPS or columns or its first row
// names no fields, Empty without records), then its records handed to
// master.appendMissing(), all or nothing: Failed stores nothing.
ImportOutcome importFile(Catalogue& master, const QString& sourcePath, const QByteArray& key,
                         const ImportProgress& progress = {});

}  // namespace gps
