// Counts and grid rows are the file's, whoever wrote it: these programs, another
// copy of them, or any SQLCipher tool.
#include "collection_window.h"
#include "other_tool.h"
#include "query_window_fixture.h"

#include <QLineEdit>

using namespace gps;
using namespace gps::test;

namespace {

QString countsText(int64_t total, int64_t current) {
    return QStringLiteral("累计数据：%1 条    当前数据：%2 条").arg(total).arg(current);
}

QList<DeviceRecord> records(const QString& brand, int n) {
    QList<DeviceRecord> out;
    for (int i = 0; i < n; ++i) out << sampleRecord(brand, QStringLiteral("M%1").arg(i));
    return out;
}

}  // namespace

class TrueCountsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Written by another tool before start-up, between displays, and while the
    // window is open: every figure shown equals the rows in the file.
    void queryWindowShowsTheFilesRows_data() {
        QTest::addColumn<bool>("legacyTotal");  // a file made by an earlier build
        QTest::newRow("made by this build") << false;
        QTest::newRow("made by an earlier build, with a kept total") << true;
    }
    void queryWindowShowsTheFilesRows() {
        QFETCH(bool, legacyTotal);
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), {});
        if (legacyTotal) {
            // As the first builds left it: their kept total, and their schema step.
            OtherTool old(f.box.databasePath(), testKey());
            old.exec(
                "CREATE TABLE IF NOT EXISTS gps_total(n INTEGER NOT NULL);"
                "DELETE FROM gps_total; INSERT INTO gps_total VALUES(0); PRAGMA user_version = 1;");
        }
        {
            OtherTool tool(f.box.databasePath(), testKey());
            for (const DeviceRecord& r : records("A", 5)) tool.insert(r);
        }
        f.start();
        QCOMPARE(f.counts(), countsText(5, 0));

        f.click("Command1");
        QCOMPARE(f.counts(), countsText(5, 5));
        OtherTool tool(f.box.databasePath(), testKey());
        tool.insert(sampleRecord("A", "X"));
        tool.removeNewest(2);
        f.click("Command1");
        QCOMPARE(f.counts(), countsText(4, 4));
        QCOMPARE(f.grid()->model()->rowCount(), 4);

        // One brand's display with the total moved underneath it.
        tool.insert(sampleRecord("B", "1"));
        tool.insert(sampleRecord("B", "2"));
        f.click("Command6");
        QCOMPARE(f.counts(), countsText(6, 0));
        f.choose("Sbpp", "B");
        f.click("Command1");
        QCOMPARE(f.counts(), countsText(6, 2));
        QCOMPARE(f.grid()->model()->rowCount(), 2);

        // This window's own delete, then the other tool's: still the file's rows.
        f.box.dialogs.answers.push_back(MessageAnswer::Yes);
        f.click("Command4");
        QCOMPARE(f.counts(), countsText(5, 1));
        tool.removeNewest(1);
        f.click("Command1");
        QCOMPARE(f.counts(), countsText(4, 0));
        QCOMPARE(tool.count(), 4);
        if (legacyTotal) {
            // The figure earlier builds trusted went with this build's first write.
            QCOMPARE(tool.count("SELECT count(*) FROM sqlite_master WHERE name = 'gps_total'"), 0);
        }
    }

    // 共有数据 after a submission counts what others stored meanwhile.
    void collectorCountsTheFilesRows() {
        Sandbox box;
        makeCatalogue(box.databasePath(), records("A", 2));
        {
            OtherTool tool(box.databasePath(), testKey());
            tool.insert(sampleRecord("B", "1"));
        }
        collector::CollectionWindow window(box.context());
        QCOMPARE(window.totalCount(), 3);
        {
            OtherTool tool(box.databasePath(), testKey());
            tool.insert(sampleRecord("B", "2"));
            tool.insert(sampleRecord("B", "3"));
            tool.removeNewest(1);
        }
        QVERIFY(fillInputs(&window, sampleRecord("C", "1")));
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Tjsj")), Qt::LeftButton);
        QCOMPARE(box.dialogs.texts(), QStringList({"数据提交成功！"}));
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("Sjtj"))->text(),
                 collector::CollectionWindow::statisticsCaption(1, 5));
    }
};

QTEST_MAIN(TrueCountsTest)
#include "test_true_counts.moc"
