#include "query_window_fixture.h"
#include "record_editor.h"
#include "window_kit.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QFontInfo>
#include <QGroupBox>
#include <QScreen>
#include <QScrollBar>
#include "modal_step.h"

#include <QTimer>
#include <functional>
#include <memory>

using namespace gps;
using namespace gps::test;

namespace {

// Runs `act` on the editor once it is shown modally by the next command.
void whenEditorOpens(std::function<void(query::RecordEditor*)> act) {
    whenModalOpens<query::RecordEditor>(std::move(act));
}

QComboBox* list(QWidget* editor, const char* name) {
    return editor->findChild<QComboBox*>(QString::fromLatin1(name));
}

void clickIn(QWidget* editor, const char* button) {
    QTest::mouseClick(editor->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
}

// A display of 3,000 records of brand 甲: models M00..M29, a hundred each, so row r
// holds model r / 100.
QList<DeviceRecord> deepDisplay() {
    QList<DeviceRecord> out;
    for (int m = 0; m < 30; ++m) {
        for (int i = 0; i < 100; ++i)
            out << sampleRecord("甲", QStringLiteral("M%1").arg(m, 2, 10, QChar(u'0')));
    }
    return out;
}

// Runs `act` on the editor once it shows, however many events the command that
// opens it sends first (a double click sends four); fails if none shows.
void onceEditorShows(std::function<void(query::RecordEditor*)> act) {
    auto* poll = new QTimer;
    auto waited = std::make_shared<int>(0);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, waited, act] {
        auto* editor = qobject_cast<query::RecordEditor*>(QApplication::activeModalWidget());
        if (!editor && ++*waited < 500) return;
        poll->stop();
        poll->deleteLater();
        if (!editor) {
            QTest::qFail("the editor did not open", __FILE__, __LINE__);
            return;
        }
        act(editor);
        if (QTest::currentTestFailed() && editor->isVisible()) editor->reject();
    });
    poll->start();
}

// The grid scrolled as by its scroll bar so that `top` is the first row shown (-1:
// as far down as it goes), then a click on `row`.
void scrollAndClick(QueryWindowFixture& f, int top, int row) {
    QScrollBar* bar = f.grid()->verticalScrollBar();
    bar->setValue(top < 0 ? bar->maximum() : top);
    const QRect rect = f.grid()->visualRect(f.grid()->model()->index(row, 1));
    QVERIFY(f.grid()->viewport()->rect().contains(rect.center()));
    QTest::mouseClick(f.grid()->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(f.grid()->currentIndex().row(), row);
}

// The current row's top edge in the grid's viewport.
int currentRowY(QueryWindowFixture& f) {
    return f.grid()->visualRect(f.grid()->currentIndex()).top();
}

}  // namespace

class RecordEditorTest : public QObject {
    Q_OBJECT

    // A window showing one record of brand "B" as the grid's current row.
    void openOn(QueryWindowFixture& f, const DeviceRecord& r) {
        makeCatalogue(f.box.databasePath(), {sampleRecord("A", "x"), r});
        f.start();
        f.choose("Sbpp", r[0]);
        f.click("Command1");
        QCOMPARE(f.grid()->model()->rowCount(), 1);
    }

private Q_SLOTS:
    void editorLayoutAndLists() {
        query::RecordEditor editor(nullptr);
        QCOMPARE(editor.windowTitle(), QStringLiteral("Venlorm V1.0"));
        QCOMPARE(editor.objectName(), QStringLiteral("FormX"));
        QCOMPARE(editor.findChild<QPushButton*>("Xgsj")->text(), QStringLiteral("确认修改"));
        QCOMPARE(editor.findChild<QPushButton*>("Exit")->text(), QStringLiteral("放 弃"));
        QCOMPARE(list(&editor, "Sbfa")->findText("华阳"), -1);
        QCOMPARE(list(&editor, "Pmcc")->findText("4.8寸"), -1);
        QVERIFY(list(&editor, "Nzkm1")->findText("nandflash") > 0);
        QCOMPARE(editor.findChild<QGroupBox*>("Frame1")->geometry().topLeft(), QPoint(16, 72));
    }

    void modifyOneFieldAndConfirm() {
        QueryWindowFixture f;
        const DeviceRecord r = sampleRecord("B", "M");
        openOn(f, r);
        const int64_t id = f.cell(0, 0).toLongLong();
        whenEditorOpens([](query::RecordEditor* e) {
            QCOMPARE(e->findChild<QLineEdit*>("Sbpp")->text(), QStringLiteral("B"));
            QCOMPARE(list(e, "Xtnc")->currentText(), QStringLiteral("64M"));
            selectListItem(list(e, "Xtnc"), "256M");
            clickIn(e, "Xgsj");
        });
        f.click("Command3");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"保存成功！"}));
        QCOMPARE(f.box.dialogs.shown[0].style, MessageStyle::Information);
        DeviceRecord expected = r;
        expected[6] = QStringLiteral("256M");
        QCOMPARE(f.window->database()->record(id)->fields, expected);
        QCOMPARE(f.cell(0, 7), QStringLiteral("256M"));  // redrawn
    }

    void cancelAndCloseWriteNothing_data() {
        QTest::addColumn<bool>("byCloseBox");
        QTest::newRow("放 弃") << false;
        QTest::newRow("close box") << true;
    }
    void cancelAndCloseWriteNothing() {
        QFETCH(bool, byCloseBox);
        QueryWindowFixture f;
        openOn(f, sampleRecord("B", "M"));
        const QByteArray before = fileBytes(f.box.databasePath());
        whenEditorOpens([byCloseBox](query::RecordEditor* e) {
            e->findChild<QLineEdit*>("Sbxh")->setText("changed");
            if (byCloseBox) {
                e->close();
            } else {
                clickIn(e, "Exit");
            }
        });
        f.click("Command3");
        QVERIFY(f.box.dialogs.shown.isEmpty());
        QCOMPARE(fileBytes(f.box.databasePath()), before);
    }

    void emptiedRequiredFieldKeepsTheDialogOpen() {
        QueryWindowFixture f;
        openOn(f, sampleRecord("B", "M"));
        whenEditorOpens([&f](query::RecordEditor* e) {
            list(e, "Fbl")->setCurrentIndex(0);
            clickIn(e, "Xgsj");
            QVERIFY(e->isVisible());
            QCOMPARE(f.box.dialogs.texts(), QStringList({"请选择分辨率！"}));
            clickIn(e, "Exit");
        });
        f.click("Command3");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"请选择分辨率！"}));
        QCOMPARE(f.window->database()->record(f.cell(0, 0).toLongLong())->fields[5],
                 QStringLiteral("480 x 272"));
    }

    // Trimmed, case-sensitive matching; a value the editor's list lacks is kept,
    // and so is every field the user did not change, byte for byte.
    void storedValuesAndTheEditorsLists() {
        QueryWindowFixture f;
        DeviceRecord r = sampleRecord(QStringLiteral("\uFEFFB"), QStringLiteral("M\u3000"));
        r[2] = QStringLiteral("车机\u3000");  // ideographic blank
        r[3] = QStringLiteral("华阳");        // collected with the collector's list
        r[4] = QStringLiteral("4.3寸 ");
        r[8] = QStringLiteral("NandFlash");
        r[9] = QStringLiteral("nandflash");
        r[12] = QStringLiteral(" WindowsCE 5.0");
        r[13] = QStringLiteral(" COM3 ");
        r[15] = QStringLiteral("\uFEFF");
        openOn(f, r);
        const int64_t id = f.cell(0, 0).toLongLong();
        QCOMPARE(f.cell(0, 1), r[0]);  // the grid shows the mark too
        whenEditorOpens([](query::RecordEditor* e) {
            QCOMPARE(e->findChild<QLineEdit*>("Sbpp")->text(), QStringLiteral("\uFEFFB"));
            QCOMPARE(list(e, "Sbfa")->currentText(), QStringLiteral("华阳"));
            QCOMPARE(list(e, "Pmcc")->currentText(), QStringLiteral("4.3寸"));
            QCOMPARE(list(e, "Nzkm1")->currentText(), QStringLiteral("NandFlash"));
            QCOMPARE(list(e, "Nzkm2")->currentText(), QStringLiteral("nandflash"));
            QCOMPARE(list(e, "Gpsdk")->currentText(), QStringLiteral("COM3"));
            selectListItem(list(e, "Xtnc"), "256M");
            clickIn(e, "Xgsj");
        });
        f.click("Command3");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"保存成功！"}));
        DeviceRecord expected = r;
        expected[6] = QStringLiteral("256M");
        QCOMPARE(f.window->database()->record(id)->fields, expected);
    }

    // A field the user does change takes the entry's text, blanks gone.
    void aChangedListFieldTakesTheEntryText() {
        QueryWindowFixture f;
        DeviceRecord r = sampleRecord("B", "M");
        r[4] = QStringLiteral(" 4.3寸 ");
        openOn(f, r);
        const int64_t id = f.cell(0, 0).toLongLong();
        whenEditorOpens([](query::RecordEditor* e) {
            selectListItem(list(e, "Pmcc"), "7.0寸");
            clickIn(e, "Xgsj");
        });
        f.click("Command3");
        QCOMPARE(f.window->database()->record(id)->fields[4], QStringLiteral("7.0寸"));
    }

    // A line edit keeps 32,767 characters by default; an imported file may hold
    // longer brands and models, which must come back from 修改 as they were.
    void longBrandAndModelSurviveUnchanged_data() {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("model");
        QString ascii;
        for (int i = 0; i < 40000; ++i) ascii += QChar(u'a' + i % 26);
        QTest::newRow("40,000 characters") << ascii << QString(ascii).replace(u'a', u'm');
        // Non-BMP characters take two units each: a cut could split a pair.
        const QString wide = QString::fromUcs4(U"\U0001F600\U00020000").repeated(20000);
        QTest::newRow("40,000 non-BMP characters") << wide << (QStringLiteral("型号") + wide);
    }
    void longBrandAndModelSurviveUnchanged() {
        QFETCH(QString, brand);
        QFETCH(QString, model);
        QueryWindowFixture f;
        const DeviceRecord r = sampleRecord(brand, model);
        openOn(f, r);
        const int64_t id = f.cell(0, 0).toLongLong();
        whenEditorOpens([](query::RecordEditor* e) { clickIn(e, "Xgsj"); });
        f.click("Command3");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"保存成功！"}));
        const DeviceRecord stored = f.window->database()->record(id)->fields;
        QCOMPARE(stored[0].size(), brand.size());
        QCOMPARE(stored[1].size(), model.size());
        QVERIFY(stored == r);
    }

    // FormX opens in the middle of the main window's screen, not of the main window.
    void editorOpensCentredOnTheScreen() {
        QueryWindowFixture f;
        openOn(f, sampleRecord("B", "M"));
        f.window->move(0, 0);
        const QRect screen = f.window->screen()->availableGeometry();
        QVERIFY((f.window->frameGeometry().center() - screen.center()).manhattanLength() > 40);
        QRect placed;
        whenEditorOpens([&placed](query::RecordEditor* e) {
            placed = e->frameGeometry();
            clickIn(e, "Exit");
        });
        f.click("Command3");
        QVERIFY2((placed.center() - screen.center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("editor centre (%1, %2), screen centre (%3, %4)")
                                .arg(placed.center().x())
                                .arg(placed.center().y())
                                .arg(screen.center().x())
                                .arg(screen.center().y())));
    }

    void noCurrentRowWarnsForModifyAndIgnoresDelete() {
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), {sampleRecord("A", "x")});
        f.start();
        f.click("Command1");
        f.grid()->setCurrentIndex(QModelIndex());  // the header row
        f.click("Command3");
        f.click("Command4");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"没有提取到有效数据！"}));
        QCOMPARE(f.window->database()->totalCount(), 1);
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void deleteAsksFirst() {
        QFETCH(bool, yes);
        QueryWindowFixture f;
        openOn(f, sampleRecord("B", "M"));
        const QByteArray before = fileBytes(f.box.databasePath());
        f.box.dialogs.answers.push_back(yes ? MessageAnswer::Yes : MessageAnswer::No);
        f.click("Command4");
        QCOMPARE(f.box.dialogs.shown[0].text, QStringLiteral("确定删除当前所选数据吗？"));
        QCOMPARE(f.box.dialogs.shown[0].style, MessageStyle::Question);
        if (yes) {
            QCOMPARE(f.box.dialogs.texts().mid(1), QStringList({"删除成功！"}));
            QCOMPARE(f.grid()->model()->rowCount(), 0);
            QCOMPARE(f.counts(), QStringLiteral("累计数据：1 条    当前数据：0 条"));
        } else {
            QCOMPARE(f.box.dialogs.shown.size(), 1);
            QCOMPARE(fileBytes(f.box.databasePath()), before);
        }
    }

    // After 修改 the edited record stays the current row at the same height in the
    // view: where it was, or where its new model puts it. One moved further than the
    // search reaches leaves the old row position current.
    void placeKeptAfterModify_data() {
        QTest::addColumn<QString>("model");  // typed into 设备型号; "" keeps it
        QTest::addColumn<int>("row");        // where the record is afterwards
        QTest::addColumn<bool>("followed");  // the current row holds the edited record
        QTest::newRow("same order") << "" << 2050 << true;
        QTest::newRow("model changed") << "M21" << 2099 << true;
        QTest::newRow("moved beyond the search") << "M00" << 2050 << false;
    }
    void placeKeptAfterModify() {
        QFETCH(QString, model);
        QFETCH(int, row);
        QFETCH(bool, followed);
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), deepDisplay());
        f.start();
        f.click("Command1");
        scrollAndClick(f, 2045, 2050);
        const int64_t id = f.cell(2050, 0).toLongLong();
        const int y = currentRowY(f);
        whenEditorOpens([model](query::RecordEditor* e) {
            if (model.isEmpty()) {
                QTest::keyClick(list(e, "Xtnc"), Qt::Key_Down);
            } else {
                auto* input = e->findChild<QLineEdit*>("Sbxh");
                QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(input, model);
            }
            clickIn(e, "Xgsj");
        });
        f.click("Command3");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"保存成功！"}));
        QCOMPARE(f.grid()->currentIndex().row(), row);
        QCOMPARE(f.cell(row, 0).toLongLong() == id, followed);
        if (!model.isEmpty()) QCOMPARE(f.window->database()->record(id)->fields[1], model);
        QCOMPARE(currentRowY(f), y);
        QCOMPARE(f.grid()->selectionModel()->selectedRows().size(), 1);
    }

    // After 删除 the record that followed becomes the current row at the same height;
    // after the last row, the one before it.
    void placeKeptAfterDelete_data() {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("row");
        QTest::newRow("deep in the display") << 2045 << 2050;
        QTest::newRow("the last row") << -1 << 2999;
    }
    void placeKeptAfterDelete() {
        QFETCH(int, top);
        QFETCH(int, row);
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), deepDisplay());
        f.start();
        f.click("Command1");
        scrollAndClick(f, top, row);
        const bool last = row == f.grid()->model()->rowCount() - 1;
        const QString next = f.cell(last ? row - 1 : row + 1, 0);
        const int y = currentRowY(f);
        f.click("Command4");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"确定删除当前所选数据吗？", "删除成功！"}));
        QCOMPARE(f.grid()->model()->rowCount(), 2999);
        const int now = last ? row - 1 : row;
        QCOMPARE(f.grid()->currentIndex().row(), now);
        QCOMPARE(f.cell(now, 0), next);
        QCOMPARE(currentRowY(f), y);
    }

    // A double click on a row, Enter or the keypad's Enter on the grid open 修改 for
    // that row.
    void gridOpensTheEditor_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("double click") << "double click";
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("keypad Enter") << "keypad Enter";
    }
    void gridOpensTheEditor() {
        QFETCH(QString, how);
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(),
                      {sampleRecord("A", "x1"), sampleRecord("A", "x2"), sampleRecord("A", "x3")});
        f.start();
        f.click("Command1");
        f.grid()->setFocus();
        QString opened;
        onceEditorShows([&opened](query::RecordEditor* e) {
            opened = e->findChild<QLineEdit*>("Sbxh")->text();
            clickIn(e, "Exit");
        });
        const QPoint at = f.grid()->visualRect(f.grid()->model()->index(1, 2)).center();
        if (how == "double click") {
            // Through the window, as the window system delivers it: press, release,
            // press, release, which the application turns into a double click.
            QTest::mouseDClick(f.window->windowHandle(), Qt::LeftButton, {},
                               f.grid()->viewport()->mapTo(f.window.get(), at));
        } else {
            QTest::mouseClick(f.grid()->viewport(), Qt::LeftButton, {}, at);
            QTest::keyClick(f.grid(), how == "Enter" ? Qt::Key_Return : Qt::Key_Enter,
                            how == "Enter" ? Qt::NoModifier : Qt::KeypadModifier);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty() || QTest::currentTestFailed(), 6000);
        QCOMPARE(opened, QStringLiteral("x2"));
        QVERIFY(f.box.dialogs.shown.isEmpty());
        QCOMPARE(f.grid()->currentIndex().row(), 1);
    }

    // FormX is drawn in the main window's font: every control's text resolves to the
    // same face and size as the main window's controls (the titles aside).
    void editorUsesTheWindowsFont() {
        QueryWindowFixture f;
        openOn(f, sampleRecord("B", "M"));
        const QFontInfo window(f.get<QPushButton>("Command1")->font());
        QStringList differing;
        whenEditorOpens([&](query::RecordEditor* e) {
            for (QWidget* w : e->findChildren<QWidget*>()) {
                // The title has its own font; Qt's inner parts (a list's viewport) draw
                // no text of their own.
                if (w->objectName() == QLatin1String("Label1") || w->objectName().isEmpty() ||
                    w->objectName().startsWith(QLatin1String("qt_")))
                    continue;
                if (auto* list = qobject_cast<QComboBox*>(w)) {
                    const QFontInfo popup(list->view()->font());
                    if (popup.family() != window.family())
                        differing << w->objectName() + " list: " + popup.family();
                }
                const QFontInfo info(w->font());
                if (info.family() != window.family() || info.pointSizeF() != window.pointSizeF() ||
                    info.bold() != window.bold())
                    differing << QStringLiteral("%1: %2 %3pt")
                                     .arg(w->objectName(), info.family())
                                     .arg(info.pointSizeF());
            }
            clickIn(e, "Exit");
        });
        f.click("Command3");
        QVERIFY2(differing.isEmpty(),
                 qPrintable(
                     QStringLiteral("main window: %1 %2pt; ").arg(window.family()).arg(window.pointSizeF()) +
                     differing.join(QStringLiteral("; "))));
    }

    // A record removed behind the grid's back is reported, not silently lost.
    void recordGoneSinceDisplay() {
        QueryWindowFixture f;
        openOn(f, sampleRecord("B", "M"));
        auto other = openFile(f.box.databasePath(), testKey());
        other->remove(f.cell(0, 0).toLongLong());
        f.click("Command3");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"没有提取到有效数据！"}));
    }
};

QTEST_MAIN(RecordEditorTest)
#include "test_record_editor.moc"
