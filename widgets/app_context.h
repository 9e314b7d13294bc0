#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace gps {

class Dialogs;

// What a program's windows get from outside: where the program lives, the key of
// its catalogue files, the modal dialogs and how to end the program. Tests pass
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

// Context for a real run: application folder, password setting, plain Qt dialogs,
// QCoreApplication::quit.
AppContext defaultAppContext();

}  // namespace gps
