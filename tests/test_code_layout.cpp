// The shape the code keeps: the engine behind one wrapper, a core without windows,
// and every column name written once.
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

QString relative(const QString& path) { return path.mid(QStringLiteral(GPS_SOURCE_DIR "/").size()); }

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
            if (relative(f) == QLatin1String("core/sql_connection.cpp")) continue;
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
            if (relative(f) == QLatin1String("core/pg_connection.cpp")) {
                wrapperDoes = m.hasMatch();
                continue;
            }
            QVERIFY2(!m.hasMatch(), qPrintable(relative(f) + ": " + m.captured()));
        }
        QVERIFY(wrapperDoes);
    }

    // Neither the sources nor the built library of the core reach past QtCore.
    void coreHasNoWindows() {
        const QRegularExpression guiInclude(QStringLiteral(
            "#\\s*include\\s*<(QtWidgets|QtGui|QWidget|QApplication|QGuiApplication|QFont|"
            "QPixmap|QImage|QColor|QPainter|QMessageBox|QDialog|QClipboard)"));
        for (const QString& f : productFiles()) {
            if (!relative(f).startsWith(QLatin1String("core/"))) continue;
            const auto m = guiInclude.match(textOf(f));
            QVERIFY2(!m.hasMatch(), qPrintable(relative(f) + ": " + m.captured()));
        }
        const QSet<QString> needed = symbols({QStringLiteral("-u"), QStringLiteral(CORE_LIBRARY)});
        QVERIFY(needed.size() > 50);
        for (const char* lib : {QT_WIDGETS_LIBRARY, QT_GUI_LIBRARY}) {
            const QSet<QString> offered =
                symbols({QStringLiteral("-D"), QStringLiteral("--defined-only"), QString::fromUtf8(lib)});
            QVERIFY2(offered.size() > 1000, lib);
            const QSet<QString> used = needed & offered;
            QVERIFY2(used.isEmpty(), qPrintable(QStringList(used.values()).join(QLatin1Char(' '))));
        }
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
            QVERIFY2(where[name] == QStringList{QStringLiteral("core/columns.h")},
                     qPrintable(name + ": " + where[name].join(QStringLiteral(", "))));
        }
    }
};

QTEST_GUILESS_MAIN(CodeLayoutTest)
#include "test_code_layout.moc"
