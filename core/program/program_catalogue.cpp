// The one place that names both backends: which one a program works on.
#include "program_catalogue.h"

#include "catalogue_file.h"
#include "server_catalogue.h"

namespace gps {

std::unique_ptr<Catalogue> openProgramCatalogue(const QString& programFolder, const QByteArray& key) {
    const QByteArray server = qgetenv("GPSDATA_SERVER");
    if (!server.trimmed().isEmpty()) return ServerCatalogue::connect(server);
    return CatalogueFile::openOrCreate(databasePathIn(programFolder), key);
}

bool serverChosen() {
    return !qgetenv("GPSDATA_SERVER").trimmed().isEmpty();
}

}  // namespace gps
