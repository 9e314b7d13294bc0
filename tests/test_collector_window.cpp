/*
 * Drives the collector window the way an operator would and checks its layout, entry rules,
 * duplicate refusal, statistics caption and save-and-resume state file. Each test builds a Harness
 * on a fresh Sandbox folder and may seed a catalogue or state file before start(). It then clicks
 * buttons by object name: Tjsj submits, Qksj clears, Lstc saves and quits, Exit quits. Results are
 * read back from the widgets, from the sandbox's recorded dialogs and end calls, and from a second
 * CatalogueFile opened on the same database path. A restart is stop() then start() on the same
 * Sandbox, so each new window reads what the last one left on disk.
 */
#include "collection_window.h"
#include "field_catalogue.h"
#include "state_file.h"
#include "test_support.h"
#include "window_kit.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <memory>

using namespace gps;
using namespace gps::collector;
using namespace gps::test;

namespace {

// Object names of the 16 inputs in field order, so index i here is field i of a DeviceRecord. The
// tab-order test expects focus to walk them in exactly this order. Whether a field is a line edit
// or a combo box is found at run time through text() and list().
const QStringList kInputNames = {"Sbpp",  "Sbxh",  "Sblx",  "Sbfa",  "Pmcc", "Fbl",   "Xtnc",    "Nzrl",
                                 "Nzkm1", "Nzkm2", "Wzkm1", "Wzkm2", "Xtbb", "Gpsdk", "Gpsdksl", "Wzklx"};

// Dialog text expected after an accepted submission. It is compared whole, so any change to the
// window's wording must be made here too.
const QString kSuccess = QStringLiteral("数据提交成功！");
// Dialog text for a submission refused because an identical row is already in the catalogue.
const QString kDuplicate = QStringLiteral("已有相同数据，请勿重复提交！");

// Flattens a record into its field strings in field order, the same form inputs() returns, so
// records and on-screen values compare directly.
QStringList valuesOf(const DeviceRecord& r) {
    return QStringList(r.begin(), r.end());
}

// Fills at most kFieldCount fields. Extra strings are dropped and missing ones leave their fields
// default-constructed, so a two-string list sets fields 0 and 1 only.
DeviceRecord recordOf(const QStringList& values) {
    DeviceRecord r;
    for (int i = 0; i < kFieldCount && i < values.size(); ++i) r[i] = values[i];
    return r;
}

// Expected Sjtj caption: first the submissions counted by this collection, then the rows in the
// catalogue. caption(3, 2) is what a resumed count of 3 over two stored rows gives, which shows
// the two numbers are kept apart. The spacing between the parts must match the window's text
// exactly.
QString caption(qlonglong submitted, qlonglong total) {
    return QStringLiteral("本次提交：%1 条       共有数据：%2 条").arg(submitted).arg(total);
}

// One program folder and the windows started on it, one after another like
// restarts of the program.
struct Harness {
    // Program folder that outlives each window, so a restart finds the same catalogue and state
    // file.
    Sandbox box;
    // Null after stop(). The accessors below dereference it without checking, so they are only
    // valid between start() and stop().
    std::unique_ptr<CollectionWindow> window;

    // make_unique builds the new window before the assignment destroys any previous one. Tests
    // that model a restart therefore call stop() first.
    CollectionWindow* start() {
        window = std::make_unique<CollectionWindow>(box.context());
        window->show();
        return window.get();
    }
    // Destroys the window without going through any button, so the next start() sees only what
    // earlier clicks left on disk.
    void stop() { window.reset(); }

    template <class T>
    T* control(const QString& name) const {
        // Returns null when no child has that name or the child has another type. text() and
        // list() rely on this to tell line edits from combo boxes.
        return window->findChild<T*>(name);
    }
    // Null when field i is a combo box.
    QLineEdit* text(int i) const { return control<QLineEdit>(kInputNames[i]); }
    // Null when field i is a line edit.
    QComboBox* list(int i) const { return control<QComboBox>(kInputNames[i]); }
    // Assumes the Sjtj label exists; a missing label would dereference null.
    QString statistics() const { return control<QLabel>(QStringLiteral("Sjtj"))->text(); }

    void click(const char* button) {
        QPushButton* b = control<QPushButton>(QString::fromLatin1(button));
        // A missing button records a test failure and returns before clicking, instead of passing
        // null to mouseClick.
        QVERIFY2(b, button);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Types the record into the inputs the way an operator would choose it.
    bool fill(const DeviceRecord& r) { return fillInputs(window.get(), r); }

    // Reads each field as shown: line-edit text, otherwise the combo box's current text. An
    // unselected list therefore reads as the empty string of its first entry.
    QStringList inputs() const {
        QStringList out;
        for (int i = 0; i < kFieldCount; ++i) {
            out << (text(i) ? text(i)->text() : list(i)->currentText());
        }
        return out;
    }

    // Another program's view of the same catalogue file.
    std::unique_ptr<CatalogueFile> openCatalogue() const { return openFile(box.databasePath(), testKey()); }
    // Counts rows through a freshly opened handle and returns -1 when the file cannot be opened,
    // which no expected count equals.
    int64_t storedCount() const {
        auto db = openCatalogue();
        return db ? db->totalCount() : -1;
    }
    // True only when the file opens and holds a row equal to r in every field.
    bool stored(const DeviceRecord& r) const {
        auto db = openCatalogue();
        return db && db->contains(r);
    }

    // Derived from the sandbox folder, not the working directory;
    // clearThenSaveWritesEmptyLinesAndCount depends on that.
    QString statePath() const { return stateFilePath(box.folder()); }
};

// A record that passes the entry rules with every optional field on its empty entry.
DeviceRecord requiredOnly() {
    // Fields 0, 1, 4, 5, 10, 12, 13 and 14 are exactly the ones entryRules treats as required.
    // Every other field keeps an empty string.
    DeviceRecord r;
    r[0] = QStringLiteral("凯立德");
    r[1] = QStringLiteral("K100");
    r[4] = QStringLiteral("4.3寸");
    r[5] = QStringLiteral("480 x 272");
    r[10] = QStringLiteral("SD Card");
    r[12] = QStringLiteral("WindowsCE 5.0");
    r[13] = QStringLiteral("COM2");
    r[14] = QStringLiteral("4800");
    return r;
}

}  // namespace

// Each *_data slot feeds its same-named test one row per newRow. Every test builds its own
// Harness, so no window or file carries over between rows.
class CollectorWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Expected rectangles are in twips relative to the parent and are converted by twipsRect. The
    // rows cover the four buttons, both frames, their labels, and the first and last field frames.
    void layoutAndTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("twipsGeometry");
        QTest::newRow("Tjsj") << "Tjsj"
                              << "提交数据" << QRect(240, 3720, 1935, 615);
        QTest::newRow("Qksj") << "Qksj"
                              << "清空数据" << QRect(2280, 3720, 1935, 615);
        QTest::newRow("Lstc") << "Lstc"
                              << "保存退出" << QRect(4320, 3720, 1935, 615);
        QTest::newRow("Exit") << "Exit"
                              << "退  出" << QRect(6360, 3720, 1935, 615);
        QTest::newRow("Frame17") << "Frame17"
                                 << "数据采集说明" << QRect(240, 4560, 3975, 975);
        QTest::newRow("ReadMe") << "ReadMe"
                                << "1、红色为必填项目，否则无法正常提交数据； 2、【临时退出】将记录本次"
                                   "填写数据及状态，    再次运行程序则可以继续进行上次的采集。"
                                << QRect(120, 240, 3735, 615);
        QTest::newRow("Frame18") << "Frame18"
                                 << "数据统计" << QRect(4320, 4560, 3975, 975);
        QTest::newRow("Sjtj") << "Sjtj"
                              << "数据统计显示" << QRect(240, 480, 3495, 255);
        QTest::newRow("first field") << "Frame1"
                                     << "设备品牌" << QRect(240, 240, 1935, 735);
        QTest::newRow("last field") << "Frame14"
                                    << "外置卡类型" << QRect(6360, 2760, 1935, 735);
    }
    void layoutAndTexts() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, twipsGeometry);
        // An unusable catalogue keeps the start-up caption of Sjtj in place.
        Harness h;
        writeBytes(h.box.databasePath(), "not a catalogue");
        CollectionWindow* w = h.start();
        QCOMPARE(w->objectName(), QStringLiteral("Form1"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Sarvish V1.0  2011.09.17"));
        // Fixed form size of 8535 by 5775 twips.
        QCOMPARE(w->size(), QSize(twips(8535), twips(5775)));
        // No maximize button: the form is not meant to be resized.
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QWidget* c = w->findChild<QWidget*>(name);
        QVERIFY(c);
        QString shown;
        // At most one of these casts succeeds. A control of any other type leaves shown empty and
        // fails the comparison.
        if (auto* b = qobject_cast<QPushButton*>(c)) shown = b->text();
        if (auto* g = qobject_cast<QGroupBox*>(c)) shown = g->title();
        if (auto* l = qobject_cast<QLabel*>(c)) shown = l->text();
        QCOMPARE(shown, text);
        const QRect& t = twipsGeometry;
        QCOMPARE(c->geometry(), twipsRect(t.x(), t.y(), t.width(), t.height()));
    }

    void opensCentredOnTheScreen() {
        Harness h;
        CollectionWindow* w = h.start();
        const QRect screen = w->screen()->availableGeometry();
        // Allows a combined offset of 2 pixels between the frame centre and the screen centre, for
        // example one pixel on each axis when both sizes are odd.
        QVERIFY((w->frameGeometry().center() - screen.center()).manhattanLength() <= 2);
    }

    void collectorListsDifferFromEditor() {
        Harness h;
        h.start();
        // findText returns -1 when the text is absent. Testing > 0 rather than >= 0 also shows the
        // value is not the empty first entry.
        QVERIFY(h.list(8)->findText(QStringLiteral("nandflash")) < 0);
        QVERIFY(h.list(8)->findText(QStringLiteral("NandFlash")) > 0);
        QVERIFY(h.list(9)->findText(QStringLiteral("nandflash")) > 0);
        QVERIFY(h.list(3)->findText(QStringLiteral("华阳")) > 0);
        QVERIFY(h.list(4)->findText(QStringLiteral("4.8寸")) > 0);
        // Every combo box from field 2 onward starts on an empty first entry, and that empty entry
        // is selected.
        for (int i = 2; i < kFieldCount; ++i) {
            QCOMPARE(h.list(i)->currentText(), QString());
            QCOMPARE(h.list(i)->itemText(0), QString());
        }
    }

    void tabOrderRunsThroughInputsThenButtons() {
        Harness h;
        CollectionWindow* w = h.start();
        // Focus only moves inside an active window, so the test waits for activation before
        // reading focusWidget.
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::focusWidget(), h.text(0));
        QStringList visited{QApplication::focusWidget()->objectName()};
        // 19 Tab presses visit 20 widgets: the 16 inputs, then the four buttons, starting from the
        // brand box.
        for (int i = 0; i < 19; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, (kInputNames + QStringList{"Tjsj", "Qksj", "Lstc", "Exit"}));
    }

    void startUpStatistics_data() {
        QTest::addColumn<int>("existing");
        QTest::addColumn<QByteArray>("stateFile");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first run") << 0 << QByteArray() << caption(0, 0);
        QTest::newRow("existing rows") << 2 << QByteArray() << caption(0, 2);
        // Sixteen empty field lines, then a count line of 3. The catalogue holds only 2 rows, so
        // caption(3, 2) shows the first number comes from the state file.
        QTest::newRow("resumed count") << 2 << QByteArray("\r\n").repeated(16) + "3\r\n" << caption(3, 2);
    }
    void startUpStatistics() {
        QFETCH(int, existing);
        QFETCH(QByteArray, stateFile);
        QFETCH(QString, expected);
        Harness h;
        if (existing > 0) {
            QList<DeviceRecord> rows;
            // Each row gets a different model, "0", "1" and so on, so no two seeded rows are
            // equal.
            for (int i = 0; i < existing; ++i) rows << sampleRecord(QStringLiteral("B"), QString::number(i));
            QVERIFY(makeCatalogue(h.box.databasePath(), rows));
        }
        if (!stateFile.isEmpty()) writeBytes(h.statePath(), stateFile);
        CollectionWindow* w = h.start();
        // Connected means the catalogue was opened or created; a missing file counts as a first
        // run, not an error.
        QVERIFY(w->isConnected());
        QCOMPARE(h.statistics(), expected);
        QVERIFY(h.box.dialogs.shown.isEmpty());
        QVERIFY(QFile::exists(h.box.databasePath()));  // created on the first run
    }

    // A seven-digit count stays readable in full: the caption grows within its
    // frame, as venlorm's counts grow.
    void sevenDigitCountsFit() {
        Harness h;
        {
            auto db = makeCatalogue(h.box.databasePath(), {});
            // One statement inserts a million rows through a recursive CTE. The type column takes
            // the counter, so no two rows are equal. The enclosing scope closes this handle before
            // the window opens the file.
            db->connection().exec(
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<1000000)"
                " INSERT INTO GPS(设备品牌,设备型号,设备类型) SELECT 'B','M',x FROM n");
        }
        // A resumed count of 12 against a seven-digit total gives the widest caption this test
        // needs.
        writeBytes(h.statePath(), QByteArray("\r\n").repeated(16) + "12\r\n");
        h.start();
        QCOMPARE(h.statistics(), caption(12, 1000000));
        auto* label = h.control<QLabel>(QStringLiteral("Sjtj"));
        // The rendered text must fit the label's contents rect. On failure the message reports
        // both widths in pixels.
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 px of text in %2 px")
                                .arg(label->fontMetrics().horizontalAdvance(label->text()))
                                .arg(label->contentsRect().width())));
        // Growing to fit must not push the label past either edge of its frame; the right edge
        // keeps a 2-pixel margin.
        QVERIFY(label->geometry().left() > 0);
        QVERIFY(label->geometry().right() < label->parentWidget()->width() - 2);
    }

    void unusableCatalogueIsReportedAndLeftAlone_data() {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray garbage;
        // 8192 bytes from a fixed formula, so every run writes the same file.
        for (int i = 0; i < 8192; ++i) garbage += char((i * 131 + 7) % 256);
        QTest::newRow("garbage") << garbage;
        QTest::newRow("empty file") << QByteArray();
        // The explicit length 31 keeps the embedded NUL and the text after it. Without a length,
        // the constructor stops at the NUL.
        QTest::newRow("plain text") << QByteArray("SQLite format 3\0 but not really", 31);
    }
    void unusableCatalogueIsReportedAndLeftAlone() {
        QFETCH(QByteArray, bytes);
        Harness h;
        writeBytes(h.box.databasePath(), bytes);
        // Confirms the bytes are on disk before the window opens, so the final byte comparison
        // means something.
        QCOMPARE(QFileInfo(h.box.databasePath()).size(), bytes.size());
        CollectionWindow* w = h.start();
        QVERIFY(!w->isConnected());
        // Exactly one dialog at start, and it is the connection error.
        QCOMPARE(h.box.dialogs.firstLines(), QStringList{"数据库连接错误！"});
        QCOMPARE(h.box.dialogs.shown[0].style, MessageStyle::Warning);
        // The start-up text stays because no total could be read.
        QCOMPARE(h.statistics(), QStringLiteral("数据统计显示"));

        // Still usable for entry; a submission fails with a reason and writes nothing.
        QVERIFY(h.fill(sampleRecord()));
        h.click("Tjsj");
        QCOMPARE(h.box.dialogs.shown.size(), 2);
        QCOMPARE(h.box.dialogs.shown[1].style, MessageStyle::Critical);
        QVERIFY(h.box.dialogs.shown[1].text.startsWith(QStringLiteral("错误：")));
        // The prefix is three characters long, so a size above 3 means a reason follows it.
        QVERIFY(h.box.dialogs.shown[1].text.size() > 3);
        QCOMPARE(w->submitCount(), 0);
        QCOMPARE(h.statistics(), QStringLiteral("数据统计显示"));
        QCOMPARE(h.inputs(), valuesOf(sampleRecord()));

        // ...and the inputs can still be saved for later.
        h.click("Lstc");
        // endCalls counts requests to end the program. Lstc still makes one even though the
        // catalogue is unusable.
        QCOMPARE(h.box.endCalls, 1);
        h.stop();
        // Byte-for-byte unchanged: the window never rewrote or replaced the unusable file.
        QCOMPARE(fileBytes(h.box.databasePath()), bytes);
        // The inputs typed into a window with no usable catalogue still reach the state file for
        // the next start.
        QCOMPARE(parseState(fileBytes(h.statePath())).inputs, sampleRecord());
    }

    void entryRules_data() {
        QTest::addColumn<QStringList>("record");
        QTest::addColumn<QString>("message");  // "" when the record passes

        const QStringList full = valuesOf(sampleRecord());
        // Required fields in field order, each with its message. When several are missing, only
        // the first in this order is reported, as the two rows below check.
        const QList<QPair<int, QString>> required = {{0, "请输入设备品牌！"},   {1, "请输入设备型号！"},
                                                     {4, "请选择屏幕尺寸！"},   {5, "请选择分辨率！"},
                                                     {10, "请选择外置卡名1！"}, {12, "请选择系统版本！"},
                                                     {13, "请选择GPS端口！"},   {14, "请选择GPS端口速率！"}};
        QStringList allMissing = full;
        for (const auto& [index, message] : required) {
            QStringList r = full;
            r[index].clear();
            // One row per required field, with only that field cleared.
            QTest::newRow(qPrintable(kInputNames[index] + " missing")) << r << message;
            allMissing[index].clear();
        }
        QTest::newRow("all required missing") << allMissing << "请输入设备品牌！";
        QStringList lastOnly = full;
        // Fields 0 to 13 cleared, leaving only the rate (14) and the optional field 15. The brand
        // message still comes first.
        for (int i = 0; i < 14; ++i) lastOnly[i].clear();
        QTest::newRow("everything but the rate missing") << lastOnly << "请输入设备品牌！";

        QStringList blankBrand = full;
        // Whitespace counts as filled: a blank brand or model passes and is stored as typed.
        blankBrand[0] = QStringLiteral(" ");
        QTest::newRow("brand of one blank") << blankBrand << "";
        QStringList blankModel = full;
        blankModel[1] = QStringLiteral("   ");
        QTest::newRow("model of blanks") << blankModel << "";
        // Every optional field left on its empty entry still passes.
        QTest::newRow("optional fields empty") << valuesOf(requiredOnly()) << "";
    }
    void entryRules() {
        QFETCH(QStringList, record);
        QFETCH(QString, message);
        Harness h;
        CollectionWindow* w = h.start();
        QVERIFY(h.fill(recordOf(record)));
        h.click("Tjsj");
        // Exactly one dialog per click, and it is Warning style both for success and for a refused
        // entry.
        QCOMPARE(h.box.dialogs.shown.size(), 1);
        QCOMPARE(h.box.dialogs.shown[0].style, MessageStyle::Warning);
        // Inputs keep their values whether the submission passed or not.
        QCOMPARE(h.inputs(), record);
        if (message.isEmpty()) {
            QCOMPARE(h.box.dialogs.texts(), QStringList{kSuccess});
            QVERIFY(h.stored(recordOf(record)));  // blanks and empty entries stored as they are
            QCOMPARE(h.storedCount(), 1);
            QCOMPARE(w->submitCount(), 1);
        } else {
            QCOMPARE(h.box.dialogs.texts(), QStringList{message});
            QCOMPARE(h.storedCount(), 0);
            QCOMPARE(w->submitCount(), 0);
            // A refused submission leaves the caption at 0 submitted, 0 stored.
            QCOMPARE(h.statistics(), caption(0, 0));
        }
    }

    void secondSubmissionIsRefused() {
        Harness h;
        // One unrelated row, so the total goes from 1 to 2 while the submitted count goes to 1.
        QVERIFY(makeCatalogue(h.box.databasePath(), {sampleRecord(QStringLiteral("其他"))}));
        CollectionWindow* w = h.start();
        QVERIFY(h.fill(sampleRecord()));
        h.click("Tjsj");
        QCOMPARE(h.box.dialogs.texts(), QStringList{kSuccess});
        QCOMPARE(h.box.dialogs.shown[0].style, MessageStyle::Warning);
        QCOMPARE(h.statistics(), caption(1, 2));
        QCOMPARE(h.inputs(), valuesOf(sampleRecord()));  // inputs keep their values

        // Same inputs clicked again: refused as a duplicate, and neither counter moves.
        h.click("Tjsj");
        QCOMPARE(h.box.dialogs.texts(), (QStringList{kSuccess, kDuplicate}));
        QCOMPARE(h.box.dialogs.shown[1].style, MessageStyle::Warning);
        QCOMPARE(h.statistics(), caption(1, 2));
        QCOMPARE(w->submitCount(), 1);
        // totalCount counts the catalogue's rows, so it includes the row seeded before start.
        QCOMPARE(w->totalCount(), 2);
        QCOMPARE(h.storedCount(), 2);
    }

    // Every one of the 16 fields takes part in the duplicate test.
    void changingOneFieldMakesANewRecord_data() {
        QTest::addColumn<int>("field");
        for (int i = 0; i < kFieldCount; ++i) QTest::newRow(qPrintable(kInputNames[i])) << i;
    }
    void changingOneFieldMakesANewRecord() {
        QFETCH(int, field);
        Harness h;
        CollectionWindow* w = h.start();
        const DeviceRecord first = requiredOnly();
        QVERIFY(h.fill(first));
        h.click("Tjsj");
        DeviceRecord second = first;
        // Fields 0 and 1 are typed text, so a suffix makes them differ; for example K100 becomes
        // K1002.
        if (field < 2) {
            second[field] += QStringLiteral("2");
        } else {
            // Combo fields take the last collector entry, or entry 1 when the last equals the
            // first record's value. This way the changed value is never the empty entry 0.
            const QStringList entries = choiceList(field, FieldWindow::Collector);
            second[field] = entries.last() != first[field] ? entries.last() : entries[1];
        }
        QVERIFY(h.fill(second));
        h.click("Tjsj");
        QCOMPARE(h.box.dialogs.texts(), (QStringList{kSuccess, kSuccess}));
        QCOMPARE(w->submitCount(), 2);
        // Two accepted submissions into an empty catalogue give caption(2, 2).
        QCOMPARE(h.statistics(), caption(2, 2));
        QVERIFY(h.stored(first));
        QVERIFY(h.stored(second));
        // Going back to the first record is a duplicate again.
        QVERIFY(h.fill(first));
        h.click("Tjsj");
        QCOMPARE(h.box.dialogs.texts().last(), kDuplicate);
        QCOMPARE(h.storedCount(), 2);
    }

    void quotesAreStoredAndRefusedLikeAnyValue_data() {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("model");
        QTest::newRow("apostrophe") << "O'Neil"
                                    << "K'100";
        // Text that would change a statement's meaning if spliced into it. It must be stored
        // verbatim like any other value.
        QTest::newRow("pasted condition") << "凯立德"
                                          << "x' Or '1'='1";
        QTest::newRow("double quote") << "\"凯立德\""
                                      << "K\"1";
    }
    void quotesAreStoredAndRefusedLikeAnyValue() {
        QFETCH(QString, brand);
        QFETCH(QString, model);
        Harness h;
        // A row that a condition pasted into the statement would match.
        QVERIFY(makeCatalogue(h.box.databasePath(), {sampleRecord()}));
        h.start();
        const DeviceRecord r = sampleRecord(brand, model);
        QVERIFY(h.fill(r));
        h.click("Tjsj");
        // The first click is accepted even though a sample row already exists, so the quotes were
        // compared as plain text.
        QCOMPARE(h.box.dialogs.texts(), QStringList{kSuccess});
        QVERIFY(h.stored(r));
        h.click("Tjsj");
        // The second click is refused as a duplicate of the row just stored, and only two rows
        // exist.
        QCOMPARE(h.box.dialogs.texts(), (QStringList{kSuccess, kDuplicate}));
        QCOMPARE(h.storedCount(), 2);
    }

    void twoProgramsOnOneFileSeeEachOthersRecords() {
        Harness a;
        a.start();
        Harness b;
        // Window b keeps its own sandbox for dialogs and end calls but uses a's folder, so both
        // windows open one catalogue file. It is never shown.
        b.window = std::make_unique<CollectionWindow>([&] {
            AppContext c = b.box.context();
            c.programFolder = a.box.folder();
            return c;
        }());
        QVERIFY(a.fill(sampleRecord()));
        a.click("Tjsj");
        QVERIFY(b.fill(sampleRecord()));
        b.click("Tjsj");
        // b sees the row a stored and refuses it, and this refusal is b's first dialog.
        QCOMPARE(b.box.dialogs.texts(), QStringList{kDuplicate});
        QVERIFY(b.fill(sampleRecord(QStringLiteral("新品牌"))));
        b.click("Tjsj");
        QCOMPARE(b.statistics(), caption(1, 2));
        QCOMPARE(a.statistics(), caption(1, 1));  // refreshed only by its own submissions
        b.window.reset();
    }

    void failingStoreChangesNothing() {
        Harness h;
        CollectionWindow* w = h.start();
        {
            auto other = h.openCatalogue();
            QVERIFY(other);
            // Fails after the row went in, so only a rollback keeps it out.
            other->connection().exec(
                "CREATE TRIGGER refuse AFTER INSERT ON GPS BEGIN SELECT RAISE(FAIL, "
                "'磁盘写入失败'); END");
        }
        QVERIFY(h.fill(sampleRecord()));
        h.click("Tjsj");
        QCOMPARE(h.box.dialogs.shown.size(), 1);
        QCOMPARE(h.box.dialogs.shown[0].style, MessageStyle::Critical);
        // The trigger's RAISE message reaches the dialog after the error prefix.
        QCOMPARE(h.box.dialogs.shown[0].text, QStringLiteral("错误：磁盘写入失败"));
        QCOMPARE(h.storedCount(), 0);
        QCOMPARE(w->submitCount(), 0);
        QCOMPARE(h.statistics(), caption(0, 0));

        // A fresh handle drops the trigger. The inputs are still filled, so the next click submits
        // the same record.
        h.openCatalogue()->connection().exec("DROP TRIGGER refuse");
        h.click("Tjsj");
        QCOMPARE(h.box.dialogs.texts().last(), kSuccess);
        QCOMPARE(h.storedCount(), 1);
        QCOMPARE(h.statistics(), caption(1, 1));
    }

    void clipboardIsEmptiedWhenBrandOrModelGetsFocus() {
        // Set before the window exists, so clearing it at start-up is observable.
        QApplication::clipboard()->setText(QStringLiteral("剪贴板"));
        Harness h;
        CollectionWindow* w = h.start();
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
        // The brand box has the focus at start.
        QCOMPARE(QApplication::focusWidget(), h.text(0));
        // The brand box's initial focus has already emptied the clipboard.
        QCOMPARE(QApplication::clipboard()->text(), QString());

        const QList<int> targets = {0, 1};
        for (int i : targets) {
            QApplication::clipboard()->setText(QStringLiteral("剪贴板"));
            // Focus is moved to a combo box first, so the click below is a real focus change into
            // the text box.
            h.list(2)->setFocus(Qt::MouseFocusReason);
            QCOMPARE(QApplication::clipboard()->text(),
                     QStringLiteral("剪贴板"));  // others keep it
            QTest::mouseClick(h.text(i), Qt::LeftButton);
            QCOMPARE(QApplication::focusWidget(), h.text(i));
            QCOMPARE(QApplication::clipboard()->text(), QString());
            // Paste inserts nothing because the focus change emptied the clipboard.
            QTest::keySequence(h.text(i), QKeySequence::Paste);
            QCOMPARE(h.text(i)->text(), QString());
            QTest::keyClicks(h.text(i), QStringLiteral("K1"));
            QCOMPARE(h.text(i)->text(), QStringLiteral("K1"));
        }
    }

    void clearEmptiesInputsAndKeepsStatistics() {
        Harness h;
        // Earlier state with the sample inputs and a count of 4. The catalogue is empty, so the
        // caption is caption(4, 0).
        writeBytes(h.statePath(), formatState(CollectionState{sampleRecord(), 4}));
        CollectionWindow* w = h.start();
        QCOMPARE(h.inputs(), valuesOf(sampleRecord()));
        const QString before = h.statistics();
        QCOMPARE(before, caption(4, 0));
        h.click("Qksj");
        // Line edits empty and combo boxes back at index 0, their empty entry.
        for (int i = 0; i < kFieldCount; ++i) {
            if (h.text(i)) {
                QCOMPARE(h.text(i)->text(), QString());
            } else {
                QCOMPARE(h.list(i)->currentIndex(), 0);
            }
        }
        // Clearing changes no count, shows no dialog and does not end the program.
        QCOMPARE(h.statistics(), before);
        QCOMPARE(w->submitCount(), 4);
        QVERIFY(h.box.dialogs.shown.isEmpty());
        QCOMPARE(h.box.endCalls, 0);
    }

    void saveAndResume_data() {
        QTest::addColumn<int>("submissions");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("restored");

        // Commas inside values must survive a round trip through the state file.
        const QStringList comma =
            valuesOf(sampleRecord(QStringLiteral("凯立德,导航"), QStringLiteral("K100,2")));
        QTest::newRow("comma in brand") << 1 << comma << comma;
        // As typed: the next submission stores what was on screen.
        QStringList padded = valuesOf(requiredOnly());
        padded[0] = QStringLiteral("  凯立德 ");
        // Ideographic spaces (U+3000) and ASCII blanks around and inside the model are kept, not
        // trimmed.
        padded[1] = QStringLiteral("\u3000K 100\u3000 ");
        QTest::newRow("blanks kept") << 0 << padded << padded;
        QStringList marked = valuesOf(requiredOnly());
        // A leading U+FEFF in the first value, where a byte-order mark would sit at the start of
        // the file, must come back as data.
        marked[0] = QStringLiteral("\uFEFF凯立德");
        QTest::newRow("leading U+FEFF kept") << 1 << marked << marked;
        const QStringList empty(kFieldCount, QString());
        QTest::newRow("empty inputs") << 3 << empty << empty;
    }
    void saveAndResume() {
        QFETCH(int, submissions);
        QFETCH(QStringList, typed);
        QFETCH(QStringList, restored);
        Harness h;
        h.start();
        for (int i = 0; i < submissions; ++i) {
            QVERIFY(h.fill(sampleRecord(QStringLiteral("先前"), QString::number(i))));
            h.click("Tjsj");
        }
        QCOMPARE(h.window->submitCount(), submissions);
        // The all-empty row is produced by Qksj; the other rows by fill().
        if (typed == QStringList(kFieldCount, QString())) {
            h.click("Qksj");
        } else {
            QVERIFY(h.fill(recordOf(typed)));
        }
        // Lstc writes the state file and asks to end. stop() then destroys the window, and the
        // saved bytes are kept to show the restart does not rewrite them.
        h.click("Lstc");
        QCOMPARE(h.box.endCalls, 1);
        QVERIFY(QFile::exists(h.statePath()));
        h.stop();
        const QByteArray saved = fileBytes(h.statePath());

        // Forget the first window's dialogs so only the restarted window's dialogs are checked.
        h.box.dialogs.clear();
        CollectionWindow* w = h.start();
        QCOMPARE(h.inputs(), restored);
        QCOMPARE(w->submitCount(), submissions);
        // The catalogue holds exactly the rows submitted, so both numbers equal submissions.
        QCOMPARE(h.statistics(), caption(submissions, submissions));
        QVERIFY(h.box.dialogs.shown.isEmpty());
        QCOMPARE(fileBytes(h.statePath()), saved);  // a restore leaves the file alone

        // The resumed collection keeps counting.
        QVERIFY(h.fill(sampleRecord(QStringLiteral("续采"))));
        h.click("Tjsj");
        QCOMPARE(h.statistics(), caption(submissions + 1, submissions + 1));
    }

    void clearThenSaveWritesEmptyLinesAndCount() {
        Harness h;
        h.start();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(h.fill(sampleRecord(QStringLiteral("品牌"), QString::number(i))));
            h.click("Tjsj");
        }
        h.click("Qksj");
        // Started from another folder: the file still goes beside the catalogue.
        QTemporaryDir elsewhere;
        const QString previous = QDir::currentPath();
        // A different working directory shows the state path is not resolved relative to it.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        h.click("Lstc");
        QVERIFY(QDir::setCurrent(previous));
        // After Qksj, sixteen empty field lines then the count 3, every line ending in CRLF.
        QCOMPARE(fileBytes(h.statePath()), QByteArray("\r\n").repeated(16) + "3\r\n");
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }

    void failedSaveKeepsTheProgramRunning() {
        Harness h;
        // A directory with the state file's name makes the save's write fail.
        QVERIFY(QDir(h.box.folder()).mkdir(stateFileName()));
        h.start();
        QVERIFY(h.fill(sampleRecord()));
        h.click("Lstc");
        // The failed save neither ends the program nor loses the inputs, and it shows one Critical
        // dialog with the error prefix.
        QCOMPARE(h.box.endCalls, 0);
        QCOMPARE(h.box.dialogs.shown.size(), 1);
        QCOMPARE(h.box.dialogs.shown[0].style, MessageStyle::Critical);
        QVERIFY(h.box.dialogs.shown[0].text.startsWith(QStringLiteral("错误：")));
        QCOMPARE(h.inputs(), valuesOf(sampleRecord()));
    }

    void exitDeletesTheStateFile_data() {
        QTest::addColumn<bool>("saved");
        QTest::newRow("after a save") << true;
        QTest::newRow("nothing saved") << false;
    }
    void exitDeletesTheStateFile() {
        QFETCH(bool, saved);
        Harness h;
        // With saved set, a state file exists before start. Both rows expect none after Exit.
        if (saved) writeBytes(h.statePath(), formatState(CollectionState{sampleRecord(), 2}));
        h.start();
        h.click("Exit");
        QCOMPARE(h.box.endCalls, 1);
        QVERIFY(!QFile::exists(h.statePath()));
        QVERIFY(h.box.dialogs.shown.isEmpty());
        // Exit removes only the state file; the catalogue stays.
        QVERIFY(QFile::exists(h.box.databasePath()));
        h.stop();

        // The next start is a fresh collection.
        CollectionWindow* w = h.start();
        QCOMPARE(w->submitCount(), 0);
        QCOMPARE(h.inputs(), QStringList(kFieldCount, QString()));
    }

    void closeBoxLeavesTheStateFile() {
        Harness h;
        const QByteArray state = formatState(CollectionState{sampleRecord(), 2});
        writeBytes(h.statePath(), state);
        CollectionWindow* w = h.start();
        // Clearing changes the inputs, yet the earlier file must survive, showing that closing
        // does not save.
        h.click("Qksj");
        // Closing the window stands for the close box, and it still makes one end call.
        QVERIFY(w->close());
        QCOMPARE(h.box.endCalls, 1);
        QCOMPARE(fileBytes(h.statePath()), state);
    }

    void damagedStateFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("restored");
        QTest::addColumn<qlonglong>("count");

        QStringList two(kFieldCount, QString());
        two[0] = QStringLiteral("凯立德");
        two[1] = QStringLiteral(" K100 ");
        // With only two lines, the remaining fields stay empty and the count is 0. " K100 " keeps
        // its blanks.
        QTest::newRow("two lines") << QStringLiteral("凯立德\r\n K100 \r\n").toUtf8() << two << 0LL;

        const QStringList full = valuesOf(sampleRecord());
        QByteArray noCount;
        for (const QString& v : full) noCount += v.toUtf8() + "\r\n";
        // A count line that is not a number reads as 0, while all 16 fields are still restored.
        QTest::newRow("count not a number") << noCount + "很多\r\n" << full << 0LL;
        QTest::newRow("count missing") << noCount << full << 0LL;

        QStringList unknown = full;
        unknown[4] = QStringLiteral("9.9寸");
        unknown[8] = QStringLiteral("nandflash");  // offered in 内置卡名2 only
        unknown[9] = QStringLiteral("nandflash");
        QByteArray unknownBytes;
        for (const QString& v : unknown) unknownBytes += v.toUtf8() + "\r\n";
        QStringList shown = unknown;
        shown[4].clear();
        shown[8].clear();
        // Values a field's list lacks show as empty: 9.9寸 in field 4 and nandflash in field 8.
        // Field 9's list offers nandflash, so it is shown. The count 5 still loads.
        QTest::newRow("values the lists lack") << unknownBytes + "5\r\n" << shown << 5LL;

        const QByteArray binary("\x00\x01\xff\xfe\x80", 5);
        QStringList junk(kFieldCount, QString());
        junk[0] = QString::fromUtf8(binary);
        // The bytes contain no line break, so the whole content, as QString::fromUtf8 decodes it,
        // lands in field 0. The rest stay empty and the count is 0.
        QTest::newRow("binary") << binary << junk << 0LL;
    }
    void damagedStateFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, restored);
        QFETCH(qlonglong, count);
        Harness h;
        writeBytes(h.statePath(), bytes);
        CollectionWindow* w = h.start();
        QVERIFY(w->isConnected());
        QVERIFY(h.box.dialogs.shown.isEmpty());
        QCOMPARE(h.inputs(), restored);
        QCOMPARE(w->submitCount(), count);
        QCOMPARE(h.statistics(), caption(count, 0));
        // The state file is read at start but never rewritten, even when damaged, and no dialog
        // reports it.
        QCOMPARE(fileBytes(h.statePath()), bytes);
    }
};

// Creates the QApplication the widgets need and runs each private slot in declaration order.
QTEST_MAIN(CollectorWindowTest)
#include "test_collector_window.moc"
