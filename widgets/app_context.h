#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace gps {

class Dialogs;

// What a program's windows get from outside: the folder of its catalogue files
// (named programFolder since that is where they lived before the package), the key
// of its catalogue files, the modal dialogs and how to end the program. Tests pass
// their own.
struct AppContext {
    QString programFolder;
    QByteArray password;
    Dialogs* dialogs = nullptr;
    std::function<void()> endProgram;
};

// The catalogue password: GPSDATA_PASSWORD when set, else the value every
// catalogue file has been keyed with so far. Never shown or logged.
QByteArray databasePassword();

// The folder that holds "GpsData.dat" (and sarvish's "GpsData.ini"), or why no
// folder can be used: `problem` is then the box's text and `path` the folder meant.
struct CatalogueFolder {
    QString path;
    QString problem;
};

// Where the catalogue lives: the folder GPSDATA_DIR names when it is set; else
// beside the program when its folder is writable and is not the bin folder of an
// installation (the package's /usr/bin, which root could write); else
// "gps-catalogue" in the user's data folder ($XDG_DATA_HOME, default
// ~/.local/share), made when missing, shared by both programs. `desktopId` is the
// program's menu entry, which an installation puts under share/applications.
CatalogueFolder chooseCatalogueFolder(const QString& programFolder, const QString& desktopId);

// The folder's name in the user's data folder.
inline QString userCatalogueFolderName() {
    return QStringLiteral("gps-catalogue");
}

// Context for a real run: the catalogue folder chosen for this program (from its
// application folder and QGuiApplication::desktopFileName()), password setting,
// plain Qt dialogs, QCoreApplication::quit. When that folder cannot be used a
// warning box says why and there is no context: the program ends without having
// touched any file.
std::optional<AppContext> startUpContext();

// As startUpContext(), for a folder already chosen, with these dialogs.
std::optional<AppContext> startUpContext(const CatalogueFolder& folder, Dialogs* dialogs);

}  // namespace gps
