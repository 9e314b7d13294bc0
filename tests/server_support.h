#pragma once

#include "server_catalogue.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace gps::test {

// The one way to put a suite on the server: called from initTestCase_data(), every
// test of the suite runs twice, with its catalogue in a file (global data row
// "file") and on the test server ("server"); onServer() tells which run this is.
void onBothBackends();
bool onServer();

// The superuser connection string of the server the test command started
// (GPS_TEST_SERVER, set by ctest); a test run without it stops at once.
QByteArray testServer();

// Runs SQL through psql as the connection string's user. `vars` become psql
// variables, quoted where used as :'name' (a value) or :"name" (a name), so the
// tests paste nothing either. Returns the unaligned output; `ok` says whether psql
// succeeded (without it a failure is fatal).
QString psql(const QByteArray& conninfo, const QString& sql, const QMap<QString, QString>& vars = {},
             bool* ok = nullptr);

// The connection string `conninfo` with another user and database.
QByteArray withLogin(const QByteArray& conninfo, const QString& user, const QString& database);

// A database of its own on a test server, owned by role gps_app as a team's would
// be, and dropped with everything connected to it at destruction.
class ServerDatabase {
public:
    explicit ServerDatabase(const QByteArray& server = testServer(),
                            const QString& owner = QStringLiteral("gps_app"));
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    const QString& name() const { return name_; }
    // What a user puts into GPSDATA_SERVER.
    QByteArray conninfo() const { return withLogin(server_, owner_, name_); }
    // Another connection to the catalogue, as another program makes one.
    std::unique_ptr<ServerCatalogue> open() const { return ServerCatalogue::connect(conninfo()); }
    // SQL as the superuser in this database.
    QString sql(const QString& text, const QMap<QString, QString>& vars = {}) const;

private:
    QByteArray server_;
    QString owner_;
    QString name_;
};

// GPSDATA_SERVER as a user sets it before starting a program; restored after.
class ServerSetting {
public:
    explicit ServerSetting(const QByteArray& value);
    ~ServerSetting();
    ServerSetting(const ServerSetting&) = delete;
    ServerSetting& operator=(const ServerSetting&) = delete;

private:
    QByteArray saved_;
    bool wasSet_;
};

// A server of the test's own in a temporary folder, to stop, kill and start again
// without disturbing other tests. Removed at destruction.
class OwnServer {
public:
    OwnServer();
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    const QByteArray& server() const { return server_; }
    // fast: sessions are ended cleanly; immediate: every server process ends at
    // once, as when the machine's server is killed.
    bool stop(const QString& mode = QStringLiteral("fast"));
    bool start();

private:
    QTemporaryDir dir_;
    QByteArray server_;
};

}  // namespace gps::test
