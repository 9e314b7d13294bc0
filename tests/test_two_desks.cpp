// Two desks, one record: while FormX shows a record, another desk changes or
// deletes it. 确认修改 then writes nothing, says so in the real critical box, and
// the grid shows what is stored now. On the file and on the server alike.
#include "desk_fixture.h"
#include "dialogs.h"
#include "main_window.h"
#include "real_dialogs.h"
#include "server_support.h"
#include "test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace gps;
using namespace gps::test;

class TwoDesksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Global test data: Qt runs every test below once for each row that onBothBackends adds.
    void initTestCase_data() { onBothBackends(); }

    void changedWhileFormXShowsIt_data() {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("modified by the other desk") << false;
        QTest::newRow("deleted by the other desk") << true;
    }
    void changedWhileFormXShowsIt() {
        QFETCH(bool, deleted);
        // Two brands, but show("乙") narrows the grid to the one 乙 row, so the total counts 2 and
        // the current count 1.
        Desk d({sampleRecord("甲", "A1"), sampleRecord("乙", "B1")});
        d.show("乙");
        QCOMPARE(d.model()->rowCount(), 1);
        // Grid column 0 holds the record id, so each field k appears in column k + 1: the
        // theirs[12] value below is read back from column 13.
        const int64_t id = d.cell(0, 0).toLongLong();
        auto other = d.otherDesk();
        DeviceRecord theirs = sampleRecord("乙", "B1");
        theirs[12] = QStringLiteral("他们的版本");

        RealDialogs dialogs;
        // The other desk writes before FormX's own edit is made and submitted, so FormX still
        // holds the old record when 确认修改 is clicked.
        dialogs.dialog(
            QStringLiteral("FormX"),
            Answer::act("the other desk writes; Down in 系统内存, click 确认修改", [&](QWidget* e) {
                if (deleted) {
                    other->remove(id);
                } else {
                    other->update(id, theirs);
                }
                QTest::keyClick(e->findChild<QWidget*>(QStringLiteral("Xtnc")), Qt::Key_Down);
                QTest::mouseClick(e->findChild<QPushButton*>(QStringLiteral("Xgsj")), Qt::LeftButton);
            }));
        // The first dialog seen is FormX, the second is this message box, which is why the checks
        // below read seen[1].
        dialogs.message(Answer::click(QMessageBox::Ok));
        QTest::mouseClick(d.get<QPushButton>("Command3"), Qt::LeftButton);
        QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));
        QCOMPARE(dialogs.seen.size(), 2);
        QCOMPARE(dialogs.seen[1].text, QStringLiteral("错误：该记录已被修改或删除，请重新查询！"));
        QCOMPARE(dialogs.seen[1].icon, QMessageBox::Critical);
        QCOMPARE(dialogs.seen[1].title, QStringLiteral("提示"));

        // The other desk's change stays, and the grid was drawn again from it.
        const auto stored = other->record(id);
        // After deletion only 甲 remains (total 1) and nothing matches 乙 (current 0); after
        // modification both remain and 乙 still shows one row.
        QCOMPARE(
            d.get<QLabel>("Label3")->text(),
            QStringLiteral("累计数据：%1 条    当前数据：%2 条").arg(deleted ? 1 : 2).arg(deleted ? 0 : 1));
        if (deleted) {
            QVERIFY(!stored);
            QCOMPARE(d.model()->rowCount(), 0);
        } else {
            QCOMPARE(stored->fields, theirs);
            QCOMPARE(d.model()->rowCount(), 1);
            QCOMPARE(d.cell(0, 13), QStringLiteral("他们的版本"));
            // Column 7 still reads 64M, not the 128M that Down selects in unchangedIsWritten, so
            // FormX's edit was not written over the other desk's version.
            QCOMPARE(d.cell(0, 7), QStringLiteral("64M"));
        }
    }

    // Nobody else wrote: the 修改 goes through as ever.
    void unchangedIsWritten() {
        Desk d({sampleRecord("乙", "B1")});
        d.show("乙");
        const int64_t id = d.cell(0, 0).toLongLong();
        RealDialogs dialogs;
        dialogs.dialog(
            QStringLiteral("FormX"), Answer::act("Down in 系统内存, click 确认修改", [&](QWidget* e) {
                QTest::keyClick(e->findChild<QWidget*>(QStringLiteral("Xtnc")), Qt::Key_Down);
                QTest::mouseClick(e->findChild<QPushButton*>(QStringLiteral("Xgsj")), Qt::LeftButton);
            }));
        dialogs.message(Answer::click(QMessageBox::Ok));
        QTest::mouseClick(d.get<QPushButton>("Command3"), Qt::LeftButton);
        QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));
        QCOMPARE(dialogs.seen[1].text, QStringLiteral("保存成功！"));
        // Down moved 系统内存 from 64M to 128M; it is stored as field 6 and shown in grid column 7.
        QCOMPARE(d.otherDesk()->record(id)->fields[6], QStringLiteral("128M"));
        QCOMPARE(d.cell(0, 7), QStringLiteral("128M"));
    }
};

QTEST_MAIN(TwoDesksTest)
#include "test_two_desks.moc"
