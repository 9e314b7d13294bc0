#pragma once

#include "catalogue.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace gps {

// The catalogue a program works on: the database server that GPSDATA_SERVER names
// (a libpq connection string) when that is set, else "GpsData.dat" in its folder,
// created when missing. Throws CatalogueError when it cannot be used; nothing is
// changed then.
std::unique_ptr<Catalogue> openProgramCatalogue(const QString& programFolder, const QByteArray& key);

// Whether the programs work on a database server (GPSDATA_SERVER is set) rather
// than on the file beside them.
bool serverChosen();

}  // namespace gps
