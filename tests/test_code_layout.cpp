// The shape the code keeps: the engine behind one wrapper, a core without windows,
// backends that reach neither each other nor each other's client library, and
// every column name written once.
#include "device_record.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

QStringList productFiles() {
    QStringList out;
    for (const char* sub : {"core", "widgets", "query_tool", "collector"}) {
        QDirIterator it(QStringLiteral(GPS_SOURCE_DIR "/") + sub, {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
    }
    return out;
}

QString textOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

QString relative(const QString& path) {
    return path.mid(QStringLiteral(GPS_SOURCE_DIR "/").size());
}

// Symbols a binary file defines or needs, as nm lists them.
QSet<QString> symbols(const QStringList& args) {
    QProcess nm;
    nm.start(QStringLiteral("nm"), args);
    nm.waitForFinished(60000);
    QSet<QString> out;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.isEmpty() || parts.last().isEmpty()) continue;
        // Exported names carry their version ("…@@Qt_6"); references do not.
        QByteArray name = parts.last();
        if (const qsizetype at = name.indexOf('@'); at > 0) name.truncate(at);
        out.insert(QString::fromLatin1(name));
    }
    return out;
}

// The core's archives, one a library.
const char* const kCoreLibraries[] = {MODEL_LIBRARY, SQLCIPHER_LIBRARY, POSTGRES_LIBRARY, TRANSFER_LIBRARY,
                                      PROGRAM_LIBRARY};

QSet<QString> needed(const char* archive) {
    return symbols({QStringLiteral("-u"), QString::fromUtf8(archive)});
}

// What an archive defines for others: its own functions and data, not the weak
// copies of inline and template code that every user emits alike.
QSet<QString> ownDefinitions(const char* archive) {
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("--defined-only"), QString::fromUtf8(archive)});
    nm.waitForFinished(60000);
    QSet<QString> out;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() != 3) continue;
        if (parts[1] == "T" || parts[1] == "D" || parts[1] == "B" || parts[1] == "R") {
            out.insert(QString::fromLatin1(parts[2]));
        }
    }
    return out;
}

bool isEngineSymbol(const QString& s) {
    return s.startsWith(QLatin1String("sqlite3")) || s.startsWith(QLatin1String("sqlcipher"));
}
bool isServerClientSymbol(const QString& s) {
    return s.startsWith(QLatin1String("PQ")) || s.startsWith(QLatin1String("pg_")) ||
           s.startsWith(QLatin1String("lo_"));
}

QString those(const QSet<QString>& symbols, bool (*which)(const QString&)) {
    QStringList out;
    for (const QString& s : symbols) {
        if (which(s)) out << s;
    }
    return out.join(QLatin1Char(' '));
}

}  // namespace

class CodeLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyTheWrapperReachesTheEngine() {
        const QRegularExpression engine(
            QStringLiteral("\\bsqlite3_\\w+\\s*\\(|#\\s*include\\s*[<\"]sqlite3|SQLITE_HAS_CODEC"));
        const QStringList files = productFiles();
        QVERIFY(files.size() > 20);
        for (const QString& f : files) {
            if (relative(f) == QLatin1String("core/sqlcipher/sql_connection.cpp")) continue;
            const auto m = engine.match(textOf(f));
            QVERIFY2(!m.hasMatch(), qPrintable(relative(f) + ": " + m.captured()));
        }
    }

    // Likewise the server's client library: one wrapper includes it and calls it.
    void onlyTheWrapperReachesTheServer() {
        const QRegularExpression client(
            QStringLiteral("\\bPQ\\w+\\s*\\(|#\\s*include\\s*[<\"](libpq|postgresql/)"));
        bool wrapperDoes = false;
        for (const QString& f : productFiles()) {
            const auto m = client.match(textOf(f));
            if (relative(f) == QLatin1String("core/postgres/pg_connection.cpp")) {
                wrapperDoes = m.hasMatch();
                continue;
            }
            QVERIFY2(!m.hasMatch(), qPrintable(relative(f) + ": " + m.captured()));
        }
        QVERIFY(wrapperDoes);
    }

    // Neither the sources nor the built library of the core reach past QtCore.
    void coreHasNoWindows() {
        const QRegularExpression guiInclude(
            QStringLiteral("#\\s*include\\s*<(QtWidgets|QtGui|QWidget|QApplication|QGuiApplication|QFont|"
                           "QPixmap|QImage|QColor|QPainter|QMessageBox|QDialog|QClipboard)"));
        for (const QString& f : productFiles()) {
            if (!relative(f).startsWith(QLatin1String("core/"))) continue;
            const auto m = guiInclude.match(textOf(f));
            QVERIFY2(!m.hasMatch(), qPrintable(relative(f) + ": " + m.captured()));
        }
        QSet<QString> needed;
        for (const char* lib : kCoreLibraries) needed |= ::needed(lib);
        QVERIFY(needed.size() > 50);
        for (const char* lib : {QT_WIDGETS_LIBRARY, QT_GUI_LIBRARY}) {
            const QSet<QString> offered =
                symbols({QStringLiteral("-D"), QStringLiteral("--defined-only"), QString::fromUtf8(lib)});
            QVERIFY2(offered.size() > 1000, lib);
            const QSet<QString> used = needed & offered;
            QVERIFY2(used.isEmpty(), qPrintable(QStringList(used.values()).join(QLatin1Char(' '))));
        }
    }

    // At link level: the server's backend needs nothing of SQLCipher, the file's
    // nothing of libpq, neither anything the other defines, and the model neither
    // engine nor any backend, import or export.
    void backendsStayApart() {
        const QSet<QString> model = needed(MODEL_LIBRARY);
        const QSet<QString> file = needed(SQLCIPHER_LIBRARY);
        const QSet<QString> server = needed(POSTGRES_LIBRARY);
        // Each backend does reach its own engine, so the checks below look at real lists.
        QVERIFY(!those(file, isEngineSymbol).isEmpty());
        QVERIFY(!those(server, isServerClientSymbol).isEmpty());

        QVERIFY2(those(server, isEngineSymbol).isEmpty(), qPrintable(those(server, isEngineSymbol)));
        QVERIFY2(those(file, isServerClientSymbol).isEmpty(), qPrintable(those(file, isServerClientSymbol)));
        QVERIFY2(those(model, isEngineSymbol).isEmpty(), qPrintable(those(model, isEngineSymbol)));
        QVERIFY2(those(model, isServerClientSymbol).isEmpty(),
                 qPrintable(those(model, isServerClientSymbol)));

        const QSet<QString> fileDefines = ownDefinitions(SQLCIPHER_LIBRARY);
        const QSet<QString> serverDefines = ownDefinitions(POSTGRES_LIBRARY);
        QVERIFY(fileDefines.size() > 20 && serverDefines.size() > 20);
        // The program's choice does name both, so the comparison finds such a use.
        const QSet<QString> program = needed(PROGRAM_LIBRARY);
        QVERIFY(program.intersects(fileDefines) && program.intersects(serverDefines));
        const auto joined = [](const QSet<QString>& s) {
            return QStringList(s.values()).join(QLatin1Char(' '));
        };
        QVERIFY2((server & fileDefines).isEmpty(), qPrintable(joined(server & fileDefines)));
        QVERIFY2((file & serverDefines).isEmpty(), qPrintable(joined(file & serverDefines)));
        const QSet<QString> aboveModel =
            fileDefines | serverDefines | ownDefinitions(TRANSFER_LIBRARY) | ownDefinitions(PROGRAM_LIBRARY);
        QVERIFY2((model & aboveModel).isEmpty(), qPrintable(joined(model & aboveModel)));
    }

    // Each column name stands as a literal in one place of the product code.
    void everyColumnNameIsSpelledOnce() {
        QStringList names(gps::fieldNames().begin(), gps::fieldNames().end());
        names << gps::idColumnName();
        QMap<QString, QStringList> where;
        for (const QString& f : productFiles()) {
            const QString text = textOf(f);
            for (const QString& name : names) {
                const int n = text.count(QLatin1Char('"') + name + QLatin1Char('"'));
                for (int i = 0; i < n; ++i) where[name] << relative(f);
            }
        }
        for (const QString& name : names) {
            QVERIFY2(where[name] == QStringList{QStringLiteral("core/model/columns.h")},
                     qPrintable(name + ": " + where[name].join(QStringLiteral(", "))));
        }
    }
};

QTEST_GUILESS_MAIN(CodeLayoutTest)
#include "test_code_layout.moc"
