/*
 * Drives one record's whole path through the windows. The collector window writes into the
 * Sandbox's database. The query window imports that file, filters by brand and model, edits a
 * record through the modal editor and deletes it. Each dialogs object records the message texts
 * shown. File names and answers must be pushed onto it before the click that asks for them. The
 * collector lives in an inner block, so it is destroyed before the query window reads its
 * database.
 */
#include "collection_window.h"
#include "query_window_fixture.h"
#include "record_editor.h"

#include "modal_step.h"

#include <QApplication>
#include <QTimer>

using namespace gps;
using namespace gps::test;

// A record's road: typed into the collector, carried over by import, found by the
// query tool, corrected and deleted, all through the windows.
class EndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void collectImportQueryModifyDelete() {
        Sandbox field;
        {
            collector::CollectionWindow collector(field.context());
            collector.show();
            auto type = [&](const char* name, const QString& text) {
                collector.findChild<QLineEdit*>(name)->setText(text);
            };
            auto pick = [&](const char* name, const QString& text) {
                QVERIFY(selectListItem(collector.findChild<QComboBox*>(name), text));
            };
            type("Sbpp", QStringLiteral("凯立德"));
            type("Sbxh", QStringLiteral("K'7"));
            pick("Sbfa", QStringLiteral("华阳"));  // only the collector offers it
            pick("Pmcc", QStringLiteral("4.3寸"));
            pick("Fbl", QStringLiteral("480 x 272"));
            pick("Wzkm1", QStringLiteral("SDMMC"));
            pick("Xtbb", QStringLiteral("WindowsCE 5.0"));
            pick("Gpsdk", QStringLiteral("COM2"));
            pick("Gpsdksl", QStringLiteral("4800"));
            QTest::mouseClick(collector.findChild<QPushButton*>("Tjsj"), Qt::LeftButton);
            // Only the model changes, so the second submit stores a second record rather than a
            // duplicate, and each submit shows a success message.
            type("Sbxh", QStringLiteral("K8"));
            QTest::mouseClick(collector.findChild<QPushButton*>("Tjsj"), Qt::LeftButton);
            QCOMPARE(field.dialogs.texts(), QStringList({"数据提交成功！", "数据提交成功！"}));
        }

        QueryWindowFixture f;
        f.start();
        f.box.dialogs.fileNames.push_back(field.databasePath());
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts(), QStringList({"成功导入 2 条有效数据！"}));

        f.choose("Sbpp", QStringLiteral("凯立德"));
        // Both models of the chosen brand are offered, after the leading "全部" entry.
        QCOMPARE(f.items("Sbxh"), QStringList({"全部", "K'7", "K8"}));
        f.choose("Sbxh", QStringLiteral("K'7"));
        f.click("Command1");
        QCOMPARE(f.grid()->model()->rowCount(), 1);
        QCOMPARE(f.cell(0, 4), QStringLiteral("华阳"));

        whenModalOpens<query::RecordEditor>([](query::RecordEditor* e) {
            QCOMPARE(e->findChild<QComboBox*>("Sbfa")->currentText(), QStringLiteral("华阳"));
            selectListItem(e->findChild<QComboBox*>("Xtnc"), "128M");
            QTest::mouseClick(e->findChild<QPushButton*>("Xgsj"), Qt::LeftButton);
        });
        f.click("Command3");
        QCOMPARE(f.box.dialogs.texts().last(), QStringLiteral("保存成功！"));
        QCOMPARE(f.cell(0, 7), QStringLiteral("128M"));
        QCOMPARE(f.cell(0, 4), QStringLiteral("华阳"));

        // The queued Yes answers the delete confirmation.
        f.box.dialogs.answers.push_back(MessageAnswer::Yes);
        f.click("Command4");
        QCOMPARE(f.box.dialogs.texts().last(), QStringLiteral("删除成功！"));
        // Two rows were imported and one was deleted, which gives 1 in total; the K'7 display held
        // only that row, so it now shows 0.
        QCOMPARE(f.counts(), QStringLiteral("累计数据：1 条    当前数据：0 条"));
    }
};

QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
