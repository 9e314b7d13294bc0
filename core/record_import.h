#pragma once

#include "catalogue.h"

#include <QByteArray>
#include <QString>

namespace gps {

// The chosen file's first checks, before it is opened: the path names a file (else
// InvalidFile) that is not empty (else NotOpen). False when `out` says which.
bool sourceWorthOpening(const QString& sourcePath, ImportOutcome& out);

// 增加 on any catalogue: the chosen file's first checks, the master itself chosen
// (every record held), the collected file opened with `key` (NotOpen when it does
// not open, Failed when it lacks table GPS or columns, Empty without records), then
// its records handed to master.appendMissing(), all or nothing: Failed stores
// nothing.
ImportOutcome importFile(Catalogue& master, const QString& sourcePath, const QByteArray& key,
                         const ImportProgress& progress = {});

}  // namespace gps
