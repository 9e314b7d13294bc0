/*
 * Wraps the command-line tools the server tests rely on: psql for SQL and a bash script that
 * starts and removes a private server. ServerDatabase creates a uniquely named database when built
 * and force-drops it when destroyed. ServerSetting swaps GPSDATA_SERVER for its lifetime and then
 * restores or unsets it. OwnServer starts a server in its temporary directory and removes it at
 * the end. Each child process gets up to 120 seconds.
 */
#include "server_support.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <unistd.h>

namespace gps::test {

namespace {

QString serverScript() {
    // GPS_SOURCE_DIR is a string macro joined to the literal at compile time.
    return QStringLiteral(GPS_SOURCE_DIR "/tests/pg_test_server.sh");
}

// ok is true only for a normal exit with code 0 within the time limit. stderr is logged on
// failure, and the trimmed stdout is returned either way.
QByteArray runScript(const QStringList& args, bool* ok) {
    QProcess p;
    p.start(QStringLiteral("bash"), QStringList{serverScript()} + args);
    const bool done = p.waitForFinished(120000);
    *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!*ok) qWarning("%s: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    return p.readAllStandardOutput().trimmed();
}

}  // namespace

void onBothBackends() {
    // Adds the two global data rows; onServer() reads the current row's backend through
    // QFETCH_GLOBAL.
    QTest::addColumn<QString>("backend");
    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("server") << QStringLiteral("server");
}

bool onServer() {
    QFETCH_GLOBAL(QString, backend);
    return backend == QLatin1String("server");
}

QByteArray testServer() {
    const QByteArray server = qgetenv("GPS_TEST_SERVER");
    // qFatal ends the whole test program, not just the current test.
    if (server.isEmpty()) qFatal("GPS_TEST_SERVER is not set: run this test through ctest");
    return server;
}

QString psql(const QByteArray& conninfo, const QString& sql, const QMap<QString, QString>& vars, bool* ok) {
    // -X skips psqlrc, -q is quiet, -A and -t print bare unaligned rows, and ON_ERROR_STOP makes
    // the first SQL error end psql with a nonzero exit.
    QStringList args{QString::fromUtf8(conninfo),
                     QStringLiteral("-X"),
                     QStringLiteral("-q"),
                     QStringLiteral("-A"),
                     QStringLiteral("-t"),
                     QStringLiteral("-v"),
                     QStringLiteral("ON_ERROR_STOP=1")};
    for (auto it = vars.begin(); it != vars.end(); ++it) {
        // Each entry becomes -v name=value; psql does the quoting where the SQL writes :'name' or
        // :"name".
        args << QStringLiteral("-v") << it.key() + QLatin1Char('=') + it.value();
    }
    QProcess p;
    p.start(QStringLiteral("psql"), args);
    // The SQL goes in on stdin; closing the write channel ends the input, so psql runs it and
    // exits.
    p.write(sql.toUtf8());
    p.closeWriteChannel();
    const bool done = p.waitForFinished(120000);
    const bool good = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QByteArray errors = p.readAllStandardError();
    // With ok given, a failure is only reported through it; without ok, it aborts with psql's
    // stderr and the SQL.
    if (ok) {
        *ok = good;
    } else if (!good) {
        qFatal("psql failed: %s\n%s", errors.constData(), qPrintable(sql));
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QByteArray withLogin(const QByteArray& conninfo, const QString& user, const QString& database) {
    QString s = QString::fromUtf8(conninfo);
    // Replaces a whole user= token up to the next space. For example, "host=/tmp user=postgres
    // dbname=x" with gps_app and d1 becomes "host=/tmp user=gps_app dbname=d1". A string with no
    // user= or dbname= keeps none.
    s.replace(QRegularExpression(QStringLiteral("\\buser=\\S+")), QStringLiteral("user=") + user);
    s.replace(QRegularExpression(QStringLiteral("\\bdbname=\\S+")), QStringLiteral("dbname=") + database);
    return s.toUtf8();
}

ServerDatabase::ServerDatabase(const QByteArray& server, const QString& owner)
    : server_(server), owner_(owner) {
    // The static counter keeps databases from one process apart, and the pid keeps parallel
    // processes apart.
    static QAtomicInt serial;
    QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Anything but lowercase letters, digits and _ becomes _, uppercase letters included, so
    // "Test-X" gives "_est__".
    program.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
    name_ = QStringLiteral("%1_%2_%3").arg(program.left(30)).arg(getpid()).arg(serial.fetchAndAddRelaxed(1));
    psql(server_, QStringLiteral("CREATE DATABASE :\"db\" OWNER :\"owner\";"),
         {{QStringLiteral("db"), name_}, {QStringLiteral("owner"), owner_}});
}

ServerDatabase::~ServerDatabase() {
    bool ok = false;
    // ok is passed so a failed drop does not abort from inside a destructor; FORCE ends the
    // sessions still connected.
    psql(server_, QStringLiteral("DROP DATABASE IF EXISTS :\"db\" WITH (FORCE);"),
         {{QStringLiteral("db"), name_}}, &ok);
}

QString ServerDatabase::sql(const QString& text, const QMap<QString, QString>& vars) const {
    // Runs as the postgres user, in this database.
    return psql(withLogin(server_, QStringLiteral("postgres"), name_), text, vars);
}

ServerSetting::ServerSetting(const QByteArray& value)
    : saved_(qgetenv("GPSDATA_SERVER")), wasSet_(qEnvironmentVariableIsSet("GPSDATA_SERVER")) {
    qputenv("GPSDATA_SERVER", value);
}

ServerSetting::~ServerSetting() {
    if (wasSet_) {
        qputenv("GPSDATA_SERVER", saved_);
    } else {
        qunsetenv("GPSDATA_SERVER");
    }
}

OwnServer::OwnServer() {
    bool ok = false;
    // The script's stdout is the new server's connection string.
    server_ = runScript({QStringLiteral("start"), dir_.path()}, &ok);
    if (!ok) qFatal("could not start a server of the test's own");
}

OwnServer::~OwnServer() {
    bool ok = false;
    runScript({QStringLiteral("remove"), dir_.path()}, &ok);
}

bool OwnServer::stop(const QString& mode) {
    QProcess p;
    // Calls the cluster script directly with the mode; its output is not read.
    p.start(QStringLiteral("bash"), {QStringLiteral(GPS_SOURCE_DIR "/scripts/pg-cluster.sh"),
                                     QStringLiteral("stop"), dir_.path(), mode});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

bool OwnServer::start() {
    bool ok = false;
    // Restarts in the same directory; the connection string it prints is dropped, and server_
    // keeps the first one.
    runScript({QStringLiteral("start"), dir_.path()}, &ok);
    return ok;
}

}  // namespace gps::test
