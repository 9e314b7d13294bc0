#include "damaged_files.h"
#include "query_window_fixture.h"
#include "record_import.h"
#include "table_export.h"

#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QTimer>
#include <QMouseEvent>
#include <QFile>
#include <optional>
#include <random>

using namespace gps;
using namespace gps::test;

namespace {

// The large imports' records. Under AddressSanitizer the memory bound is not
// checked (its shadow memory fills the address space), so a tenth of them takes
// the same path there.
#ifdef __SANITIZE_ADDRESS__
constexpr int kBig = 4000;
#else
constexpr int kBig = 40000;
#endif

// A collected file holding `records`, keyed like every catalogue file.
QString collected(const QString& folder, const QString& name, const QList<DeviceRecord>& records,
                  const QByteArray& key = testKey()) {
    QDir(folder).mkpath(name);
    const QString path = databasePathIn(folder + "/" + name);
    makeCatalogue(path, records, key);
    return path;
}

DeviceRecord variant(const QString& brand, int i) {
    DeviceRecord r = sampleRecord(brand, QStringLiteral("M%1").arg(i));
    return r;
}

// A keyed file whose table GPS is made by `createSql`, with rows from `fill`.
QString customFile(const QString& folder, const QString& name, Sql createSql) {
    const QString path = folder + "/" + name;
    Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, testKey());
    applyCipherSettings(c);
    c.exec(createSql);
    return path;
}

}  // namespace

class ImportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void importsNewRecordsOnceAndReloads() {
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), {variant("Old", 1)});
        f.start();
        const QString file =
            collected(f.box.folder(), "in",
                      {variant("Old", 1), variant("New", 1), variant("New", 1), variant("Newer", 2)});
        f.box.dialogs.fileNames.push_back(file);
        f.click("Command5");
        QCOMPARE(f.box.dialogs.filters, QStringList({"采集文件 (*.dat);;表格 (*.csv *.xlsx);;所有文件 (*)"}));
        QCOMPARE(f.box.dialogs.texts(), QStringList({"成功导入 2 条有效数据！"}));
        QCOMPARE(f.box.dialogs.shown[0].style, MessageStyle::Information);
        QCOMPARE(f.window->ImportFile, file);
        QCOMPARE(f.items("Sbpp"), QStringList({"全部", "New", "Newer", "Old"}));
        QCOMPARE(f.counts(), QStringLiteral("累计数据：3 条    当前数据：0 条"));
        QVERIFY(!f.get<QProgressBar>("PB")->isVisible());
        // The same file again takes nothing.
        f.box.dialogs.clear();
        f.box.dialogs.fileNames.push_back(file);
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"没有需要导入的数据！"}));
        QCOMPARE(f.box.dialogs.shown[0].style, MessageStyle::Warning);
        QCOMPARE(f.window->database()->totalCount(), 3);
        QVERIFY(!f.get<QProgressBar>("PB")->isVisible());
    }

    void oneOptionalFieldMakesARecordNew() {
        QueryWindowFixture f;
        DeviceRecord a = variant("B", 1);
        makeCatalogue(f.box.databasePath(), {a});
        f.start();
        DeviceRecord b = a;
        b[11] = QStringLiteral("SD Card");  // 外置卡名2 "" against "SD Card"
        f.box.dialogs.fileNames.push_back(collected(f.box.folder(), "in", {b}));
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"成功导入 1 条有效数据！"}));
        QVERIFY(f.window->database()->contains(b));
    }

    // While the import runs the window paints but takes no command, reads nothing
    // from the master and refuses to close; the result box comes after it ends.
    void windowWaitsForTheImport() {
        QueryWindowFixture f;
        QList<DeviceRecord> mine;
        for (int i = 0; i < 500; ++i) mine << variant("Mine", i);
        makeCatalogue(f.box.databasePath(), mine);
        f.start();
        f.click("Command1");
        QCOMPARE(f.grid()->model()->rowCount(), 500);
        auto* model = f.window->resultModel();
        const int64_t readBefore = model->rowsRead();
        f.box.dialogs.fileNames.push_back(collected(f.box.folder(), "in", {variant("New", 1)}));
        // Another program holds the master's write lock, so the import is sure to
        // be waiting when the checks below run; they release it.
        auto other = openFile(f.box.databasePath(), testKey());
        std::optional<Transaction> holding(std::in_place, other->connection());
        bool importing = false, disabled = false, closeRefused = false;
        int64_t readDuring = -1;
        QTimer::singleShot(0, [&] {
            importing = f.window->isImporting();
            disabled = !f.get<QGroupBox>("Frame1")->isEnabled() && !f.get<QGroupBox>("Frame2")->isEnabled() &&
                       !f.get<QGroupBox>("Frame5")->isEnabled();
            QCloseEvent close;
            QApplication::sendEvent(f.window.get(), &close);
            closeRefused = !close.isAccepted();
            QTest::mouseClick(f.get<QPushButton>("Command2"), Qt::LeftButton);
            f.grid()->scrollToBottom();
            f.grid()->viewport()->repaint();
            readDuring = model->rowsRead();
            holding.reset();
        });
        f.click("Command5");
        QVERIFY(importing);
        QVERIFY(disabled);
        QVERIFY(closeRefused);
        QCOMPARE(readDuring, readBefore);
        QCOMPARE(f.box.endCalls, 0);
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.box.dialogs.texts(), QStringList({"成功导入 1 条有效数据！"}));
        QVERIFY(!f.window->isImporting());
        QVERIFY(f.get<QGroupBox>("Frame1")->isEnabled());
        QCOMPARE(f.counts(), QStringLiteral("累计数据：501 条    当前数据：0 条"));
    }

    // Clicks that reach the window while an import runs are dropped, not run in
    // the middle of it or queued behind it.
    void clicksDuringImportAreDropped() {
        QueryWindowFixture f;
        f.start();
        QList<DeviceRecord> records;
        for (int i = 0; i < 50; ++i) records << variant("B", i);
        f.box.dialogs.fileNames.push_back(collected(f.box.folder(), "in", records));
        // Delivered at the import's first repaint.
        QPushButton* again = f.get<QPushButton>("Command5");
        const QPoint centre = again->rect().center();
        QCoreApplication::postEvent(
            again, new QMouseEvent(QEvent::MouseButtonPress, centre, again->mapToGlobal(centre),
                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            again, new QMouseEvent(QEvent::MouseButtonRelease, centre, again->mapToGlobal(centre),
                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        f.click("Command5");
        QCoreApplication::processEvents();
        QCOMPARE(f.box.dialogs.filters.size(), 1);  // the file dialog opened once
        QCOMPARE(f.box.dialogs.texts(), QStringList({"成功导入 50 条有效数据！"}));
    }

    void masterItselfTakesNothing() {
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), {variant("B", 1), variant("B", 2)});
        f.start();
        f.box.dialogs.fileNames.push_back(f.box.databasePath());
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"没有需要导入的数据！"}));
        QCOMPARE(f.window->database()->totalCount(), 2);
    }

    // The master chosen under another name, through a hard or a symbolic link,
    // is the master itself: nothing to take, no wait for a lock.
    void masterUnderAnotherName_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("message");
        QTest::newRow("hard link") << "hard" << 2 << "没有需要导入的数据！";
        QTest::newRow("symbolic link") << "symbolic" << 2 << "没有需要导入的数据！";
        QTest::newRow("hard link to an empty master") << "hard" << 0 << "没有提取到有效数据！";
    }
    void masterUnderAnotherName() {
        QFETCH(QString, link);
        QFETCH(int, records);
        QFETCH(QString, message);
        QueryWindowFixture f;
        QList<DeviceRecord> mine;
        for (int i = 0; i < records; ++i) mine << variant("B", i);
        makeCatalogue(f.box.databasePath(), mine);
        f.start();
        QDir(f.box.folder()).mkdir("elsewhere");
        const QString other = f.box.folder() + "/elsewhere/copy.dat";
        const QByteArray from = QFile::encodeName(f.box.databasePath());
        const QByteArray to = QFile::encodeName(other);
        QCOMPARE(link == "hard" ? ::link(from.constData(), to.constData())
                                : ::symlink(from.constData(), to.constData()),
                 0);
        const QByteArray before = fileBytes(f.box.databasePath());
        f.box.dialogs.fileNames.push_back(other);
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({message}));
        QCOMPARE(fileBytes(f.box.databasePath()), before);
        QCOMPARE(f.window->database()->totalCount(), records);
    }

    // A collected file far larger than the memory the import may take: the import
    // keeps per record a hash and a position, never the records themselves.
    void largeFileInBoundedMemory() {
        QTemporaryDir dir;
        const QString master = databasePathIn(dir.path());
        const DeviceRecord known = variant("Known", 1);
        makeCatalogue(master, {known});
        // kBig distinct records of 10 KB each (400 MB plain), the master's record and a
        // repeat of the first big one.
        const QString src = dir.path() + "/big.dat";
        {
            auto s = makeCatalogue(src, {known});
            Statement fill = s->connection().prepare(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                "INSERT INTO GPS(设备品牌,设备型号,设备类型) SELECT 'Big', 'M' || i, hex(zeroblob(5000)) FROM n");
            fill.bind(1, int64_t{kBig});
            fill.step();
            s->connection().exec(
                "INSERT INTO GPS(设备品牌,设备型号,设备类型) "
                "SELECT 设备品牌,设备型号,设备类型 FROM GPS WHERE 设备品牌 = 'Big' AND 设备型号 = 'M1'");
            QCOMPARE(s->totalCount(), kBig + 2);
        }
        QVERIFY(QFileInfo(src).size() > int64_t{kBig} * 10'000);
        // 200 MiB more than the process maps with the master open: half the file.
        // AddressSanitizer maps terabytes of shadow memory at start, so there the
        // import runs without the bound and only what it takes is checked.
#ifdef __SANITIZE_ADDRESS__
        fault::Worker w({"import", master, src});
#else
        fault::Worker w({"import", master, src, "200"});
#endif
        const bool finished = w.finish(300000);
        QVERIFY2(finished, w.lines().join(' ') + ' ' + w.errors());
        QVERIFY2(w.lines().contains(QByteArray("done 0 ") + QByteArray::number(kBig)), w.lines().join(' '));
        auto db = openFile(master, testKey());
        QCOMPARE(db->totalCount(), kBig + 1);
        QCOMPARE(db->count({"Big", std::nullopt, std::nullopt}), kBig);
        DeviceRecord last;
        last[0] = "Big";
        last[1] = "M" + QString::number(kBig);
        last[2] = QString(10000, QLatin1Char('0'));
        QVERIFY(db->contains(last));
#ifdef __SANITIZE_ADDRESS__
        QSKIP(
            "the memory bound is not checked under AddressSanitizer, whose shadow memory fills the address space");
#endif
    }

    // A CSV far larger than the memory the import may take: its rows wait in a
    // temporary file, never in memory, until they are compared and stored.
    void largeSheetInBoundedMemory() {
        QTemporaryDir dir;
        const QString master = databasePathIn(dir.path());
        DeviceRecord known;
        known[0] = "Known";
        known[1] = "K1";
        known[2] = "导航仪";
        makeCatalogue(master, {known});
        // kBig distinct rows of 10 KB each (400 MB plain), the master's record and a
        // repeat of the first big one.
        const QString src = dir.path() + "/big.csv";
        {
            QFile out(src);
            QVERIFY(out.open(QIODevice::WriteOnly));
            const QStringList names(fieldNames().begin(), fieldNames().end());
            const QByteArray empties(kFieldCount - 3, ',');
            const QByteArray big = QByteArray(10000, '0') + empties + "\r\n";
            QVERIFY(out.write(names.join(',').toUtf8() + "\r\n") > 0);
            QVERIFY(out.write(QStringLiteral("Known,K1,导航仪").toUtf8() + empties + "\r\n") > 0);
            for (int i = 1; i <= kBig; ++i)
                QVERIFY(out.write("Big,M" + QByteArray::number(i) + ',' + big) > 0);
            QVERIFY(out.write("Big,M1," + big) > 0);
        }
        QVERIFY(QFileInfo(src).size() > int64_t{kBig} * 10'000);
        // 128 MiB more than the process maps with the master open: a third of the
        // file. Under AddressSanitizer only what it takes is checked, as above.
#ifdef __SANITIZE_ADDRESS__
        fault::Worker w({"import", master, src});
#else
        fault::Worker w({"import", master, src, "128"});
#endif
        const bool finished = w.finish(300000);
        QVERIFY2(finished, w.lines().join(' ') + ' ' + w.errors());
        QVERIFY2(w.lines().contains(QByteArray("done 0 ") + QByteArray::number(kBig)), w.lines().join(' '));
        auto db = openFile(master, testKey());
        QCOMPARE(db->totalCount(), kBig + 1);
        QCOMPARE(db->count({"Big", std::nullopt, std::nullopt}), kBig);
        DeviceRecord last;
        last[0] = "Big";
        last[1] = "M" + QString::number(kBig);
        last[2] = QString(10000, QLatin1Char('0'));
        QVERIFY(db->contains(last));
#ifdef __SANITIZE_ADDRESS__
        QSKIP(
            "the memory bound is not checked under AddressSanitizer, whose shadow memory fills the address space");
#endif
    }

    void cancelDoesNothing() {
        QueryWindowFixture f;
        f.start();
        f.click("Command5");
        QVERIFY(f.box.dialogs.shown.isEmpty());
        QCOMPARE(f.box.dialogs.filters.size(), 1);
    }

    // Records come in file order, once each, and progress reports each record's
    // position in the file, also when the file's numbering has gaps.
    void progressFollowsFilePositions() {
        QTemporaryDir dir;
        auto master = makeCatalogue(databasePathIn(dir.path()), {variant("M", 1)});
        const QString src = collected(dir.path(), "in",
                                      {variant("Z", 1), variant("M", 1), variant("A", 1), variant("Z", 1),
                                       variant("gone", 0), variant("Q", 1)});
        {
            auto s = openFile(src, testKey());
            QVERIFY(s->remove(5));
        }
        QList<QPair<int64_t, int64_t>> seen;
        const ImportOutcome out = importFile(*master, src, testKey(), [&](int64_t j, int64_t n) {
            seen.append({j, n});
        });
        QCOMPARE(out.status, ImportOutcome::Status::Imported);
        QCOMPARE(out.count, 3);
        QCOMPARE(seen, (QList<QPair<int64_t, int64_t>>{{1, 5}, {3, 5}, {5, 5}}));
        const auto rows = master->fetch({}, 0, 10);
        // 编号 order follows file order: Z, A, Q after the master's own record.
        QList<int64_t> ids;
        QStringList brandsByIdOrder;
        std::vector<StoredRecord> byId(rows.begin(), rows.end());
        std::sort(byId.begin(), byId.end(), [](auto& a, auto& b) { return a.id < b.id; });
        for (const auto& r : byId) brandsByIdOrder << r.fields[0];
        QCOMPARE(brandsByIdOrder, QStringList({"M", "Z", "A", "Q"}));
    }

    // Unusable files: the right box, and the master byte for byte as it was.
    void unusableFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("style");
        const int warn = int(MessageStyle::Warning), crit = int(MessageStyle::Critical);
        QTest::newRow("missing file") << "missing"
                                      << "错误：无效文件" << crit;
        QTest::newRow("directory") << "directory"
                                   << "错误：无效文件" << crit;
        QTest::newRow("zero bytes") << "empty"
                                    << "连接所选数据库错误！" << warn;
        QTest::newRow("random bytes") << "garbage"
                                      << "连接所选数据库错误！" << warn;
        QTest::newRow("other password") << "otherkey"
                                        << "连接所选数据库错误！" << warn;
        QTest::newRow("plain sqlite") << "plain"
                                      << "连接所选数据库错误！" << warn;
        QTest::newRow("no GPS table") << "notable"
                                      << "错误：所选文件中没有数据表“GPS”" << crit;
        QTest::newRow("missing columns")
            << "nocolumn"
            << "错误：所选文件的数据表“GPS”缺少字段：GPS端口速率、外置卡类型" << crit;
        QTest::newRow("no records") << "norecords"
                                    << "没有提取到有效数据！" << warn;
        // Damage to an otherwise good collected file.
        // Found while the file is read: the box says the import stored nothing.
        const QString corrupt = QStringLiteral(
            "错误：数据库文件已损坏或密码不符（database disk image is malformed），未导入任何数据");
        QTest::newRow("truncated") << "truncated"
                                   << "连接所选数据库错误！" << warn;
        QTest::newRow("flipped byte") << "flipped byte" << corrupt << crit;
        QTest::newRow("unreadable") << "unreadable"
                                    << "连接所选数据库错误！" << warn;
    }
    void unusableFiles() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, style);
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), {variant("B", 1)});
        f.start();
        const QString dir = f.box.folder();
        QString file = dir + "/in.dat";
        if (kind == "missing") {
            file = dir + "/nothing-here.dat";
        } else if (kind == "directory") {
            QDir(dir).mkdir("folder.dat");
            file = dir + "/folder.dat";
        } else if (kind == "empty") {
            writeBytes(file, QByteArray());
        } else if (kind == "garbage") {
            std::mt19937 rng(3);
            QByteArray bytes(16384, '\0');
            for (char& c : bytes) c = char(rng());
            writeBytes(file, bytes);
        } else if (kind == "otherkey") {
            file = collected(dir, "in", {variant("X", 1)}, "someone-else");
        } else if (kind == "plain") {
            Connection c = Connection::open(file, Connection::Mode::ReadWriteCreate, QByteArray());
            createSchema(c);
        } else if (kind == "notable") {
            customFile(dir, "in.dat", "CREATE TABLE other(x)");
        } else if (kind == "nocolumn") {
            customFile(dir, "in.dat",
                       "CREATE TABLE GPS(设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,系统内存,"
                       "内置容量,内置卡名1,内置卡名2,外置卡名1,外置卡名2,系统版本,GPS端口)");
        } else if (kind == "norecords") {
            file = collected(dir, "in", {});
        } else {
            writeDamaged(kind, file, 2000);
        }
        const QByteArray before = fileBytes(f.box.databasePath());
        const QByteArray sourceBefore = QFileInfo(file).isFile() ? fileBytes(file) : QByteArray();
        f.box.dialogs.fileNames.push_back(file);
        {
            // Only the chosen file is kept from the user; the root test runner
            // could read it anyway.
            std::optional<fault::Unprivileged> as;
            if (kind == "unreadable") {
                if (!fault::writeIsRefused(file)) QSKIP("mode bits do not bind here");
                as.emplace();
            }
            f.click("Command5");
        }
        QCOMPARE(f.box.dialogs.texts(), QStringList({message}));
        QCOMPARE(int(f.box.dialogs.shown[0].style), style);
        QCOMPARE(fileBytes(f.box.databasePath()), before);
        if (QFileInfo(file).isFile()) QCOMPARE(fileBytes(file), sourceBefore);
        QVERIFY(!QFile::exists(file + "-journal"));
        if (kind == "missing" || kind == "directory") QVERIFY(f.window->ImportFile.isEmpty());
        QVERIFY(!f.get<QProgressBar>("PB")->isVisible());
        // The master still works afterwards.
        QCOMPARE(f.window->database()->totalCount(), 1);
    }

    // Spreadsheets through the window, told by their content: a CSV or xlsx our
    // exports wrote imports like a collected file; a first row naming no field is
    // refused as such, and a row that cannot be read half-way stores nothing and
    // says so.
    void spreadsheets_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("stored");
        QTest::newRow("exported CSV") << "csv"
                                      << "成功导入 2 条有效数据！" << 3;
        QTest::newRow("exported xlsx") << "xlsx"
                                       << "成功导入 2 条有效数据！" << 3;
        QTest::newRow("header only") << "header"
                                     << "没有提取到有效数据！" << 1;
        QTest::newRow("unknown column") << "unknown"
                                        << "错误：所选文件第一行中的“型号X”不是字段名称" << 1;
        QTest::newRow("row unreadable half-way")
            << "extra"
            << "错误：所选文件第 4 行有内容在第一行没有列名的列中（单元格多于列名），未导入任何数据" << 1;
    }
    void spreadsheets() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, stored);
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), {variant("Old", 1)});
        f.start();
        QString file = f.box.folder() + (kind == "xlsx" ? "/导出.xlsx" : "/导出.csv");
        const QList<DeviceRecord> records{variant("Old", 1), variant("New", 1), variant("New", 1),
                                          variant("Newer", 2)};
        if (kind == "csv" || kind == "xlsx") {
            std::vector<ExportColumn> columns;
            for (int k = 0; k < kFieldCount; ++k)
                columns.push_back({k, fieldNames()[static_cast<size_t>(k)]});
            std::vector<StoredRecord> rows;
            for (const DeviceRecord& r : records) rows.push_back({int64_t(rows.size()) + 1, r});
            TableExport ex(kind == "csv" ? ExportFormat::Csv : ExportFormat::Xlsx, file, columns);
            QVERIFY_THROWS_NO_EXCEPTION(ex.addRows(rows));
            QVERIFY_THROWS_NO_EXCEPTION(ex.finish());
        } else {
            QStringList names;
            for (const QString& n : fieldNames()) names << n;
            if (kind == "unknown") names[1] = "型号X";
            QByteArray csv = names.join(',').toUtf8() + "\n";
            if (kind == "extra") {
                for (int i = 0; i < records.size(); ++i) {
                    QStringList cells(records[i].begin(), records[i].end());
                    if (i == 2) cells << "多余";
                    csv += cells.join(',').toUtf8() + "\n";
                }
            }
            writeBytes(file, csv);
        }
        f.box.dialogs.fileNames.push_back(file);
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({message}));
        QCOMPARE(f.window->database()->totalCount(), stored);
        QVERIFY(!f.get<QProgressBar>("PB")->isVisible());
    }

    // The import reads the 16 columns only: a collected file whose 编号 is no key,
    // here with one number on two records, is taken like any other.
    void collectedFileNeedsNoKey() {
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), {variant("B", 1)});
        f.start();
        const QString file = customFile(
            f.box.folder(), "in.dat",
            "CREATE TABLE GPS(编号 INTEGER,设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,系统内存,"
            "内置容量,内置卡名1,内置卡名2,外置卡名1,外置卡名2,系统版本,GPS端口,GPS端口速率,外置卡类型)");
        {
            Connection c = Connection::open(file, Connection::Mode::ReadWrite, testKey());
            applyCipherSettings(c);
            Statement st =
                c.prepare("INSERT INTO GPS VALUES(1,?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)");
            for (const DeviceRecord& r : {variant("B", 1), variant("C", 1), variant("C", 2)}) {
                for (int i = 0; i < kFieldCount; ++i) st.bind(i + 1, r[i]);
                st.execute();
            }
        }
        const QByteArray before = fileBytes(file);
        f.box.dialogs.fileNames.push_back(file);
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"成功导入 2 条有效数据！"}));
        QVERIFY(f.window->database()->contains(variant("C", 2)));
        QCOMPARE(f.window->database()->totalCount(), 3);
        QCOMPARE(fileBytes(file), before);
    }

    // NULLs read as "", numbers as their digits, extra columns are ignored.
    void foreignButReadableColumns() {
        QueryWindowFixture f;
        DeviceRecord known = variant("B", 1);
        known[15] = QString();
        makeCatalogue(f.box.databasePath(), {known});
        f.start();
        const QString file = customFile(
            f.box.folder(), "in.dat",
            "CREATE TABLE GPS(extra, 设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,系统内存,"
            "内置容量,内置卡名1,内置卡名2,外置卡名1,外置卡名2,系统版本,GPS端口,GPS端口速率,外置卡类型)");
        {
            Connection c = Connection::open(file, Connection::Mode::ReadWrite, testKey());
            applyCipherSettings(c);
            Statement st = c.prepare(
                "INSERT INTO GPS VALUES(?17,?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)");
            // Same as the master's record, with NULL for the empty field.
            for (int i = 0; i < kFieldCount; ++i) st.bind(i + 1, known[i]);
            st.bindNull(16);
            st.bind(17, QStringLiteral("ignored"));
            st.execute();
            // A new record whose port rate is stored as a number.
            DeviceRecord fresh = variant("C", 1);
            for (int i = 0; i < kFieldCount; ++i) st.bind(i + 1, fresh[i]);
            st.bind(15, int64_t{9600});
            st.bind(17, QStringLiteral("ignored"));
            st.execute();
        }
        f.box.dialogs.fileNames.push_back(file);
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"成功导入 1 条有效数据！"}));
        DeviceRecord expected = variant("C", 1);
        expected[14] = QStringLiteral("9600");
        QVERIFY(f.window->database()->contains(expected));
        QCOMPARE(f.window->database()->totalCount(), 2);
    }
};

QTEST_MAIN(ImportTest)
#include "test_import.moc"
