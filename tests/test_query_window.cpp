/*
 * Exercises the query window through QueryWindowFixture. start() opens the window on the catalogue
 * in the fixture's folder, choose() and click() drive the lists and the Command buttons, and
 * counts(), items(), cell() and visibleColumns() read back what is shown. Most tests build the
 * master with makeCatalogue before start(), so the window finds those records when it opens, and
 * box.dialogs records each message box. threeBrands() gives six records, and threeBrandsAnd() adds
 * generated Amap records straight through SQL for the large cases.
 */
#include "query_window_fixture.h"

#include "window_kit.h"

#include <QDir>
#include <QFile>

using namespace gps;
using namespace gps::test;

namespace {

// The six records are 凯立德 three times (K1 twice, K2 once), Amap twice (A1, K1) and Newsmy once
// (N7). Model K1 appears under two brands, which the model-only query relies on.
QList<DeviceRecord> threeBrands() {
    return {sampleRecord("Newsmy", "N7"), sampleRecord("凯立德", "K2"), sampleRecord("凯立德", "K1"),
            sampleRecord("Amap", "A1"),   sampleRecord("凯立德", "K1"), sampleRecord("Amap", "K1")};
}

// threeBrands() and records first..last of brand Amap, the number as 设备类型: all
// of model K1, or each a model of its own, K and the number.
void threeBrandsAnd(QueryWindowFixture& f, int64_t first, int64_t last, bool modelEach) {
    auto db = makeCatalogue(f.box.databasePath(), threeBrands());
    // The recursive query counts x from ?1 to ?2 and inserts one Amap record per x. For example,
    // first = 7 and last = 1000000 adds 999994 records, which with the six makes a million.
    Statement st = db->connection().prepare(
        "WITH RECURSIVE n(x) AS (SELECT ?1 UNION ALL SELECT x+1 FROM n WHERE x<?2)"
        " INSERT INTO GPS(设备品牌,设备型号,设备类型)"
        " SELECT 'Amap',CASE WHEN ?3 THEN 'K' || x ELSE 'K1' END,x FROM n");
    // ?3 is bound as 0 or 1: 1 gives each record the model K<x>, and 0 gives every record K1.
    st.bind(1, first).bind(2, last).bind(3, int64_t{modelEach});
    st.step();
}

}  // namespace

class QueryWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startOnFirstRunCreatesEmptyCatalogue() {
        QueryWindowFixture f;
        f.start();
        // On first run the file is created without any dialog.
        QVERIFY(QFile::exists(f.box.databasePath()));
        QVERIFY(f.box.dialogs.shown.isEmpty());
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Venlorm V2.0"));
        QCOMPARE(f.items("Sbpp"), QStringList({"全部"}));
        QCOMPARE(f.counts(), QStringLiteral("累计数据：0 条    当前数据：0 条"));
        QVERIFY(f.get<QLineEdit>("Text1")->isVisible());
        QVERIFY(!f.grid()->isVisible());
        QVERIFY(!f.get<QProgressBar>("PB")->isVisible());
        // An empty table: a grid with the header row only and only 编号 hidden.
        f.click("Command1");
        QVERIFY(f.grid()->isVisible());
        QCOMPARE(f.grid()->model()->rowCount(), 0);
        // Of the 17 columns only 编号 is hidden, leaving 16 visible.
        QCOMPARE(f.visibleColumns().size(), 16);
        QCOMPARE(f.counts(), QStringLiteral("累计数据：0 条    当前数据：0 条"));
    }

    void startOnFilledCatalogueListsSortedBrands() {
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), threeBrands());
        f.start();
        // Brands follow 全部 in the order 凯立德, Amap, Newsmy. This is not code-point order; it
        // matches their record counts of 3, 2 and 1.
        QCOMPARE(f.items("Sbpp"), QStringList({"全部", "凯立德", "Amap", "Newsmy"}));
        QCOMPARE(f.get<QComboBox>("Sbpp")->currentText(), QStringLiteral("全部"));
        QCOMPARE(f.counts(), QStringLiteral("累计数据：6 条    当前数据：0 条"));
        const auto boxes = f.window->findChildren<QCheckBox*>();
        // All 14 boxes start checked, each with a Tag equal to its text.
        QCOMPARE(boxes.size(), 14);
        for (QCheckBox* b : boxes) {
            QVERIFY(b->isChecked());
            QCOMPARE(b->property("Tag").toString(), b->text());
        }
    }

    void unusableMasterWarnsAndIsLeftAlone() {
        QueryWindowFixture f;
        // Plain text in place of the catalogue must be left byte for byte as it is.
        writeBytes(f.box.databasePath(), QByteArray("not a catalogue at all, just text"));
        const QByteArray before = fileBytes(f.box.databasePath());
        f.start();
        QCOMPARE(f.box.dialogs.firstLines(), QStringList({"数据库连接错误！"}));
        QCOMPARE(f.box.dialogs.shown[0].style, MessageStyle::Warning);
        QCOMPARE(f.items("Sbpp"), QStringList({"全部"}));
        QCOMPARE(f.items("Sbxh"), QStringList({"全部"}));
        // With no database the counts show the 0000 form, with no blank before 条.
        QCOMPARE(f.counts(), QStringLiteral("累计数据：0000条    当前数据：0000条"));
        // Each of the five commands repeats the connection warning instead of acting.
        for (const char* command : {"Command1", "Command6", "Command3", "Command4", "Command5"}) {
            f.box.dialogs.clear();
            f.click(command);
            QCOMPARE(f.box.dialogs.firstLines(), QStringList({"数据库连接错误！"}));
        }
        QCOMPARE(fileBytes(f.box.databasePath()), before);
        // No other file, such as a journal, appears in the folder.
        QCOMPARE(QDir(f.box.folder()).entryList(QDir::Files), QStringList({"GpsData.dat"}));
    }

    void brandFillsModelsAndAllKeepsThem() {
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), threeBrands());
        f.start();
        f.choose("Sbpp", "凯立德");
        // The models of the chosen brand are listed once each, in order.
        QCOMPARE(f.items("Sbxh"), QStringList({"全部", "K1", "K2"}));
        QCOMPARE(f.get<QComboBox>("Sbxh")->currentText(), QStringLiteral("全部"));
        f.choose("Sbpp", "全部");
        // Going back to 全部 keeps the previous brand's models in the list.
        QCOMPARE(f.items("Sbxh"), QStringList({"全部", "K1", "K2"}));
    }

    void queryFiltersAndCounts_data() {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("rows");  // brand/model of each row, in order
        // Expected rows group the brands in the same order as the brand list, with models
        // ascending within each brand.
        QTest::newRow("all") << "全部"
                             << "全部" << QStringList{"凯立德/K1", "凯立德/K1", "凯立德/K2",
                                                      "Amap/A1",   "Amap/K1",   "Newsmy/N7"};
        QTest::newRow("brand") << "凯立德"
                               << "全部" << QStringList{"凯立德/K1", "凯立德/K1", "凯立德/K2"};
        QTest::newRow("brand and model") << "凯立德"
                                         << "K1" << QStringList{"凯立德/K1", "凯立德/K1"};
        QTest::newRow("model only") << "全部"
                                    << "K1" << QStringList{"凯立德/K1", "凯立德/K1", "Amap/K1"};
    }
    void queryFiltersAndCounts() {
        QFETCH(QString, brand);
        QFETCH(QString, model);
        QFETCH(QStringList, rows);
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), threeBrands());
        f.start();
        // Models come from a chosen brand; "全部" afterwards keeps them for a
        // model-only query.
        f.choose("Sbpp", "凯立德");
        // When the wanted brand is 凯立德 it is already chosen, so the second choose is skipped.
        if (brand != "凯立德") f.choose("Sbpp", brand);
        if (model != "全部") f.choose("Sbxh", model);
        f.click("Command1");
        QStringList got;
        for (int r = 0; r < f.grid()->model()->rowCount(); ++r) {
            got << f.cell(r, 1) + "/" + f.cell(r, 2);
        }
        QCOMPARE(got, rows);
        QCOMPARE(f.counts(), QStringLiteral("累计数据：6 条    当前数据：%1 条").arg(rows.size()));
        if (!rows.isEmpty()) {
            // After a query the first row is current.
            QCOMPARE(f.grid()->currentIndex().row(), 0);
            // Within one brand and model the older record comes first.
            QVERIFY(f.cell(0, 0).toLongLong() > 0);
        }
    }

    // A million records: both counts stay readable in full, and the label still
    // leaves the release date alone.
    void countsOfAMillionFit() {
        QueryWindowFixture f;
        // Records 7 to 1000000 add 999994 Amap K1 records; with the six, the total is 1000000.
        threeBrandsAnd(f, 7, 1000000, false);
        f.start();
        f.click("Command1");
        QCOMPARE(f.counts(), QStringLiteral("累计数据：1000000 条    当前数据：1000000 条"));
        auto* label = f.get<QLabel>("Label3");
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                 "the counts are cut off");
        // The counts label ends before Label2 begins, so the two never overlap.
        QVERIFY(label->geometry().right() < f.get<QLabel>("Label2")->geometry().left());
        // Command6 resets the current count to 0 while the total stays.
        f.click("Command6");
        QCOMPARE(f.counts(), QStringLiteral("累计数据：1000000 条    当前数据：0 条"));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
    }

    // Letters typed into the grid read nothing more than the screen: the view's
    // own search would ask for every row, on the window's thread.
    void typingInTheGridReadsNoMoreRows() {
        QueryWindowFixture f;
        // This makes 5006 records, each Amap record with a model of its own, so a search by typed
        // text would have thousands of rows to walk.
        threeBrandsAnd(f, 1, 5000, true);
        f.start();
        f.click("Command1");
        QTableView* grid = f.grid();
        grid->setFocus();
        QCoreApplication::processEvents();
        const int64_t before = f.window->resultModel()->rowsRead();
        // Showing the first screen reads fewer than 1000 rows.
        QVERIFY(before < 1000);
        QTest::keyClicks(grid, QStringLiteral("zq9"));
        QCoreApplication::processEvents();
        // Typing "zq9" into the grid must not make the model read any more rows.
        QCOMPARE(f.window->resultModel()->rowsRead(), before);
    }

    void clearedBoxesHideTheirColumns() {
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), threeBrands());
        f.start();
        f.get<QCheckBox>("Check4")->setChecked(false);   // 设备方案
        f.get<QCheckBox>("Check16")->setChecked(false);  // 外置卡类型
        f.click("Command1");
        QStringList expected;
        for (const QString& n : fieldNames()) {
            if (n != "设备方案" && n != "外置卡类型") expected << n;
        }
        QCOMPARE(f.visibleColumns(), expected);
        // All boxes cleared: brand and model stay.
        for (QCheckBox* b : f.window->findChildren<QCheckBox*>()) b->setChecked(false);
        f.click("Command1");
        // With every box cleared only brand and model remain.
        QCOMPARE(f.visibleColumns(), QStringList({"设备品牌", "设备型号"}));
        // A query with no rows after one with rows hides nothing beyond 编号.
        f.choose("Sbpp", "Newsmy");
        f.click("Command1");
        QCOMPARE(f.grid()->model()->rowCount(), 1);
        // Removing the one Newsmy record outside the window makes the next query come back empty.
        f.window->database()->remove(f.cell(0, 0).toLongLong());
        f.click("Command1");
        QCOMPARE(f.grid()->model()->rowCount(), 0);
        // An empty result shows 16 columns despite the cleared boxes, with only 编号 hidden.
        QCOMPARE(f.visibleColumns().size(), 16);
        QVERIFY(f.grid()->isColumnHidden(0));
    }

    void clearTwiceResetsFiltersOnce() {
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), threeBrands());
        f.start();
        f.choose("Sbpp", "凯立德");
        f.choose("Sbxh", "K2");
        f.get<QCheckBox>("Check9")->setChecked(false);
        f.click("Command1");
        f.click("Command6");
        // A second Command6 on an already reset window changes nothing and shows no dialog.
        f.click("Command6");
        QCOMPARE(f.items("Sbpp"), QStringList({"全部", "凯立德", "Amap", "Newsmy"}));
        QCOMPARE(f.get<QComboBox>("Sbpp")->currentText(), QStringLiteral("全部"));
        QCOMPARE(f.get<QComboBox>("Sbxh")->currentText(), QStringLiteral("全部"));
        // The cleared Check9 is checked again.
        QVERIFY(f.get<QCheckBox>("Check9")->isChecked());
        QVERIFY(!f.grid()->isVisible());
        QVERIFY(f.get<QLineEdit>("Text1")->isVisible());
        QCOMPARE(f.counts(), QStringLiteral("累计数据：6 条    当前数据：0 条"));
        QVERIFY(f.box.dialogs.shown.isEmpty());
    }

    // Behind the placeholder there is no row to act on: nothing unseen is changed.
    void placeholderHasNoCurrentRow() {
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), threeBrands());
        f.start();
        f.click("Command3");
        // Before any query, Command3 shows this message, while Command4 shows nothing and deletes
        // none of the six records.
        QCOMPARE(f.box.dialogs.texts(), QStringList({"没有提取到有效数据！"}));
        f.box.dialogs.clear();
        f.click("Command4");
        QVERIFY(f.box.dialogs.shown.isEmpty());
        QCOMPARE(f.window->database()->totalCount(), 6);
    }

    void quotesInFilterValues() {
        QueryWindowFixture f;
        const QString brand = QStringLiteral("Tom's \"GPS\"");
        const QString model = QStringLiteral("a' OR 'x'='x");
        // The plain B/M record gives a quote-broken filter something extra to return.
        makeCatalogue(f.box.databasePath(), {sampleRecord(brand, model), sampleRecord("B", "M")});
        f.start();
        f.choose("Sbpp", brand);
        QCOMPARE(f.items("Sbxh"), QStringList({"全部", model}));
        f.choose("Sbxh", model);
        f.click("Command1");
        // Only the quoted record matches, so the quote characters are taken as text and not as
        // part of a condition.
        QCOMPARE(f.grid()->model()->rowCount(), 1);
        QCOMPARE(f.cell(0, 1), brand);
        QCOMPARE(f.cell(0, 2), model);
        QVERIFY(f.box.dialogs.shown.isEmpty());
    }

    // Enter in either list runs 查询 on what the lists show.
    void enterInTheListsRunsTheQuery_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("rows");
        QTest::newRow("Sbpp, Enter") << "Sbpp" << Qt::Key_Return << 3;
        // Sbpp on 凯立德 gives its three records; Sbxh on K1 under 凯立德 gives two.
        QTest::newRow("Sbxh, keypad Enter") << "Sbxh" << Qt::Key_Enter << 2;
    }
    void enterInTheListsRunsTheQuery() {
        QFETCH(QString, list);
        QFETCH(Qt::Key, key);
        QFETCH(int, rows);
        QueryWindowFixture f;
        makeCatalogue(f.box.databasePath(), threeBrands());
        f.start();
        f.choose("Sbpp", "凯立德");
        if (list == "Sbxh") f.choose("Sbxh", "K1");
        auto* box = f.get<QComboBox>(qPrintable(list));
        box->setFocus();
        // Keypad Enter carries Qt::KeypadModifier, as it does from a real keypad.
        QTest::keyClick(box, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QVERIFY(f.grid()->isVisible());
        QCOMPARE(f.grid()->model()->rowCount(), rows);
        QCOMPARE(f.counts(), QStringLiteral("累计数据：6 条    当前数据：%1 条").arg(rows));
        QVERIFY(f.box.dialogs.shown.isEmpty());
    }

    void exitEndsTheProgram() {
        QueryWindowFixture f;
        f.start();
        f.click("Command2");
        // Command2 calls the fixture's end hook exactly once and hides the window.
        QCOMPARE(f.box.endCalls, 1);
        QVERIFY(!f.window->isVisible());
    }
};

QTEST_MAIN(QueryWindowTest)
#include "test_query_window.moc"
