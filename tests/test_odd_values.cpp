/*
 * Follows one hard-to-handle brand and model value from the collector window to the query window.
 * enter() types the two values and picks fixed items in six lists, and submit() clicks Tjsj. The
 * test submits twice to see the copy refused and may add a decoy record. It then imports the
 * collector's file twice through Command5 and queries by the odd brand and model. The Sandbox
 * holds the collector's file and the QueryWindowFixture holds the master, so records reach the
 * master only by that import.
 */
#include "collection_window.h"
#include "query_window_fixture.h"

using namespace gps;
using namespace gps::test;

namespace {

// Fills the collector's required lists and types brand and model.
void enter(collector::CollectionWindow& w, const QString& brand, const QString& model) {
    w.findChild<QLineEdit*>("Sbpp")->setText(brand);
    w.findChild<QLineEdit*>("Sbxh")->setText(model);
    // The same six picks are made every time, so a decoy record differs from the first record only
    // in its brand.
    const std::pair<const char*, const char*> picks[] = {{"Pmcc", "4.3寸"},  {"Fbl", "480 x 272"},
                                                         {"Wzkm1", "SDMMC"}, {"Xtbb", "WindowsCE 5.0"},
                                                         {"Gpsdk", "COM2"},  {"Gpsdksl", "4800"}};
    for (const auto& [name, value] : picks) {
        selectListItem(w.findChild<QComboBox*>(name), QString::fromUtf8(value));
    }
}

void submit(collector::CollectionWindow& w) {
    QTest::mouseClick(w.findChild<QPushButton*>("Tjsj"), Qt::LeftButton);
}

}  // namespace

// Values no list offers, typed into brand and model: stored, refused as
// duplicates, carried by import, listed, filtered and shown exactly as typed.
class OddValuesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roadOfAnOddValue_data() {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("decoyBrand");  // must not match the brand filter
        QTest::newRow("quotes") << "O'Brien \"X\""
                                << "'; DROP TABLE GPS; --"
                                << "O";
        QTest::newRow("backslashes") << "C:\\GPS\\"
                                     << "a\\'b"
                                     << "C:";
        // Each decoy would match its brand if the brand were read as a pattern or a prefix: "50%"
        // read as a pattern covers "50", "a_c" covers "abc", and "O" and "C:" begin their brands.
        QTest::newRow("percent") << "50%"
                                 << "%"
                                 << "50";
        QTest::newRow("underscore") << "a_c"
                                    << "_"
                                    << "abc";
        QTest::newRow("long brand") << QString(10000, QChar(u'长')) << "M" << QString(9999, QChar(u'长'));
        QTest::newRow("emoji and non-BMP") << "导航😀𠀀"
                                           << "𝔾ℙ𝕊"
                                           << "导航";
        QTest::newRow("control characters") << QString("tab\there\x01") << QString("\x7f") << "tab";
        QTest::newRow("surrounding blanks") << "  凯立德 "
                                            << " K1 "
                                            << "凯立德";
        // An empty decoy skips the decoy step, so this row stores only one record.
        QTest::newRow("one blank") << " "
                                   << "  "
                                   << "";
    }
    void roadOfAnOddValue() {
        QFETCH(QString, brand);
        QFETCH(QString, model);
        QFETCH(QString, decoyBrand);

        Sandbox field;
        {
            collector::CollectionWindow w(field.context());
            enter(w, brand, model);
            submit(w);
            // The second identical submission must be refused, and the submit count stays at 1.
            submit(w);
            QCOMPARE(field.dialogs.texts(), QStringList({"数据提交成功！", "已有相同数据，请勿重复提交！"}));
            QCOMPARE(w.submitCount(), 1);
            if (!decoyBrand.isEmpty()) {
                field.dialogs.clear();
                enter(w, decoyBrand, model);
                submit(w);
                QCOMPARE(field.dialogs.texts(), QStringList({"数据提交成功！"}));
            }
        }
        auto collectedDb = openFile(field.databasePath(), testKey());
        QCOMPARE(collectedDb->models(brand), QStringList({model}));
        collectedDb.reset();

        QueryWindowFixture f;
        f.start();
        // Dialogs are cleared at the start of each round, so the texts checked below come from the
        // second import only, which finds nothing new.
        for (int round = 0; round < 2; ++round) {
            f.box.dialogs.clear();
            f.box.dialogs.fileNames.push_back(field.databasePath());
            f.click("Command5");
        }
        // One record, or two when a decoy was stored; the master starts empty, so its total must
        // equal this.
        const int taken = decoyBrand.isEmpty() ? 1 : 2;
        QCOMPARE(f.box.dialogs.texts(), QStringList({"没有需要导入的数据！"}));
        QCOMPARE(f.window->database()->totalCount(), taken);

        QVERIFY(f.items("Sbpp").contains(brand));
        f.choose("Sbpp", brand);
        // Only the odd model is listed under this brand, even though the decoy record has the same
        // model under another brand.
        QCOMPARE(f.items("Sbxh"), QStringList({"全部", model}));
        f.choose("Sbxh", model);
        f.click("Command1");
        // Exactly one row comes back, so the brand filter does not catch the decoy record.
        QCOMPARE(f.grid()->model()->rowCount(), 1);
        QCOMPARE(f.cell(0, 1), brand);
        QCOMPARE(f.cell(0, 2), model);
        QCOMPARE(f.counts(), QStringLiteral("累计数据：%1 条    当前数据：1 条").arg(taken));
    }
};

QTEST_MAIN(OddValuesTest)
#include "test_odd_values.moc"
