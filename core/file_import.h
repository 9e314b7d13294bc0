#pragma once

#include "catalogue.h"
#include "sql_connection.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace gps {

// Whether two paths name the same file.
bool sameFile(const QString& a, const QString& b);

// The chosen file's first checks, before it is opened: the path names a file (else
// InvalidFile) that is not empty (else NotOpen). False when `out` says which.
bool sourceWorthOpening(const QString& sourcePath, ImportOutcome& out);

// Appends to the catalogue on `master` every record of the collected file at
// `sourcePath` that it does not hold yet, in file order and once each, in one
// transaction; `inTransaction` runs inside it just before the commit.
ImportOutcome importCollectedFile(Connection& master, const QString& sourcePath,
                                  const QByteArray& key, const ImportProgress& progress,
                                  const std::function<void()>& inTransaction);

}  // namespace gps
