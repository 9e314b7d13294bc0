// 复制, 全选, 导出 Excel… and 导出 CSV… on the query window's grid, reached as a user
// reaches them: the grid's context menu opened by a right click, the keys, clicks
// on rows. What lands on the clipboard and in the files is read back by other
// programs' readers and must be the stored values in the grid's order and shown
// columns.
#include "error_texts.h"
#include "export_job.h"
#include "export_test_support.h"
#include "fault_support.h"
#include "modal_step.h"
#include "query_window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QDir>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <optional>

using namespace gps;
using namespace gps::test;

namespace {

const QByteArray kOldBytes = QByteArrayLiteral("the file that was there before\r\n");
const QString kCopy = QStringLiteral("复制");
const QString kSelectAll = QStringLiteral("全选");
const QString kExportXlsx = QStringLiteral("导出 Excel…");
const QString kExportCsv = QStringLiteral("导出 CSV…");

QString repeatTo(const QString& piece, int length) {
    QString s;
    while (s.size() < length) s += piece;
    s.truncate(length);
    return s;
}

// The query window with its grid's commands at hand.
struct GridWindow : QueryWindowFixture {
    void startWith(const QList<DeviceRecord>& records) {
        makeCatalogue(box.databasePath(), records);
        start();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void query() {
        click("Command1");
        grid()->setFocus();
    }
    QAbstractItemModel* model() const { return grid()->model(); }

    // A right click on a row opens the context menu; nullptr when none opens.
    QMenu* openMenu(int row = 0) {
        QPoint at = grid()->viewport()->rect().center();
        if (row < model()->rowCount()) at = grid()->visualRect(model()->index(row, 1)).center();
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                          grid()->viewport()->mapTo(window.get(), at));
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    static QAction* item(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions()) {
            if (a->text() == text) return a;
        }
        qFatal("no menu item");
    }
    // The command chosen with the mouse from the context menu, opened on the
    // current row (a right click elsewhere would select that row instead).
    void command(const QString& text) {
        QMenu* menu = openMenu(std::max(0, grid()->currentIndex().row()));
        QVERIFY(menu);
        QAction* a = item(menu, text);
        QVERIFY(a->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    }
    void exportTo(const QString& text, const QString& path) {
        box.dialogs.saveNames.push_back(path);
        command(text);
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, modifiers,
                          grid()->visualRect(model()->index(row, 1)).center());
    }
    void keys(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::keyClick(grid(), key, modifiers);
    }
    QList<int> selectedRows() const {
        QList<int> out;
        for (const QModelIndex& i : grid()->selectionModel()->selectedRows()) out << i.row();
        std::sort(out.begin(), out.end());
        return out;
    }
    // The header and the given grid rows over the shown columns, each value as
    // stored for that row's record.
    Rows stored(const QList<int>& rows, bool csv = false) const {
        Rows out;
        QStringList header;
        QList<int> fields;
        for (int c = 1; c < model()->columnCount(); ++c) {
            if (grid()->isColumnHidden(c)) continue;
            header << model()->headerData(c, Qt::Horizontal).toString();
            fields << c - 1;
        }
        out << header;
        for (int r : rows) {
            const auto record = window->database()->record(cell(r, 0).toLongLong());
            if (!record) qFatal("a grid row without its record");
            QStringList line;
            for (int k : fields) line << (csv ? csvValue(record->fields[k]) : record->fields[k]);
            out << line;
        }
        return out;
    }
    QList<int> allRows() const {
        QList<int> out;
        for (int r = 0; r < model()->rowCount(); ++r) out << r;
        return out;
    }
};

// The clipboard's text as a spreadsheet pasting it would read it.
Rows clipboardRows(const QString& folder) {
    const QString path = folder + "/clipboard.txt";
    writeBytes(path, QGuiApplication::clipboard()->text().toUtf8());
    return rowsOf(readBackAll({{"tsv", path}})[0].toObject()["rows"]);
}

// Runs `steps` once the window's export has begun, from inside its event loop.
void whileExporting(GridWindow& w, std::function<void()> steps) {
    auto* poll = new QTimer(w.window.get());
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &w, steps] {
        if (!w.window->isExporting()) return;
        poll->stop();
        poll->deleteLater();
        steps();
    });
    poll->start();
}

QList<DeviceRecord> manyRecords(int n) {
    QList<DeviceRecord> out;
    for (int i = 0; i < n; ++i) out << sampleRecord("批量", QStringLiteral("M%1").arg(i % 50));
    return out;
}

}  // namespace

class CopyExportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QGuiApplication::clipboard()->setText(QStringLiteral("before")); }

    // The menu holds the four commands; they work only while a display is shown.
    void commandsFollowTheDisplay() {
        GridWindow w;
        w.startWith({sampleRecord("甲", "A1"), sampleRecord("乙", "B1")});
        QStringList items;
        const auto* menu = w.window->findChild<QMenu*>("GridMenu");
        QVERIFY(menu);
        for (QAction* a : menu->actions()) items << a->text();
        // The menu begins with these; other commands may follow.
        QCOMPARE(items.mid(0, 5), QStringList({kCopy, kSelectAll, "", kExportXlsx, kExportCsv}));
        // Behind the placeholder none of them can be chosen.
        for (QAction* a : menu->actions().mid(0, 5))
            QVERIFY2(!a->isEnabled() || a->isSeparator(), qPrintable(a->text()));
        QCOMPARE(menu->actions()[0]->shortcut(), QKeySequence(QKeySequence::Copy));
        QCOMPARE(menu->actions()[1]->shortcut(), QKeySequence(QKeySequence::SelectAll));

        w.query();
        QMenu* open = w.openMenu();
        QVERIFY(open);
        for (QAction* a : open->actions().mid(0, 5)) QVERIFY(a->isSeparator() || a->isEnabled());
        QTest::keyClick(open, Qt::Key_Escape);
        QVERIFY(!QApplication::activePopupWidget());

        // 清除 brings the placeholder back.
        w.click("Command6");
        for (QAction* a : menu->actions().mid(0, 5)) QVERIFY(a->isSeparator() || !a->isEnabled());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(w.box.dialogs.shown.isEmpty());
    }

    // The same display exported as xlsx and CSV and copied whole: three readers
    // find the stored values, the grid's order, the shown columns.
    void exportAndCopyReadBackExactly_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("quotes") << "say \"hi\", \"\"";
        QTest::newRow("tab inside") << "a\tb";
        QTest::newRow("line breaks inside") << "line1\nline2\r\nline3\r";
        QTest::newRow("10000 characters") << repeatTo("北京,\"\n😀x\t", 10000);
        QTest::newRow("emoji") << "😀 GPS 🛰";
        QTest::newRow("leading =") << "=1+2";
        QTest::newRow("leading -") << "-5";
        QTest::newRow("leading tab") << "\tx";
        QTest::newRow("0800") << "0800";
        QTest::newRow("empty") << "";
    }
    void exportAndCopyReadBackExactly() {
        QFETCH(QString, value);
        GridWindow w;
        DeviceRecord inType = sampleRecord("甲", "M2");
        inType[2] = value;  // 设备类型, shown
        DeviceRecord inHidden = sampleRecord("甲", "M1");
        inHidden[6] = value;  // 系统内存, hidden below
        DeviceRecord asModel = sampleRecord("甲", value.isEmpty() ? "M0" : value);
        DeviceRecord everywhere = sampleRecord("甲", "M1");
        for (int k = 2; k < kFieldCount; ++k) everywhere[k] = value;
        DeviceRecord otherBrand = sampleRecord("乙", "M1");
        otherBrand[2] = value;
        w.startWith({inType, otherBrand, inHidden, asModel, everywhere, sampleRecord("甲", "M1")});
        w.get<QCheckBox>("Check4")->setChecked(false);  // 设备方案
        w.get<QCheckBox>("Check7")->setChecked(false);  // 系统内存
        w.choose("Sbpp", "甲");
        w.query();
        QCOMPARE(w.model()->rowCount(), 5);
        const QString hidden = fieldNames()[6];
        QVERIFY(!w.visibleColumns().contains(hidden));

        QTemporaryDir out;
        const QString xlsx = out.filePath("显示.xlsx");
        const QString csv = out.filePath("显示.csv");
        w.exportTo(kExportXlsx, xlsx);
        w.exportTo(kExportCsv, csv);
        QCOMPARE(w.box.dialogs.saveFilters, QStringList({"Excel 工作簿 (*.xlsx)", "CSV 文件 (*.csv)"}));
        QCOMPARE(w.box.dialogs.saveSuffixes, QStringList({"xlsx", "csv"}));
        QCOMPARE(w.box.dialogs.texts(), QStringList({"成功导出 5 条数据！", "成功导出 5 条数据！"}));
        QCOMPARE(w.box.dialogs.shown[0].style, MessageStyle::Information);

        // An export slow enough to show its progress leaves that window the active
        // one here, where no window manager gives the focus back: the keys below
        // are the user's in the main window again.
        w.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        w.keys(Qt::Key_A);
        QCOMPARE(w.selectedRows(), w.allRows());
        w.keys(Qt::Key_C);

        const QJsonArray got = readBackAll({{"xlsx", xlsx}, {"csv", csv}});
        COMPARE_ROWS(readBackRows("xlsx", got[0].toObject()), w.stored(w.allRows()));
        QVERIFY(got[1].toObject()["bom"].toBool());
        QVERIFY(got[1].toObject()["canonical"].toBool());
        COMPARE_ROWS(readBackRows("csv", got[1].toObject()), w.stored(w.allRows(), true));
        COMPARE_ROWS(clipboardRows(out.path()), w.stored(w.allRows()));
        QCOMPARE(entries(out.path()), QStringList({"clipboard.txt", "显示.csv", "显示.xlsx"}));
    }

    // Rows picked with click, Shift and Ctrl are copied in grid order; with none
    // picked the clipboard keeps what it held.
    void copiesTheSelectedRows() {
        GridWindow w;
        QList<DeviceRecord> records;
        for (int i = 0; i < 8; ++i) records << sampleRecord("丙", QStringLiteral("C%1").arg(7 - i));
        w.startWith(records);
        w.get<QCheckBox>("Check16")->setChecked(false);  // 外置卡类型
        w.query();
        w.clickRow(1);
        w.clickRow(3, Qt::ShiftModifier);
        w.clickRow(6, Qt::ControlModifier);
        w.clickRow(2, Qt::ControlModifier);  // taken out again
        QCOMPARE(w.selectedRows(), QList<int>({1, 3, 6}));
        w.keys(Qt::Key_C);
        QTemporaryDir out;
        COMPARE_ROWS(clipboardRows(out.path()), w.stored({1, 3, 6}));
        QVERIFY(!clipboardRows(out.path())[0].contains(fieldNames()[15]));

        // The same through the menu, then with nothing selected.
        w.clickRow(5);
        w.command(kCopy);
        COMPARE_ROWS(clipboardRows(out.path()), w.stored({5}));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        w.clickRow(5, Qt::ControlModifier);
        QCOMPARE(w.selectedRows(), QList<int>());
        w.keys(Qt::Key_C);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(w.box.dialogs.shown.isEmpty());
    }

    void copyStopsAboveTenThousandRows_data() {
        QTest::addColumn<bool>("dropOne");  // Ctrl-click one row out of 全选
        QTest::newRow("10001 rows") << false;
        QTest::newRow("10000 rows") << true;
    }
    void copyStopsAboveTenThousandRows() {
        QFETCH(bool, dropOne);
        GridWindow w;
        w.startWith(manyRecords(10001));
        w.query();
        w.keys(Qt::Key_A);
        if (dropOne) w.clickRow(0, Qt::ControlModifier);
        w.keys(Qt::Key_C);
        if (!dropOne) {
            QCOMPARE(w.box.dialogs.texts(), QStringList{"选中的数据超过 10000 条，请使用导出！"});
            QCOMPARE(w.box.dialogs.shown[0].style, MessageStyle::Warning);
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
            return;
        }
        QVERIFY(w.box.dialogs.shown.isEmpty());
        QTemporaryDir out;
        const Rows got = clipboardRows(out.path());
        QCOMPARE(got.size(), 10001);
        QList<int> rows = w.allRows();
        rows.removeFirst();
        COMPARE_ROWS(got, w.stored(rows));
    }

    // 修改 and 删除 act on the current row, and the selection shows it before they ask.
    void selectionShrinksToTheCurrentRow_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("修改, closed") << "Command3" << false;
        QTest::newRow("删除, No") << "Command4" << false;
        QTest::newRow("删除, Yes") << "Command4" << true;
    }
    void selectionShrinksToTheCurrentRow() {
        QFETCH(QString, command);
        QFETCH(bool, confirm);
        GridWindow w;
        QList<DeviceRecord> records;
        for (int i = 0; i < 5; ++i) records << sampleRecord("丁", QStringLiteral("D%1").arg(i));
        w.startWith(records);
        w.query();
        w.clickRow(0);
        w.clickRow(3, Qt::ShiftModifier);
        w.keys(Qt::Key_Up);  // Ctrl+Up: the current row moves, the selection stays
        QCOMPARE(w.grid()->currentIndex().row(), 2);
        QCOMPARE(w.selectedRows(), QList<int>({0, 1, 2, 3}));
        const int64_t acted = w.cell(2, 0).toLongLong();

        QList<int> selectedWhenAsked;
        if (command == "Command3") {
            whenModalOpens<QDialog>([&](QDialog* editor) {
                selectedWhenAsked = w.selectedRows();
                editor->reject();
            });
        } else {
            w.box.dialogs.answers.push_back(confirm ? MessageAnswer::Yes : MessageAnswer::No);
        }
        w.click(command.toLatin1().constData());
        if (command == "Command3") {
            QCOMPARE(selectedWhenAsked, QList<int>{2});
            QVERIFY(w.box.dialogs.shown.isEmpty());
            return;
        }
        QCOMPARE(w.box.dialogs.texts().value(0), QStringLiteral("确定删除当前所选数据吗？"));
        if (!confirm) {
            QCOMPARE(w.selectedRows(), QList<int>{2});
            QCOMPARE(w.window->database()->totalCount(), 5);
            return;
        }
        QVERIFY(!w.window->database()->record(acted));
        QCOMPARE(w.window->database()->totalCount(), 4);
    }

    // Nothing to export: said at once, or after the save dialog when others
    // removed the rows meanwhile; no file either way.
    void emptyDisplay_data() {
        QTest::addColumn<bool>("removedMeanwhile");
        QTest::newRow("grid empty") << false;
        QTest::newRow("rows removed by another program") << true;
    }
    void emptyDisplay() {
        QFETCH(bool, removedMeanwhile);
        GridWindow w;
        w.startWith(removedMeanwhile ? QList<DeviceRecord>{sampleRecord("戊", "E1"), sampleRecord("己", "F1")}
                                     : QList<DeviceRecord>{});
        if (removedMeanwhile) w.choose("Sbpp", "戊");
        w.query();
        QCOMPARE(w.model()->rowCount(), removedMeanwhile ? 1 : 0);
        if (removedMeanwhile) {
            auto other = openFile(w.box.databasePath(), testKey());
            other->connection().exec("DELETE FROM GPS WHERE 设备品牌 = '戊'");
        }
        QTemporaryDir out;
        w.exportTo(kExportCsv, out.filePath("空.csv"));
        QCOMPARE(w.box.dialogs.texts(), QStringList{"没有可导出的数据！"});
        QCOMPARE(w.box.dialogs.shown[0].style, MessageStyle::Warning);
        QCOMPARE(w.box.dialogs.saveFilters.size(), removedMeanwhile ? 1 : 0);
        QCOMPARE(entries(out.path()), QStringList{});
    }

    // The disk fills up mid-way: the box says so; no file, or the old one intact.
    void fullDisk_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("existing");
        for (const QString& c : {kExportCsv, kExportXlsx}) {
            for (int limit : {0, 60000}) {
                for (bool existing : {false, true}) {
                    QTest::addRow("%s, %d bytes%s", qPrintable(c), limit, existing ? ", over a file" : "")
                        << c << limit << existing;
                }
            }
        }
    }
    void fullDisk() {
        QFETCH(QString, command);
        QFETCH(int, limit);
        QFETCH(bool, existing);
        GridWindow w;
        w.startWith(manyRecords(3000));
        w.query();
        QTemporaryDir out;
        const QString name = command == kExportCsv ? "满盘.csv" : "满盘.xlsx";
        const QString target = out.filePath(name);
        if (existing) writeBytes(target, kOldBytes);
        {
            fault::FileSizeLimit full(static_cast<rlim_t>(limit));
            QVERIFY(full.ok());
            w.exportTo(command, target);
        }
        QCOMPARE(w.box.dialogs.shown.size(), 1);
        QCOMPARE(w.box.dialogs.shown[0].style, MessageStyle::Critical);
        QVERIFY2(w.box.dialogs.texts()[0].startsWith("错误：磁盘已满，文件未能写入（"),
                 qPrintable(w.box.dialogs.texts()[0]));
        QCOMPARE(entries(out.path()), existing ? QStringList{name} : QStringList{});
        if (existing) QCOMPARE(fileBytes(target), kOldBytes);
        // The window takes the commands again.
        w.box.dialogs.clear();
        w.exportTo(command, target);
        QCOMPARE(w.box.dialogs.texts(), QStringList{"成功导出 3000 条数据！"});
    }

    // No file can be made where the user chose: the box says so in the file's words
    // (not the catalogue's), and nothing appears.
    void noPlaceForTheFile_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("targetIsFolder");
        for (const QString& c : {kExportCsv, kExportXlsx}) {
            QTest::addRow("%s, missing folder", qPrintable(c)) << c << false;
            QTest::addRow("%s, onto a folder", qPrintable(c)) << c << true;
        }
    }
    void noPlaceForTheFile() {
        QFETCH(QString, command);
        QFETCH(bool, targetIsFolder);
        GridWindow w;
        w.startWith(manyRecords(3));
        w.query();
        QTemporaryDir out;
        QString target = out.filePath(command == kExportCsv ? "没有/导出.csv" : "没有/导出.xlsx");
        if (targetIsFolder) {
            target = out.filePath("文件夹");
            QVERIFY(QDir().mkdir(target));
        }
        w.exportTo(command, target);
        QCOMPARE(w.box.dialogs.texts(),
                 QStringList{"错误：无法在所选位置创建文件（文件夹不存在或不可写入）（" +
                             qt_error_string(targetIsFolder ? EISDIR : ENOENT) + "）"});
        QCOMPARE(w.box.dialogs.shown[0].style, MessageStyle::Critical);
        QCOMPARE(entries(out.path()), targetIsFolder ? QStringList{"文件夹"} : QStringList{});
    }

    // A failure of the same kind reads differently for the catalogue the export
    // reads and for the file it writes.
    void readAndWrittenFailuresWordedApart_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("text");
        using K = CatalogueError::Kind;
        QTest::newRow("full, catalogue") << int(K::DiskFull) << false << "磁盘已满，数据未能写入（x）";
        QTest::newRow("full, file") << int(K::DiskFull) << true << "磁盘已满，文件未能写入（x）";
        QTest::newRow("io, catalogue")
            << int(K::Io) << false << "读写数据库文件失败（磁盘可能已满），数据未能写入（x）";
        QTest::newRow("io, file") << int(K::Io) << true << "写入文件失败（x）";
        QTest::newRow("open, catalogue")
            << int(K::CannotOpen) << false << "无法打开数据库文件或在其文件夹中写入（文件夹可能只读）（x）";
        QTest::newRow("open, file") << int(K::CannotOpen) << true
                                    << "无法在所选位置创建文件（文件夹不存在或不可写入）（x）";
    }
    void readAndWrittenFailuresWordedApart() {
        QFETCH(int, kind);
        QFETCH(bool, written);
        QFETCH(QString, text);
        std::optional<CatalogueError::Place> place;
        if (written) place = CatalogueError::Place{"/tmp/导出.csv", {}, {}, -1};
        QCOMPARE(describe(CatalogueError(CatalogueError::Kind(kind), "x", place)), text);
    }

    // A value no spreadsheet cell holds stops the Excel export, names its record and
    // points to the CSV export, which carries it whole.
    void valueTooLongForExcel() {
        GridWindow w;
        // "%6" in a name stays as it is in the box's text.
        DeviceRecord r = sampleRecord("长%6品牌", "M-长");
        r[12] = repeatTo("版本", 40000);
        w.startWith({sampleRecord("长%6品牌", "M-短"), r});
        w.query();
        QTemporaryDir out;
        const QString xlsx = out.filePath("长.xlsx");
        writeBytes(xlsx, kOldBytes);
        w.exportTo(kExportXlsx, xlsx);
        QCOMPARE(w.box.dialogs.shown.size(), 1);
        QCOMPARE(w.box.dialogs.shown[0].style, MessageStyle::Critical);
        const QString text = w.box.dialogs.texts()[0];
        QVERIFY2(text.startsWith("错误：") && text.contains("“长%6品牌”") && text.contains("“M-长”") &&
                     text.contains(fieldNames()[12]) && text.contains(kExportCsv),
                 qPrintable(text));
        QCOMPARE(fileBytes(xlsx), kOldBytes);
        QCOMPARE(entries(out.path()), QStringList{"长.xlsx"});

        w.box.dialogs.clear();
        const QString csv = out.filePath("长.csv");
        w.exportTo(kExportCsv, csv);
        QCOMPARE(w.box.dialogs.texts(), QStringList{"成功导出 2 条数据！"});
        COMPARE_ROWS(readBackRows("csv", readBackAll({{"csv", csv}})[0].toObject()),
                     w.stored(w.allRows(), true));
    }

    // While an import holds the master, the grid's commands are off: no menu, no
    // copy by key.
    void commandsWaitForAnImport() {
        GridWindow w;
        w.startWith({sampleRecord("庚", "G1")});
        w.query();
        const QString source = w.box.folder() + "/collected/GpsData.dat";
        QDir().mkpath(QFileInfo(source).absolutePath());
        makeCatalogue(source, {sampleRecord("辛", "H1")});
        // The import waits for this program's lock, so it is still running when the
        // checks run.
        auto other = openFile(w.box.databasePath(), testKey());
        Transaction lock(other->connection());
        bool checked = false;
        QTimer::singleShot(0, [&] {
            QVERIFY(w.window->isImporting());
            for (QAction* a : w.window->findChild<QMenu*>("GridMenu")->actions().mid(0, 5))
                QVERIFY(a->isSeparator() || !a->isEnabled());
            w.keys(Qt::Key_C);
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
            QVERIFY(!w.openMenu());
            checked = true;
            lock.commit();
        });
        w.box.dialogs.fileNames.push_back(source);
        w.click("Command5");
        QVERIFY(checked);
        QCOMPARE(w.box.dialogs.texts(), QStringList{"成功导入 1 条有效数据！"});
    }

    // 取消 in the progress dialog, clicked while the export stands between two
    // reads: nothing is left at the chosen name, an old file there is unchanged.
    void cancelMidExport_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("existing");
        QTest::newRow("csv") << kExportCsv << false;
        QTest::newRow("xlsx over a file") << kExportXlsx << true;
    }
    void cancelMidExport() {
        QFETCH(QString, command);
        QFETCH(bool, existing);
        // On a busy machine the export can end before the lock is taken; the scene
        // is then set again, five times at most.
        for (int attempt = 1;; ++attempt) {
            GridWindow w;
            // Fewer rows than a display sorted on disk: every chunk is read from the
            // file, so the lock below stops the export between two of them.
            w.startWith(manyRecords(15 * ExportJob::kChunkRows));
            w.query();
            QTemporaryDir out;
            const QString name = command == kExportCsv ? "取消.csv" : "取消.xlsx";
            const QString target = out.filePath(name);
            if (existing) writeBytes(target, kOldBytes);

            ExclusiveLock lock(w.box.databasePath());
            bool missed = false;
            bool cancelled = false;
            whileExporting(w, [&] {
                // The export has begun writing; between two reads it meets the lock,
                // its file still unfinished.
                if (!lockMidExport(lock, out.path())) {
                    missed = true;
                    return;
                }
                QVERIFY(w.window->isExporting());
                QProgressDialog* progress = nullptr;
                QTRY_VERIFY_WITH_TIMEOUT(
                    (progress = w.window->findChild<QProgressDialog*>("ExportProgress")) &&
                        progress->isVisible(),
                    5000);
                QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(progress));
                QCOMPARE(progress->findChild<QPushButton*>("Cancel")->text(), QStringLiteral("取消"));
                QTest::mouseClick(progress->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
                QVERIFY(!progress->isVisible());
                cancelled = true;
                lock.release();
            });
            w.exportTo(command, target);
            lock.release();
            if (missed && attempt < 5) continue;
            QVERIFY2(!missed, "the export ended before the lock was taken, five times");
            QVERIFY(cancelled);
            QVERIFY(!w.window->isExporting());
            QVERIFY(w.box.dialogs.shown.isEmpty());
            QCOMPARE(entries(out.path()), existing ? QStringList{name} : QStringList{});
            if (existing) QCOMPARE(fileBytes(target), kOldBytes);
            return;
        }
    }

    // The progress dialog's label says what the export does: reading until the first
    // rows are written, then writing, then completing the file, when 取消 is greyed.
    void progressSaysWhatItDoes_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("csv") << kExportCsv;
        QTest::newRow("xlsx") << kExportXlsx;
    }
    void progressSaysWhatItDoes() {
        QFETCH(QString, command);
        GridWindow w;
        w.startWith(manyRecords(3 * ExportJob::kChunkRows));
        w.query();
        QTemporaryDir out;
        const QString target = out.filePath(command == kExportCsv ? "进度.csv" : "进度.xlsx");
        // The rows on screen are read before the lock below.
        QVERIFY(!w.cell(0, 1).isEmpty());
        // The export's first read waits for this lock, so its steps are watched from
        // the start.
        ExclusiveLock lock(w.box.databasePath());
        QVERIFY(lock.take());
        QStringList labels;
        bool cancelOnWhileCompleting = true;
        whileExporting(w, [&] {
            auto* job = w.window->findChild<ExportJob*>("ExportJob");
            auto* progress = w.window->findChild<QProgressDialog*>("ExportProgress");
            if (progress) labels << progress->labelText();
            if (job && progress) {
                // Queued after the window's own handling of the same signals.
                QObject::connect(
                    job, &ExportJob::progressed, progress,
                    [&labels, progress] {
                        if (labels.last() != progress->labelText()) labels << progress->labelText();
                    },
                    Qt::QueuedConnection);
                QObject::connect(
                    job, &ExportJob::finishing, progress,
                    [&, progress] {
                        labels << progress->labelText();
                        cancelOnWhileCompleting = progress->findChild<QPushButton*>("Cancel")->isEnabled();
                    },
                    Qt::QueuedConnection);
            }
            lock.release();
        });
        w.exportTo(command, target);
        lock.release();
        QCOMPARE(w.box.dialogs.texts(), QStringList{"成功导出 3000 条数据！"});
        QCOMPARE(labels, (QStringList{"正在读取…", "正在写入…", "正在完成文件，无法取消…"}));
        QVERIFY(!cancelOnWhileCompleting);
    }
};

QTEST_MAIN(CopyExportTest)
#include "test_copy_export.moc"
