#pragma once

#include "catalogue.h"
#include "sql_connection.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace gps {

// Whether two paths name the same file.
bool sameFile(const QString& a, const QString& b);

// Catalogue::appendMissing() for the catalogue on `master`: all or nothing, in one
// transaction; `atStart` runs inside it before the first write of table GPS, and
// `inTransaction` just before the commit. A collected
// file is attached and read by the engine; any other source is read whole into a
// temporary table before the master is touched.
Catalogue::Appended appendToFile(Connection& master, RecordSource& source, const ImportProgress& progress,
                                 const std::function<void()>& atStart,
                                 const std::function<void()>& inTransaction);

}  // namespace gps
