#include "app_context.h"

#include "dialogs.h"

#include <QCoreApplication>

namespace gps {

QByteArray databasePassword() {
    const QByteArray fromEnv = qgetenv("GPSDATA_PASSWORD");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QByteArrayLiteral("DumoKer");
}

AppContext defaultAppContext() {
    static QtDialogs dialogs;
    AppContext ctx;
    ctx.programFolder = QCoreApplication::applicationDirPath();
    ctx.password = databasePassword();
    ctx.dialogs = &dialogs;
    ctx.endProgram = [] { QCoreApplication::exit(0); };
    return ctx;
}

}  // namespace gps
