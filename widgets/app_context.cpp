#include "app_context.h"

#include "dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#ifndef GPS_BIN_TO_DATA
#define GPS_BIN_TO_DATA "../share"
#endif

namespace gps {

namespace {

// Whether this process may make files in the folder: by its effective ids, as the
// writes will be checked, and so also false on a read-only mount.
bool writableFolder(const QString& path) {
    return faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// A folder the program may keep its files in: there, a folder and writable.
QString folderProblem(const QString& path, const QString& whose) {
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (!info.exists()) return whose + QStringLiteral("不存在：") + shown;
    if (!info.isDir()) return whose + QStringLiteral("不是文件夹：") + shown;
    if (!writableFolder(path)) return whose + QStringLiteral("无法写入：") + shown;
    return {};
}

// Installed by the install rules (the package's /usr/bin): its menu entry lies in
// the data folder beside the bin folder. Root may write /usr/bin, so writability
// alone would put a catalogue there.
bool installedProgram(const QString& programFolder, const QString& desktopId) {
    if (desktopId.isEmpty()) return false;
    const QString entry =
        QStringLiteral(GPS_BIN_TO_DATA "/applications/") + desktopId + QStringLiteral(".desktop");
    return QFileInfo(QDir(programFolder).filePath(entry)).isFile();
}

}  // namespace

QByteArray databasePassword() {
    const QByteArray fromEnv = qgetenv("GPSDATA_PASSWORD");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QByteArrayLiteral("DumoKer");
}

CatalogueFolder chooseCatalogueFolder(const QString& programFolder, const QString& desktopId) {
    CatalogueFolder out;
    const QByteArray named = qgetenv("GPSDATA_DIR");
    if (!named.isEmpty()) {
        // Never made here: a mistyped name must not start an empty catalogue.
        out.path = QDir::cleanPath(QDir::current().absoluteFilePath(QFile::decodeName(named)));
        const QString problem = folderProblem(out.path, QStringLiteral("环境变量 GPSDATA_DIR 所指的文件夹"));
        if (!problem.isEmpty()) {
            out.problem = problem + QStringLiteral("\n请建立该文件夹或更改 GPSDATA_DIR，再启动程序。");
        }
        return out;
    }
    if (!installedProgram(programFolder, desktopId) && writableFolder(programFolder)) {
        out.path = programFolder;
        return out;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        out.problem = QStringLiteral("找不到用户的数据文件夹（HOME 未设置）");
        return out;
    }
    out.path = QDir(data).filePath(userCatalogueFolderName());
    if (!QDir().mkpath(out.path)) {
        out.problem = QStringLiteral("无法建立数据文件夹：") + QDir::toNativeSeparators(out.path);
        return out;
    }
    out.problem = folderProblem(out.path, QStringLiteral("数据文件夹"));
    return out;
}

std::optional<AppContext> startUpContext(const CatalogueFolder& folder, Dialogs* dialogs) {
    if (!folder.problem.isEmpty()) {
        dialogs->message(nullptr, QStringLiteral("无法使用数据文件夹，程序将退出。\n") + folder.problem,
                         MessageStyle::Warning);
        return std::nullopt;
    }
    AppContext ctx;
    ctx.programFolder = folder.path;
    ctx.password = databasePassword();
    ctx.dialogs = dialogs;
    ctx.endProgram = [] { QCoreApplication::exit(0); };
    return ctx;
}

std::optional<AppContext> startUpContext() {
    static QtDialogs dialogs;
    return startUpContext(
        chooseCatalogueFolder(QCoreApplication::applicationDirPath(), QGuiApplication::desktopFileName()),
        &dialogs);
}

}  // namespace gps
