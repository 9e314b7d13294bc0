// Where the programs keep their catalogue: beside a program in a writable folder of
// its own (scripts/run.sh, a copied folder), in the user's data folder when the
// package installed it or its folder cannot be written, in GPSDATA_DIR when that is
// set; and a folder that cannot be used stops the start with a box saying why.
#include "app_context.h"
#include "fault_support.h"
#include "real_dialogs.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace gps;
using namespace gps::fault;
using namespace gps::test;

namespace {

const QString kId = QStringLiteral("org.gpscatalogue.venlorm");

// A variable as a user sets it before starting a program; put back afterwards.
class Env {
public:
    Env(const char* name, const QString& value) : name_(name), saved_(qgetenv(name)) {
        wasSet_ = qEnvironmentVariableIsSet(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~Env() {
        if (wasSet_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

private:
    const char* name_;
    QByteArray saved_;
    bool wasSet_ = false;
};

// A home of its own and, as the package lays it out, usr/bin with the menu
// entries in usr/share/applications.
struct Machine {
    QTemporaryDir dir;
    QString home() const { return dir.filePath("home"); }
    QString bin() const { return dir.filePath("root/usr/bin"); }
    QString userFolder() const { return home() + "/.local/share/gps-catalogue"; }

    Machine() {
        QVERIFY(dir.isValid());
        // Reachable by the unprivileged user the permission cases act as.
        QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QVERIFY(QDir().mkpath(home()));
        QVERIFY(QDir().mkpath(bin()));
    }
    void installEntry(const QString& id) {
        const QString apps = dir.filePath("root/usr/share/applications");
        QVERIFY(QDir().mkpath(apps));
        QFile entry(apps + "/" + id + ".desktop");
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=x\nExec=venlorm\n");
    }
};

}  // namespace

class CatalogueFolderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Where the catalogue lives with nothing set: the program's own folder unless
    // it was installed, whatever XDG_DATA_HOME says; installed, the user's data
    // folder, made on the way.
    void chosenFolder_data() {
        QTest::addColumn<QString>("entry");  // the menu entry installed beside bin/
        QTest::addColumn<bool>("xdgSet");
        QTest::addColumn<bool>("besideProgram");
        QTest::newRow("run.sh layout") << QString() << false << true;
        QTest::newRow("run.sh layout, XDG_DATA_HOME set") << QString() << true << true;
        QTest::newRow("another program's entry") << QStringLiteral("org.example.other") << false << true;
        QTest::newRow("installed") << kId << false << false;
        QTest::newRow("installed, XDG_DATA_HOME set") << kId << true << false;
    }
    void chosenFolder() {
        QFETCH(QString, entry);
        QFETCH(bool, xdgSet);
        QFETCH(bool, besideProgram);
        Machine m;
        if (!entry.isEmpty()) m.installEntry(entry);
        const QString xdg = m.dir.filePath("xdg");
        Env home("HOME", m.home());
        Env data("XDG_DATA_HOME", xdgSet ? xdg : QString());
        Env named("GPSDATA_DIR", QString());
        const CatalogueFolder f = chooseCatalogueFolder(m.bin(), kId);
        QCOMPARE(f.problem, QString());
        const QString user = xdgSet ? xdg + "/gps-catalogue" : m.userFolder();
        QCOMPARE(f.path, besideProgram ? m.bin() : user);
        // The data folder is made only when it is used.
        QCOMPARE(QFileInfo(user).isDir(), !besideProgram);
    }

    // A program folder the user may not write, as an installation elsewhere than
    // the package's: the user's data folder.
    void readOnlyProgramFolder() {
        Machine m;
        QVERIFY(handOver(m.home(), 0755));
        QVERIFY(handOver(m.bin(), 0555));
        if (!writeIsRefused(m.bin() + "/probe"))
            QSKIP("this machine lets an unprivileged user write regardless of the mode bits");
        Env home("HOME", m.home());
        Env data("XDG_DATA_HOME", QString());
        Env named("GPSDATA_DIR", QString());
        CatalogueFolder f;
        {
            Unprivileged as;
            f = chooseCatalogueFolder(m.bin(), QString());
        }
        QCOMPARE(f.problem, QString());
        QCOMPARE(f.path, m.userFolder());
        QVERIFY(QFileInfo(f.path).isDir());
        handOver(m.bin(), 0755);
    }

    // GPSDATA_DIR names the folder, installed or not; a relative name is taken
    // from the folder the program was started in.
    void namedFolder_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("relative");
        QTest::newRow("beside a program") << false << false;
        QTest::newRow("installed") << true << false;
        QTest::newRow("relative name") << true << true;
    }
    void namedFolder() {
        QFETCH(bool, installed);
        QFETCH(bool, relative);
        Machine m;
        if (installed) m.installEntry(kId);
        const QString folder = m.dir.filePath("team catalogue");
        QVERIFY(QDir().mkpath(folder));
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m.dir.path()));
        Env home("HOME", m.home());
        Env named("GPSDATA_DIR", relative ? QStringLiteral("team catalogue") : folder);
        const CatalogueFolder f = chooseCatalogueFolder(m.bin(), kId);
        QDir::setCurrent(cwd);
        QCOMPARE(f.problem, QString());
        QCOMPARE(f.path, folder);
        QVERIFY(!QFileInfo::exists(m.userFolder()));
    }

    // A GPSDATA_DIR that cannot hold the files, or a data folder that cannot be
    // made: why, with the folder's name; nothing is made in its place.
    void unusableFolder_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("GPSDATA_DIR missing") << "missing"
                                             << "环境变量 GPSDATA_DIR 所指的文件夹不存在：";
        QTest::newRow("GPSDATA_DIR a file") << "file"
                                            << "环境变量 GPSDATA_DIR 所指的文件夹不是文件夹：";
        QTest::newRow("GPSDATA_DIR read-only") << "read-only"
                                               << "环境变量 GPSDATA_DIR 所指的文件夹无法写入：";
        QTest::newRow("data folder under a file") << "data under a file"
                                                  << "无法建立数据文件夹：";
    }
    void unusableFolder() {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        Machine m;
        m.installEntry(kId);
        QString folder = m.dir.filePath("named");
        Env home("HOME", m.home());
        std::optional<Env> named;
        std::optional<Env> data;
        if (kind == "data under a file") {
            QFile file(m.dir.filePath("data"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            data.emplace("XDG_DATA_HOME", file.fileName());
            named.emplace("GPSDATA_DIR", QString());
            folder = file.fileName() + "/gps-catalogue";
        } else {
            named.emplace("GPSDATA_DIR", folder);
        }
        if (kind == "file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const bool readOnly = kind == "read-only";
        if (readOnly) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(handOver(folder, 0555));
            if (!writeIsRefused(folder + "/probe"))
                QSKIP("this machine lets an unprivileged user write regardless of the mode bits");
        }
        CatalogueFolder f;
        {
            std::optional<Unprivileged> as;
            if (readOnly) as.emplace();
            f = chooseCatalogueFolder(m.bin(), kId);
        }
        if (readOnly) handOver(folder, 0755);
        QVERIFY2(f.problem.startsWith(problem + folder), qPrintable(f.problem));
        QCOMPARE(f.path, folder);
        if (kind == "missing") QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(m.userFolder()));
    }

    // The start: a usable folder gives the windows their context without a box;
    // an unusable one a warning and no context, so the program ends untouched.
    void startUp() {
        RecordingDialogs dialogs;
        const std::optional<AppContext> ctx = startUpContext(CatalogueFolder{"/some/folder", {}}, &dialogs);
        QVERIFY(ctx);
        QCOMPARE(ctx->programFolder, QStringLiteral("/some/folder"));
        QCOMPARE(ctx->dialogs, &dialogs);
        QCOMPARE(dialogs.shown.size(), 0);

        const QString why = QStringLiteral("环境变量 GPSDATA_DIR 所指的文件夹不存在：/nowhere");
        QVERIFY(!startUpContext(CatalogueFolder{"/nowhere", why}, &dialogs));
        QCOMPARE(dialogs.texts(), QStringList({"无法使用数据文件夹，程序将退出。\n" + why}));
        QCOMPARE(dialogs.shown[0].style, MessageStyle::Warning);
    }

    // The same box as a user meets it: the real QMessageBox, closed with Enter.
    void startUpRealBox() {
        Machine m;
        Env named("GPSDATA_DIR", m.dir.filePath("missing"));
        const CatalogueFolder f = chooseCatalogueFolder(m.bin(), kId);
        QtDialogs real;
        RealDialogs driver;
        driver.message(Answer::enter());
        QVERIFY(!startUpContext(f, &real));
        QVERIFY2(driver.finish(), qPrintable(driver.report()));
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("提示"));
        QCOMPARE(driver.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(driver.seen[0].text, "无法使用数据文件夹，程序将退出。\n" + f.problem);
        QVERIFY(driver.seen[0].text.contains(m.dir.filePath("missing")));
    }
};

QTEST_MAIN(CatalogueFolderTest)
#include "test_catalogue_folder.moc"
