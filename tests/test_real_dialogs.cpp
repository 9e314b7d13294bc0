// Both programs with their real message boxes and file dialogs, each answered by
// the input a user gives it, under a watchdog that fails a box nobody can answer
// within seconds.
#include "collection_window.h"
#include "export_job.h"
#include "export_test_support.h"
#include "main_window.h"
#include "real_dialogs.h"
#include "sql_connection.h"
#include "table_export.h"
#include "test_support.h"
#include "window_kit.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <memory>
#include <random>

using namespace gps;
using namespace gps::test;

enum class How { Click, Enter, Escape, Close };
// Registering How as a metatype lets QTest::addColumn<How> and QFETCH carry it through the data
// tables below, and the same holds for Answer on the next line.
Q_DECLARE_METATYPE(How)
Q_DECLARE_METATYPE(gps::test::Answer)

namespace {

// The start-up warning over a master that is no catalogue, with its reason.
const QString kDamagedMaster =
    QStringLiteral("数据库连接错误！\n数据库文件已损坏或密码不符（file is encrypted or is not a database）");

// The answer to a message box; a click goes to `button`.
Answer by(How how, QMessageBox::StandardButton button = QMessageBox::Ok) {
    // Each way of answering maps to one Answer factory. Only Click uses `button`, which is Ok
    // unless given, so by(How::Click, QMessageBox::Yes) presses Yes while by(How::Enter) ignores
    // the button entirely.
    switch (how) {
        case How::Click:
            return Answer::click(button);
        case How::Enter:
            return Answer::enter();
        case How::Escape:
            return Answer::escape();
        case How::Close:
            return Answer::closeEvent();
    }
    // Reached only for a How value outside the four enumerators; such a value gets an Enter.
    return Answer::enter();
}

// One expected message box: its text and icon. The title is not part of it because mismatch
// requires 提示 on every box.
struct Box {
    QString text;
    QMessageBox::Icon icon;
};

// The message boxes among `seen`, against `expected` in order; "" when they agree.
QString mismatch(const QList<SeenBox>& seen, const QList<Box>& expected) {
    // Only entries of kind QMessageBox are compared, so the file dialogs, save dialogs and named
    // dialogs the driver also records never count against `expected`.
    QList<SeenBox> boxes;
    for (const SeenBox& s : seen) {
        if (s.kind == QLatin1String("QMessageBox")) boxes << s;
    }
    // The counts are checked before any text. For example, one box seen where none was queued
    // gives "1 message boxes shown, 0 expected".
    if (boxes.size() != expected.size()) {
        return QStringLiteral("%1 message boxes shown, %2 expected").arg(boxes.size()).arg(expected.size());
    }
    // Boxes are matched pairwise in the order they opened. The first index whose text, icon or 提示
    // title differs is reported, and later boxes are not examined.
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const SeenBox& s = boxes[i];
        if (s.text != expected[i].text || s.icon != expected[i].icon || s.title != QStringLiteral("提示")) {
            return QStringLiteral(
                       "box %1: \"%2\" titled \"%3\" with icon %4; expected \"%5\" titled "
                       "\"提示\" with icon %6")
                .arg(i)
                .arg(s.text, s.title)
                .arg(int(s.icon))
                .arg(expected[i].text)
                .arg(int(expected[i].icon));
        }
    }
    // An empty string means agreement; VERIFY_DIALOGS tests it with isEmpty.
    return {};
}

// finish runs first, so every queued answer has been used or reported before the seen list is
// compared. The do/while(false) makes the macro one statement. Because QVERIFY2 returns from the
// enclosing function, the macro belongs directly in a test slot.
#define VERIFY_DIALOGS(driver, expected)                                         \
    do {                                                                         \
        const bool answered = (driver).finish();                                 \
        QVERIFY2(answered, qPrintable((driver).report()));                       \
        const QString wrong = mismatch((driver).seen, expected);                 \
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + "\n" + (driver).report())); \
    } while (false)

// The query tool on a sandboxed folder with the plain Qt dialogs.
struct Venlorm {
    // Sandbox supplies the folder, the master path and the AppContext; `real` is the dialog
    // provider the window is given. Both live as long as the window.
    Sandbox box;
    QtDialogs real;
    // Empty until start(); owned here, so the window is destroyed with the fixture at the end of
    // each test.
    std::unique_ptr<query::MainWindow> window;

    // The sandbox's context gets its dialog provider replaced by the plain Qt dialogs, so the
    // window opens real boxes that a RealDialogs driver answers. Because window->start() can open
    // the start-up warning itself, the answer for it must be queued before start() is called.
    void start() {
        AppContext context = box.context();
        context.dialogs = &real;
        window = std::make_unique<query::MainWindow>(context);
        window->start();
        window->show();
    }
    template <typename T>
    T* get(const char* name) const {
        // Controls are found by object name anywhere under the window. A missing name ends the
        // whole run with qFatal rather than failing one row.
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
    void click(const char* button) { QTest::mouseClick(get<QPushButton>(button), Qt::LeftButton); }
    // The items of the Sbpp combo in their list order, e.g. {"全部", "旧"} before an import and
    // {"全部", "旧", "新"} after one.
    QStringList brands() const {
        QStringList out;
        auto* c = get<QComboBox>("Sbpp");
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        return out;
    }
    // Shows the records of one brand, the first row current.
    void show(const QString& brand) {
        // findText gives -1 for a brand that is not listed, and setCurrentIndex(-1) then leaves no
        // item current before Command1 runs the query.
        auto* c = get<QComboBox>("Sbpp");
        c->setCurrentIndex(c->findText(brand));
        click("Command1");
    }
    QAbstractItemModel* grid() const { return get<QTableView>("MyGrid")->model(); }
    // Display text of one cell, read through the model the grid currently shows.
    QString cell(int row, int column) const { return grid()->index(row, column).data().toString(); }
    // 查询 on "全部" with the grid taking the keys.
    void showAll() {
        // Waiting until the window is active matters because later steps send keys (Ctrl+A,
        // Ctrl+C) that must reach the grid, which takes focus after the query.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        click("Command1");
        get<QTableView>("MyGrid")->setFocus();
    }
    // A right click on the current row, then a click on the context menu's item.
    void menuCommand(const QString& text) {
        // The click point is the centre of the current cell, or the viewport centre when no cell
        // is current.
        auto* view = get<QTableView>("MyGrid");
        const QPoint at = view->currentIndex().isValid() ? view->visualRect(view->currentIndex()).center()
                                                         : view->viewport()->rect().center();
        // The press goes to the window's native handle at the point mapped from viewport into
        // window coordinates. It therefore travels the same path as a real right click, which is
        // what opens the context menu.
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                          view->viewport()->mapTo(window.get(), at));
        // The context menu is expected as the application's active popup once the click returns.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // Items are matched on their exact text, e.g. "导出 CSV…" including the ellipsis, and the
        // click lands on the centre of that item.
        for (QAction* a : menu->actions()) {
            if (a->text() == text) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        }
        QFAIL("no such menu item");
    }
};

// The collection tool on a sandboxed folder with the plain Qt dialogs.
struct Sarvish {
    // Same arrangement as Venlorm, except that the window is only shown. Its start-up warning
    // comes from the constructor, so answers must be queued before start().
    Sandbox box;
    QtDialogs real;
    std::unique_ptr<collector::CollectionWindow> window;

    void start() {
        AppContext context = box.context();
        context.dialogs = &real;
        window = std::make_unique<collector::CollectionWindow>(context);
        window->show();
    }
    // Puts every field of `r` into the window's inputs, ready for submit().
    void fill(const DeviceRecord& r) { fillInputs(window.get(), r); }
    void submit() {
        // Tjsj is the button that submits the filled inputs.
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Tjsj")), Qt::LeftButton);
    }
};

// An import source of one kind at `path`.
void writeSource(const QString& kind, const QString& path) {
    // Creates the parent folder, e.g. <sandbox>/collected, so every kind below can write its file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Three records, one of them (旧, O1) the same as the record the import tests seed the master
    // with. That is why those tests expect two imported rows.
    if (kind == "new records") {
        makeCatalogue(path, {sampleRecord("新", "N1"), sampleRecord("旧", "O1"), sampleRecord("新", "N2")});
    } else if (kind == "known records") {
        // Only the record the master already holds, so an import finds nothing new.
        makeCatalogue(path, {sampleRecord("旧", "O1")});
    } else if (kind == "exported CSV") {
        // As 导出 CSV… writes it, every column.
        std::vector<ExportColumn> columns;
        // Every field index from 0 to kFieldCount-1 with its field name, i.e. all columns in field
        // order.
        for (int k = 0; k < kFieldCount; ++k) columns.push_back({k, fieldNames()[static_cast<size_t>(k)]});
        try {
            TableExport ex(ExportFormat::Csv, path, columns);
            // The same three records as "new records", numbered 1 to 3, so a CSV import also adds
            // two.
            ex.addRows({{1, sampleRecord("新", "N1")},
                        {2, sampleRecord("旧", "O1")},
                        {3, sampleRecord("新", "N2")}});
            ex.finish();
        } catch (const CatalogueError& e) {
            qFatal("export failed: %s", e.what());
        }
    } else if (kind == "no records") {
        makeCatalogue(path, {});
    } else if (kind == "other password") {
        makeCatalogue(path, {sampleRecord("新", "N1")}, "someone-else");
    } else if (kind == "random bytes") {
        // The fixed seed 5 makes the 16384 bytes identical on every run, so the row's outcome does
        // not vary.
        std::mt19937 rng(5);
        QByteArray bytes(16384, '\0');
        for (char& c : bytes) c = char(rng());
        writeBytes(path, bytes);
    } else if (kind == "no GPS table") {
        // A database the test key and cipher settings open without error, holding only table
        // `other`, so the import passes the connection and fails on the missing GPS table.
        Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, testKey());
        applyCipherSettings(c);
        c.exec("CREATE TABLE other(x)");
    } else {
        qFatal("unknown source kind");
    }
}

// Drops every input event, as a stuck application-wide blocker would.
class DropInput : public QObject {
public:
    // The filter sits on the application object, so it sees events for every object; the
    // destructor removes it, which makes its effect last exactly as long as the instance.
    DropInput() { qApp->installEventFilter(this); }
    ~DropInput() override { qApp->removeEventFilter(this); }

protected:
    // Presses, releases, key events, shortcut overrides and Close are swallowed by returning true.
    // Everything else passes, so a box still opens and paints but no input or close request
    // reaches it.
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Close:
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

// Each slot with a matching _data slot runs once per row of that table, and every row builds its
// own window, sandbox and driver.
class RealDialogsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt's own texts in Chinese, as the programs show them.
    void initTestCase() { installChineseTranslations(*qApp); }

    // The watchdog itself: every way a box can go wrong ends within seconds
    // with a failure that says so.
    void watchdogFailsInsteadOfHanging_data() {
        // `reported` is a substring the driver's failure list must contain for that kind of
        // trouble.
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("reported");
        QTest::newRow("input dropped") << "blocked"
                                       << "the input did not reach it";
        QTest::newRow("box never opens") << "absent"
                                         << "did not open";
        QTest::newRow("box nobody expected") << "unexpected"
                                             << "unexpected message box";
    }
    void watchdogFailsInsteadOfHanging() {
        QFETCH(QString, trouble);
        QFETCH(QString, reported);
        // A driver with no program around it, so each row's box comes straight from QMessageBox.
        RealDialogs dialogs;
        if (trouble == "blocked") {
            // The click is queued first; `drop` then lives across the blocking warning() call, so
            // the box opens but the click never arrives and only the watchdog can end warning().
            dialogs.message(Answer::click(QMessageBox::Ok));
            DropInput drop;
            QMessageBox::warning(nullptr, QStringLiteral("提示"), QStringLiteral("阻塞"));
        } else if (trouble == "absent") {
            // An answer is queued but nothing opens a box, so finish must report it unused.
            dialogs.message(Answer::enter());
        } else {
            // No answer is queued, so the driver has to notice this box itself and close it.
            QMessageBox::information(nullptr, QStringLiteral("提示"), QStringLiteral("意外"));
        }
        QVERIFY(!dialogs.finish());
        QVERIFY2(dialogs.failures.join('\n').contains(reported), qPrintable(dialogs.report()));
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A damaged master: the warning opens from start-up, before any event loop.
    void venlormStartUpWarning_data() {
        QTest::addColumn<How>("how");
        QTest::newRow("click") << How::Click;
        QTest::newRow("Enter") << How::Enter;
        QTest::newRow("Escape") << How::Escape;
        QTest::newRow("close event") << How::Close;
    }
    void venlormStartUpWarning() {
        QFETCH(How, how);
        Venlorm v;
        // The master holds the bytes "not a catalogue", which the program cannot open as a
        // catalogue.
        writeBytes(v.box.databasePath(), "not a catalogue");
        RealDialogs dialogs;
        // Queued before v.start(), because the warning opens inside start().
        dialogs.message(by(how));
        v.start();
        VERIFY_DIALOGS(dialogs, (QList<Box>{{kDamagedMaster, QMessageBox::Warning}}));
        // The window stays unconnected, and the damaged file is left byte for byte as it was
        // written.
        QVERIFY(!v.window->isConnected());
        QCOMPARE(fileBytes(v.box.databasePath()), QByteArray("not a catalogue"));
    }

    // 增加: the file is typed into the real file dialog; every box the import can
    // end with is answered, and the window takes input again afterwards.
    void venlormImport_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<How>("how");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QMessageBox::Icon>("icon");
        // Short names for the three icons used in the rows below.
        const auto info = QMessageBox::Information, warn = QMessageBox::Warning, crit = QMessageBox::Critical;
        QTest::newRow("imported, click") << "new records" << How::Click << "成功导入 2 条有效数据！" << info;
        QTest::newRow("imported, close event")
            << "new records" << How::Close << "成功导入 2 条有效数据！" << info;
        QTest::newRow("exported CSV, click")
            << "exported CSV" << How::Click << "成功导入 2 条有效数据！" << info;
        QTest::newRow("nothing new, Enter")
            << "known records" << How::Enter << "没有需要导入的数据！" << warn;
        QTest::newRow("no records, Escape") << "no records" << How::Escape << "没有提取到有效数据！" << warn;
        QTest::newRow("not a catalogue, close event")
            << "random bytes" << How::Close << "连接所选数据库错误！" << warn;
        QTest::newRow("other password, Enter")
            << "other password" << How::Enter << "连接所选数据库错误！" << warn;
        QTest::newRow("no GPS table, click")
            << "no GPS table" << How::Click << "错误：所选文件中没有数据表“GPS”" << crit;
        QTest::newRow("no GPS table, Escape")
            << "no GPS table" << How::Escape << "错误：所选文件中没有数据表“GPS”" << crit;
        // An empty kind writes no source and expects no message box, so only the file dialog's own
        // answer is used.
        QTest::newRow("file dialog cancelled") << "" << How::Escape << "" << QMessageBox::NoIcon;
    }
    void venlormImport() {
        QFETCH(QString, kind);
        QFETCH(How, how);
        QFETCH(QString, text);
        QFETCH(QMessageBox::Icon, icon);
        Venlorm v;
        // The master starts with the single record (旧, O1).
        makeCatalogue(v.box.databasePath(), {sampleRecord("旧", "O1")});
        v.start();
        const QString source =
            v.box.folder() + (kind == "exported CSV" ? "/collected/导出.csv" : "/collected/GpsData.dat");
        if (!kind.isEmpty()) writeSource(kind, source);

        RealDialogs dialogs;
        // The file dialog opens first, so its answer is queued first. For the cancelled row no
        // path is given.
        dialogs.fileDialog(Answer::typePath(kind.isEmpty() ? QString() : source));
        QList<Box> expected;
        // A message answer is queued only when the row expects a box, since an unused answer makes
        // finish fail.
        if (!text.isEmpty()) {
            dialogs.message(by(how));
            expected << Box{text, icon};
        }
        v.click("Command5");
        VERIFY_DIALOGS(dialogs, expected);
        // Whatever the outcome, the file dialog was the first thing to open.
        QCOMPARE(dialogs.seen.first().kind, QStringLiteral("QFileDialog"));
        // Only the two sources with new rows change the data: 新 joins the brand list, and the grid
        // then has 3 rows (O1, N1, N2) instead of 1.
        const bool imported = kind == "new records" || kind == "exported CSV";
        QCOMPARE(v.brands(), imported ? QStringList({"全部", "旧", "新"}) : QStringList({"全部", "旧"}));
        // The window answers clicks again.
        v.click("Command1");
        QVERIFY(v.get<QTableView>("MyGrid")->isVisible());
        QCOMPARE(v.grid()->rowCount(), imported ? 3 : 1);
    }

    // 增加 shows PB from the file dialog's close: on an import held back by another
    // program's lock on the master, PB stands busy and keeps moving (painted again
    // and again) until the lock goes; it never covers the counts, also where their
    // figures have grown as far as the release date; it goes with the result box.
    void venlormImportShowsProgress_data() {
        QTest::addColumn<bool>("widestCounts");
        QTest::newRow("counts as they start") << false;
        QTest::newRow("counts as wide as they grow") << true;
    }
    void venlormImportShowsProgress() {
        QFETCH(bool, widestCounts);
        Venlorm v;
        makeCatalogue(v.box.databasePath(), {sampleRecord("旧", "O1")});
        v.start();
        const QString source = v.box.folder() + "/collected/GpsData.dat";
        writeSource("new records", source);
        auto* bar = v.get<QProgressBar>("PB");
        auto* counts = v.get<QLabel>("Label3");
        if (widestCounts) {
            // As a catalogue of ten-digit figures leaves them.
            counts->resize(v.get<QLabel>("Label2")->x() - counts->x() - 4, counts->height());
        }
        // Counts paint events only while PB's maximum is 0, the busy state, so plain value updates
        // do not count as movement.
        struct Paints : QObject {
            int busy = 0;
            bool eventFilter(QObject* o, QEvent* e) override {
                auto* b = static_cast<QProgressBar*>(o);
                if (e->type() == QEvent::Paint && b->maximum() == 0) ++busy;
                return false;
            }
        } paints;
        bar->installEventFilter(&paints);

        // The master stays locked until PB was seen moving during the import; an
        // import that never shows it meets the lock's end and fails.
        ExclusiveLock lock(v.box.databasePath());
        // The lock must be taken before the import starts; otherwise the import would run
        // unhindered and PB might never be seen.
        QVERIFY(lock.take());
        QStringList wrong;
        bool seenDuringImport = false;
        QTimer watch;
        // Polled every millisecond so a short import is still observed.
        watch.setInterval(1);
        connect(&watch, &QTimer::timeout, [&] {
            // Nothing is checked outside the import, while a modal dialog such as the file dialog
            // is up, or while PB is hidden.
            if (!v.window->isImporting()) return;
            const bool dialogOpen = QApplication::activeModalWidget() != nullptr;
            if (dialogOpen) return;
            if (!bar->isVisible()) return;
            seenDuringImport = true;
            if (bar->geometry().intersects(counts->geometry())) {
                wrong << QStringLiteral("PB %1,%2 %3 wide over the counts %4,%5 %6 wide")
                             .arg(bar->x())
                             .arg(bar->y())
                             .arg(bar->width())
                             .arg(counts->x())
                             .arg(counts->y())
                             .arg(counts->width());
            }
            if (!v.window->rect().contains(bar->geometry())) wrong << QStringLiteral("PB outside the window");
            // After three busy paints the lock is released and polling stops, letting the
            // held-back import finish and show its result box.
            if (paints.busy >= 3) {
                lock.release();
                watch.stop();
            }
        });
        watch.start();
        // Both answers are queued before Command5: the path for the file dialog, then Ok for the
        // result box.
        RealDialogs dialogs;
        dialogs.fileDialog(Answer::typePath(source));
        dialogs.message(Answer::click(QMessageBox::Ok));
        v.click("Command5");
        VERIFY_DIALOGS(dialogs,
                       (QList<Box>{{QStringLiteral("成功导入 2 条有效数据！"), QMessageBox::Information}}));
        QVERIFY(seenDuringImport);
        QVERIFY2(paints.busy >= 3, qPrintable(QString::number(paints.busy)));
        wrong.removeDuplicates();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        // PB is hidden again once the result box has been answered.
        QVERIFY(!bar->isVisible());
        QCOMPARE(v.brands(), QStringList({"全部", "旧", "新"}));
    }

    // 删除 asks first; Yes deletes and says so, No leaves the record. The default
    // button is 否: Enter or Space on the question keeps the record.
    void venlormDelete_data() {
        QTest::addColumn<Answer>("toQuestion");
        QTest::addColumn<How>("toDone");
        QTest::addColumn<bool>("deleted");
        // Space goes to the widget with focus in the box, or to the box itself when none has it.
        // With 否 as the default button, this answers No.
        const Answer space = Answer::act("Space on the button with the focus", [](QWidget* box) {
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Space);
        });
        QTest::newRow("Yes by click") << Answer::click(QMessageBox::Yes) << How::Enter << true;
        QTest::newRow("Yes by click, done by close") << Answer::click(QMessageBox::Yes) << How::Close << true;
        QTest::newRow("Enter keeps it") << Answer::enter() << How::Click << false;
        QTest::newRow("Space keeps it") << space << How::Click << false;
        QTest::newRow("No by click") << Answer::click(QMessageBox::No) << How::Click << false;
        QTest::newRow("No by Escape") << Answer::escape() << How::Click << false;
        QTest::newRow("No by close event") << Answer::closeEvent() << How::Click << false;
    }
    void venlormDelete() {
        QFETCH(Answer, toQuestion);
        QFETCH(How, toDone);
        QFETCH(bool, deleted);
        Venlorm v;
        // Two brands with one record each, so the second brand shows that only the current record
        // was removed.
        makeCatalogue(v.box.databasePath(), {sampleRecord("甲", "A1"), sampleRecord("乙", "B1")});
        v.start();
        // Showing 乙 makes its single row current, and that row is what Command4 acts on.
        v.show("乙");
        QCOMPARE(v.grid()->rowCount(), 1);
        RealDialogs dialogs;
        // The question always opens; the 删除成功！ box is expected only for a Yes.
        dialogs.message(toQuestion);
        QList<Box> expected{{"确定删除当前所选数据吗？", QMessageBox::Question}};
        if (deleted) {
            dialogs.message(by(toDone));
            expected << Box{"删除成功！", QMessageBox::Information};
        }
        v.click("Command4");
        VERIFY_DIALOGS(dialogs, expected);
        // 乙 now has 0 rows after a deletion and 1 otherwise, while 甲 keeps its record in every
        // row.
        QCOMPARE(v.grid()->rowCount(), deleted ? 0 : 1);
        v.show("甲");
        QCOMPARE(v.grid()->rowCount(), 1);
    }

    // 修改 through FormX: confirm, cancel, the close box, and an entry rule that
    // keeps the editor open.
    void venlormEditor_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("memory");  // 系统内存 stored afterwards
        // Only confirm changes the stored 系统内存, from 64M to 128M; every other scenario leaves 64M.
        QTest::newRow("confirm") << "confirm" << QStringList{"保存成功！"} << "128M";
        QTest::newRow("cancel") << "cancel" << QStringList{} << "64M";
        QTest::newRow("close box") << "close" << QStringList{} << "64M";
        QTest::newRow("entry rule") << "rule" << QStringList{"请选择分辨率！"} << "64M";
    }
    void venlormEditor() {
        QFETCH(QString, scenario);
        QFETCH(QStringList, texts);
        QFETCH(QString, memory);
        Venlorm v;
        makeCatalogue(v.box.databasePath(), {sampleRecord("乙", "B1")});
        v.start();
        v.show("乙");
        // Column 7 holds 系统内存, which sampleRecord stores as 64M.
        QCOMPARE(v.cell(0, 7), QStringLiteral("64M"));

        auto key = [](QWidget* editor, const char* input, Qt::Key k) {
            QTest::keyClick(editor->findChild<QWidget*>(QString::fromLatin1(input)), k);
        };
        auto click = [](QWidget* editor, const char* button) {
            QTest::mouseClick(editor->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        };
        auto typeModel = [](QWidget* editor) {
            auto* model = editor->findChild<QLineEdit*>(QStringLiteral("Sbxh"));
            QTest::mouseClick(model, Qt::LeftButton);
            QTest::keyClicks(model, QStringLiteral("X2"));
        };
        const QString editor = QStringLiteral("FormX");
        RealDialogs dialogs;
        QList<Box> expected;
        if (scenario == "confirm") {
            // Down moves Xtnc one step before confirming; the success box that follows is answered
            // with Ok.
            dialogs.dialog(editor, Answer::act("Down in 系统内存, click 确认修改", [&](QWidget* e) {
                               key(e, "Xtnc", Qt::Key_Down);
                               click(e, "Xgsj");
                           }));
            dialogs.message(Answer::click(QMessageBox::Ok));
            expected << Box{texts[0], QMessageBox::Information};
        } else if (scenario == "cancel") {
            dialogs.dialog(editor, Answer::act("type in 设备型号, click 放 弃", [&](QWidget* e) {
                               typeModel(e);
                               click(e, "Exit");
                           }));
        } else if (scenario == "close") {
            // A QCloseEvent is sent straight to the editor, as the window's close box would send
            // one.
            dialogs.dialog(editor, Answer::act("type in 设备型号, close event", [&](QWidget* e) {
                               typeModel(e);
                               QCloseEvent event;
                               QApplication::sendEvent(e, &event);
                           }));
        } else {
            // keepsOpen marks this answer as one that leaves FormX open. The rule's warning is
            // answered with Enter, and FormX is then answered a second time by clicking Exit.
            dialogs.dialog(editor, Answer::act("Home in 分辨率, click 确认修改", [&](QWidget* e) {
                                       key(e, "Fbl", Qt::Key_Home);
                                       click(e, "Xgsj");
                                   }).keepsOpen());
            dialogs.message(Answer::enter());
            dialogs.dialog(editor, Answer::click(QStringLiteral("Exit")));
            expected << Box{texts[0], QMessageBox::Warning};
        }
        v.click("Command3");
        VERIFY_DIALOGS(dialogs, expected);
        // The first dialog seen is the editor itself, found by its object name and title.
        QCOMPARE(dialogs.seen.first().objectName, editor);
        QCOMPARE(dialogs.seen.first().title, QStringLiteral("Venlorm V1.0"));
        v.show("乙");
        QCOMPARE(v.grid()->rowCount(), 1);
        QCOMPARE(v.cell(0, 2), QStringLiteral("B1"));  // 设备型号 as stored
        // Column 6 keeps 480 x 272 in every scenario, including the one where Home was pressed in
        // 分辨率.
        QCOMPARE(v.cell(0, 6), QStringLiteral("480 x 272"));
        QCOMPARE(v.cell(0, 7), memory);
    }

    // 导出 Excel… and 导出 CSV… from the context menu: the real save dialog (its
    // filter, the suffix it adds, its own question before replacing a file) and the
    // box the export ends with.
    void venlormExport_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QMessageBox::Icon>("icon");
        const auto info = QMessageBox::Information;
        const QString done = QStringLiteral("成功导出 2 条数据！");
        QTest::newRow("CSV, new file") << "导出 CSV…"
                                       << "new" << done << info;
        QTest::newRow("Excel, new file") << "导出 Excel…"
                                         << "new" << done << info;
        QTest::newRow("Excel, replace: Yes") << "导出 Excel…"
                                             << "replace" << done << info;
        QTest::newRow("CSV, name without suffix replaces: Yes") << "导出 CSV…"
                                                                << "no suffix" << done << info;
        QTest::newRow("Excel, replace: No, then Escape") << "导出 Excel…"
                                                         << "keep"
                                                         << "" << QMessageBox::NoIcon;
        QTest::newRow("CSV, save dialog cancelled") << "导出 CSV…"
                                                    << "cancel"
                                                    << "" << QMessageBox::NoIcon;
        QTest::newRow("Excel, value too long") << "导出 Excel…"
                                               << "too long"
                                               << "错误：" << QMessageBox::Critical;
        QTest::newRow("CSV, empty display") << "导出 CSV…"
                                            << "empty"
                                            << "没有可导出的数据！" << QMessageBox::Warning;
    }
    void venlormExport() {
        QFETCH(QString, command);
        QFETCH(QString, scenario);
        QFETCH(QString, text);
        QFETCH(QMessageBox::Icon, icon);
        const bool xlsx = command.contains("Excel");
        Venlorm v;
        DeviceRecord second = sampleRecord("乙", "B1");
        // Field 12 of the second record becomes 40000 characters long, which the Excel export
        // rejects with an error beginning 错误：.
        if (scenario == "too long") second[12] = QString(40000, u'长');
        // The empty row puts no records in the master, so the display has nothing to export.
        makeCatalogue(v.box.databasePath(), scenario == "empty"
                                                ? QList<DeviceRecord>{}
                                                : QList<DeviceRecord>{sampleRecord("甲", "A1"), second});
        v.start();
        v.showAll();
        const QString folder = v.box.folder() + "/out";
        QVERIFY(QDir().mkpath(folder));
        const QString target = folder + (xlsx ? "/报告.xlsx" : "/报告.csv");
        const QByteArray old = "the file that was there before";
        // A file already at the target makes the save dialog ask before replacing it; `old` lets
        // the test see whether it was kept.
        if (scenario == "replace" || scenario == "no suffix" || scenario == "keep" || scenario == "too long")
            writeBytes(target, old);

        RealDialogs dialogs;
        if (scenario == "keep") {
            // The No on the replace question leaves the save dialog open, hence keepsOpen, and
            // Escape then closes it.
            dialogs.saveDialog(Answer::typePath(target).keepsOpen());
            dialogs.message(Answer::click(QMessageBox::No));
            dialogs.saveDialog(Answer::escape());
        } else if (scenario == "cancel") {
            dialogs.saveDialog(Answer::escape());
        } else if (scenario != "empty") {
            // For "no suffix" the typed name lacks the extension; the dialog adds it, so the same
            // existing file is replaced.
            dialogs.saveDialog(Answer::typePath(scenario == "no suffix" ? folder + "/报告" : target));
            if (scenario == "replace" || scenario == "no suffix" || scenario == "too long")
                dialogs.message(Answer::click(QMessageBox::Yes));
        }
        // The export's final box is answered with a close event for an empty display and with
        // Enter otherwise.
        if (!text.isEmpty()) dialogs.message(scenario == "empty" ? Answer::closeEvent() : Answer::enter());
        v.menuCommand(command);
        // finish is checked directly instead of through VERIFY_DIALOGS because the save dialog's
        // own question is among the boxes and is checked separately below.
        QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));

        QList<SeenBox> boxes;
        for (const SeenBox& s : dialogs.seen) {
            // Every file dialog seen must be a save dialog offering exactly the one filter for the
            // chosen format.
            if (s.kind == QLatin1String("QFileDialog")) {
                QVERIFY(s.saving);
                QCOMPARE(s.nameFilters, QStringList{xlsx ? "Excel 工作簿 (*.xlsx)" : "CSV 文件 (*.csv)"});
            } else {
                boxes << s;
            }
        }
        // The save dialog's own question, when a file is there, names that file.
        if (scenario == "replace" || scenario == "no suffix" || scenario == "keep" ||
            scenario == "too long") {
            QVERIFY(!boxes.isEmpty());
            QVERIFY2(boxes.takeFirst().text.contains(QFileInfo(target).fileName()),
                     qPrintable(dialogs.report()));
        }
        // At most one box is left: the export's result, or none when the user backed out.
        QCOMPARE(boxes.size(), text.isEmpty() ? 0 : 1);
        if (!text.isEmpty()) {
            // startsWith, because an error box continues after 错误： with the error's own text.
            QVERIFY2(boxes[0].text.startsWith(text), qPrintable(boxes[0].text));
            QCOMPARE(boxes[0].icon, icon);
            QCOMPARE(boxes[0].title, QStringLiteral("提示"));
        }
        const bool written = text == QStringLiteral("成功导出 2 条数据！");
        const bool existed =
            scenario == "replace" || scenario == "no suffix" || scenario == "keep" || scenario == "too long";
        // The folder holds the target alone or nothing, so an export leaves no other files behind.
        QCOMPARE(entries(folder),
                 written || existed ? QStringList{QFileInfo(target).fileName()} : QStringList{});
        if (written) {
            // A written xlsx starts with the zip signature PK, and a written CSV with the UTF-8
            // byte order mark.
            QVERIFY(fileBytes(target).startsWith(xlsx ? QByteArray("PK") : QByteArray("\xEF\xBB\xBF")));
        } else if (QFileInfo::exists(target)) {
            // Whenever nothing was written, an existing file keeps its earlier bytes.
            QCOMPARE(fileBytes(target), old);
        }
        // The window takes commands again.
        QVERIFY(!v.window->isExporting());
        v.click("Command1");
        QVERIFY(v.get<QTableView>("MyGrid")->isVisible());
    }

    // 复制 of more rows than it takes: the real warning; the clipboard keeps its text.
    void venlormCopyTooMany() {
        Venlorm v;
        QList<DeviceRecord> records;
        // kMaxCopyRows + 1 records, one more than 复制 accepts. Their models cycle through M0 to
        // M39.
        for (int i = 0; i <= query::MainWindow::kMaxCopyRows; ++i)
            records << sampleRecord("多", QStringLiteral("M%1").arg(i % 40));
        makeCatalogue(v.box.databasePath(), records);
        v.start();
        v.showAll();
        QGuiApplication::clipboard()->setText("before");
        auto* view = v.get<QTableView>("MyGrid");
        // Ctrl+A selects every row before any answer is queued; only Ctrl+C opens the warning.
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        RealDialogs dialogs;
        dialogs.message(Answer::click(QMessageBox::Ok));
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        VERIFY_DIALOGS(dialogs,
                       (QList<Box>{{"选中的数据超过 10000 条，请使用导出！", QMessageBox::Warning}}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    // An export that outlasts half a second shows its progress; 取消 there (a click,
    // Escape or the close box) stops it mid-way with nothing written.
    void venlormExportCancelled_data() {
        QTest::addColumn<Answer>("cancel");
        QTest::newRow("click on 取消") << Answer::click(QStringLiteral("Cancel"));
        QTest::newRow("Escape") << Answer::escape();
        QTest::newRow("close event") << Answer::closeEvent();
    }
    void venlormExportCancelled() {
        QFETCH(Answer, cancel);
        // On a busy machine the export can end before the lock is taken; the scene
        // is then set again, five times at most.
        for (int attempt = 1;; ++attempt) {
            Venlorm v;
            // Fewer rows than a display sorted on disk: every chunk is read from the
            // file, so the lock below stops the export between two of them.
            QList<DeviceRecord> records;
            // Fifteen chunks' worth of rows, so the export spans several reads.
            for (int i = 0; i < 15 * ExportJob::kChunkRows; ++i)
                records << sampleRecord("久", QStringLiteral("M%1").arg(i % 40));
            makeCatalogue(v.box.databasePath(), records);
            v.start();
            v.showAll();
            const QString folder = v.box.folder() + "/out";
            QVERIFY(QDir().mkpath(folder));
            const QString target = folder + "/进度.csv";

            // Once the first rows are written the export meets another program's lock
            // at its next read and waits there; the lock goes once 取消 was given.
            ExclusiveLock lock(v.box.databasePath());
            QTimer watch;
            watch.setInterval(1);
            // `locked` records that the lock was taken mid-export, and `missed` that the chance
            // passed. Only one attempt is made per run.
            bool locked = false;
            bool missed = false;
            connect(&watch, &QTimer::timeout, [&] {
                if (!locked && !missed && v.window->isExporting()) {
                    locked = lockMidExport(lock, folder);
                    missed = !locked;
                }
                // The progress dialog is found by object name. Once it reports a cancel, releasing
                // the lock lets the export reach its next read and stop there.
                auto* progress = v.window->findChild<QProgressDialog*>("ExportProgress");
                if (locked && progress && progress->wasCanceled()) {
                    lock.release();
                    watch.stop();
                }
            });
            watch.start();
            RealDialogs dialogs;
            dialogs.saveDialog(Answer::typePath(target));
            // The save dialog is answered with the target path, and the progress dialog named
            // ExportProgress with the row's cancel.
            dialogs.dialog("ExportProgress", cancel);
            v.menuCommand("导出 CSV…");
            // Released here as well, for the case where the timer never released it.
            lock.release();
            // A missed lock is retried up to the fifth attempt, and only a fifth miss fails the
            // row.
            if (missed && attempt < 5) continue;
            QVERIFY2(!missed, "the export ended before the lock was taken, five times");
            VERIFY_DIALOGS(dialogs, QList<Box>{});
            QVERIFY(locked);
            // The last dialog seen is the progress dialog, titled 导出 CSV.
            QCOMPARE(dialogs.seen.last().title, QStringLiteral("导出 CSV"));
            QCOMPARE(entries(folder), QStringList{});
            QVERIFY(!v.window->isExporting());
            return;
        }
    }

    // The collection tool's boxes: its start-up warning (from the constructor)
    // and every end of 提交数据.
    void sarvish_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<How>("how");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<int>("submitted");
        const auto warn = QMessageBox::Warning;
        const QString damaged = kDamagedMaster;
        QTest::newRow("start-up, click") << "damaged" << How::Click << damaged << warn << 0;
        QTest::newRow("start-up, Enter") << "damaged" << How::Enter << damaged << warn << 0;
        QTest::newRow("start-up, Escape") << "damaged" << How::Escape << damaged << warn << 0;
        QTest::newRow("start-up, close event") << "damaged" << How::Close << damaged << warn << 0;
        // The rows expect even the success box to carry the warning icon.
        QTest::newRow("submitted, Enter") << "new" << How::Enter << "数据提交成功！" << warn << 1;
        QTest::newRow("submitted, click") << "new" << How::Click << "数据提交成功！" << warn << 1;
        QTest::newRow("duplicate, Escape")
            << "duplicate" << How::Escape << "已有相同数据，请勿重复提交！" << warn << 0;
        QTest::newRow("entry rule, close event")
            << "no brand" << How::Close << "请输入设备品牌！" << warn << 0;
        QTest::newRow("store fails, click")
            << "fails" << How::Click << "错误：磁盘写入失败" << QMessageBox::Critical << 0;
    }
    void sarvish() {
        QFETCH(QString, scenario);
        QFETCH(How, how);
        QFETCH(QString, text);
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(int, submitted);
        Sarvish s;
        RealDialogs dialogs;
        // The warning comes from the constructor, so it is answered by an answer queued before
        // start().
        if (scenario == "damaged") {
            writeBytes(s.box.databasePath(), "not a catalogue");
            dialogs.message(by(how));
            s.start();
        } else {
            // The master already holds the record that is then submitted again.
            if (scenario == "duplicate") makeCatalogue(s.box.databasePath(), {sampleRecord()});
            s.start();
            DeviceRecord r = sampleRecord();
            // Field 0 is cleared, the brand the entry rule asks for.
            if (scenario == "no brand") r[0].clear();
            if (scenario == "fails") {
                // A second connection adds a trigger that fails every insert into GPS with its own
                // message, which the box must show after 错误：.
                auto other = openFile(s.box.databasePath(), testKey());
                QVERIFY(other);
                other->connection().exec(
                    "CREATE TRIGGER refuse AFTER INSERT ON GPS BEGIN SELECT RAISE(FAIL, "
                    "'磁盘写入失败'); END");
            }
            s.fill(r);
            dialogs.message(by(how));
            s.submit();
        }
        VERIFY_DIALOGS(dialogs, (QList<Box>{{text, icon}}));
        // Only a successful submission counts, and every scenario except the damaged master stays
        // connected.
        QCOMPARE(s.window->submitCount(), submitted);
        QCOMPARE(s.window->isConnected(), scenario != "damaged");
    }
};

// QTEST_MAIN creates the QApplication and runs the slots. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(RealDialogsTest)
#include "test_real_dialogs.moc"
