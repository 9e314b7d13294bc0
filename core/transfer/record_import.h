#pragma once

#include "catalogue.h"

#include <QByteArray>
#include <QString>

namespace gps {

// 增加 on any catalogue: the master itself chosen (every record held), the chosen
// file's first checks (InvalidFile when the path names no file, NotOpen when it is
// empty), the file opened as what its content is, a collected file with `key` or
// else a CSV or xlsx spreadsheet (NotOpen when it is neither and does not open with
// the key, Failed when it lacks table GPS or columns or its first row names no
// fields, Empty without records), then its records handed to
// master.appendMissing(), all or nothing: Failed stores nothing. A failure is an
// ending (Failed, or NotOpen, with its error), never thrown.
ImportOutcome importFile(Catalogue& master, const QString& sourcePath, const QByteArray& key,
                         const ImportProgress& progress = {});

}  // namespace gps
