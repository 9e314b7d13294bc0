// Statement texts are never pasted together from values, and the password shows
// up nowhere but as the key: not in a box, not in a file beside the catalogue,
// not on a program's output.
#include "collection_window.h"
#include "fault_support.h"
#include "query_window_fixture.h"
#include "state_file.h"

#include <QDirIterator>
#include <QRegularExpression>

using namespace gps;
using namespace gps::test;

namespace {

const QByteArray kSecret = QByteArrayLiteral("Pw-7Qz!秘钥");

QStringList sourceFiles() {
    QStringList out;
    for (const char* sub : {"core", "widgets", "query_tool", "collector"}) {
        QDirIterator it(QStringLiteral(GPS_SOURCE_DIR "/") + sub, {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
    }
    return out;
}

// Every file under `folder`, holding the secret in plain bytes or as UTF-16.
QStringList filesHolding(const QString& folder, const QByteArray& secret) {
    QStringList out;
    const QByteArray utf16 = QByteArray(reinterpret_cast<const char*>(QString::fromUtf8(secret).utf16()),
                                        QString::fromUtf8(secret).size() * 2);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QByteArray bytes = fileBytes(f);
        if (bytes.contains(secret) || bytes.contains(utf16)) out << f;
    }
    return out;
}

}  // namespace

class SecretsAndStatementsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only the connection wrapper talks to the engine's statement calls, and it
    // takes nothing but the consteval Sql; the compile check of the build proves
    // that a pasted text is refused.
    void onlyTheWrapperRunsStatements() {
        const QRegularExpression engineCall(QStringLiteral("sqlite3_(prepare|exec|key|get_table|mprintf)"));
        const QStringList files = sourceFiles();
        QVERIFY(files.size() > 10);
        for (const QString& f : files) {
            if (f.endsWith(QStringLiteral("core/sqlcipher/sql_connection.cpp"))) continue;
            const QString text = QString::fromUtf8(fileBytes(f));
            QVERIFY2(!engineCall.match(text).hasMatch(), qPrintable(f));
        }
        const QString header =
            QString::fromUtf8(fileBytes(GPS_SOURCE_DIR "/core/sqlcipher/sql_connection.h"));
        const QString sqlText = QString::fromUtf8(fileBytes(GPS_SOURCE_DIR "/core/model/sql_text.h"));
        QVERIFY(sqlText.contains(QStringLiteral("consteval Sql(const char* text)")));
        QVERIFY(header.contains(QStringLiteral("#include \"sql_text.h\"")));
        QVERIFY(header.contains(QStringLiteral("void exec(Sql sql);")));
        QVERIFY(header.contains(QStringLiteral("Statement prepare(Sql sql);")));
    }

    // Both windows, their commands and their failures with a distinctive password.
    void passwordStaysOutOfBoxesAndFiles() {
        Sandbox box;
        AppContext ctx = box.context();
        ctx.password = kSecret;
        {
            collector::CollectionWindow collector(ctx);
            QVERIFY(collector.isConnected());
            const DeviceRecord r = fault::submittedRecord(1);
            fillInputs(&collector, r);
            collector.findChild<QPushButton*>("Tjsj")->click();
            collector.findChild<QPushButton*>("Tjsj")->click();  // duplicate
            collector.findChild<QPushButton*>("Lstc")->click();
        }
        {
            query::MainWindow query(ctx);
            query.start();
            QTemporaryDir other;
            const QString foreign = databasePathIn(other.path());
            makeCatalogue(foreign, {sampleRecord()});  // the usual key: does not fit
            box.dialogs.fileNames = {foreign, box.folder(), box.databasePath()};
            for (int i = 0; i < 3; ++i) query.findChild<QPushButton*>("Command5")->click();
        }
        QVERIFY(box.dialogs.shown.size() >= 5);
        for (const auto& s : box.dialogs.shown)
            QVERIFY2(!s.text.contains(QString::fromUtf8(kSecret)), qPrintable(s.text));
        QVERIFY(QFile::exists(collector::stateFilePath(box.folder())));
        QCOMPARE(filesHolding(box.folder(), kSecret), QStringList());
        QCOMPARE(filesHolding(box.folder(), "Pw-7Qz"), QStringList());
    }

    // The real programs, started with the password setting from a folder of
    // their own: nothing of it on stdout or stderr or in the files they make.
    void programsKeepThePasswordOffTheirOutput_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("sarvish") << QStringLiteral(SARVISH_PATH);
        QTest::newRow("venlorm") << QStringLiteral(VENLORM_PATH);
    }
    void programsKeepThePasswordOffTheirOutput() {
        QFETCH(QString, program);
        QTemporaryDir folder;
        const QString copy = folder.filePath(QFileInfo(program).fileName());
        QVERIFY(QFile::copy(program, copy));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("GPSDATA_PASSWORD", QString::fromUtf8(kSecret));
        env.insert("QT_DEBUG_PLUGINS", "1");  // as talkative as Qt gets
        p.setProcessEnvironment(env);
        p.start(copy, {});
        QVERIFY(p.waitForStarted());
        // Up once its catalogue exists; then it is stopped from outside.
        for (int i = 0; i < 200 && !QFile::exists(databasePathIn(folder.path())); ++i) QTest::qWait(25);
        QTest::qWait(200);
        p.kill();
        p.waitForFinished();
        QVERIFY(QFile::exists(databasePathIn(folder.path())));
        QVERIFY(!p.readAllStandardOutput().contains("Pw-7Qz"));
        QVERIFY(!p.readAllStandardError().contains("Pw-7Qz"));
        QCOMPARE(filesHolding(folder.path(), "Pw-7Qz"), QStringList());
        // ...and the catalogue it made opens with that password only.
        QVERIFY(openFile(databasePathIn(folder.path()), kSecret));
        QVERIFY(!openFile(databasePathIn(folder.path()), testKey()));
    }
};

QTEST_MAIN(SecretsAndStatementsTest)
#include "test_secrets_and_statements.moc"
