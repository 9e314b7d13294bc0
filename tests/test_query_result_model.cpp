/*
 * Checks QueryResultModel against a 10000-record catalogue that initTestCase builds once and all
 * tests share. The model reads rows from the database in pages only when data is asked for. The
 * tests check that cached pages stay bounded, that filtered rows and headers are right, and that
 * pausing reads and clearing behave. rowsRead() and cachedPages() expose the model's reading so
 * the tests can count it.
 */
#include "query_result_model.h"
#include "test_support.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace gps;
using namespace gps::test;

class QueryResultModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<CatalogueFile> db_;
    static constexpr int kRows = 10000;

private Q_SLOTS:
    void initTestCase() {
        QList<DeviceRecord> records;
        for (int i = 0; i < kRows; ++i) {
            // Brands B00 to B36 and models M0 to M10 cycle with i, so each brand and model pair
            // comes back every 407 records.
            records << sampleRecord(QStringLiteral("B%1").arg(i % 37, 2, 10, QLatin1Char('0')),
                                    QStringLiteral("M%1").arg(i % 11));
        }
        db_ = makeCatalogue(databasePathIn(dir_.path()), records);
        QVERIFY(db_);
    }

    void readsOnlyTheRowsAroundWhatIsShown() {
        query::QueryResultModel model;
        model.setQuery(db_.get(), {}, kRows);
        QCOMPARE(model.rowCount(), kRows);
        // Setting a query reads nothing; rows are fetched only once their data is asked for.
        QCOMPARE(model.rowsRead(), 0);
        // The last row costs one page, read from the end.
        const QString lastId = model.index(kRows - 1, 0).data().toString();
        QVERIFY(model.rowsRead() <= query::QueryResultModel::kPageRows);
        QCOMPARE(lastId.toLongLong(), db_->fetch({}, kRows - 1, 1)[0].id);
        // Rows read by position agree with the database's order everywhere.
        for (int row : {0, 1, 127, 128, 4999, 5000, 5001, 8191, kRows - 2}) {
            const auto expected = db_->fetch({}, row, 1)[0];
            QCOMPARE(model.recordId(row), expected.id);
            // Column 0 shows the id and column c shows fields[c - 1], so columns 1 and 16 are the
            // first and last fields.
            QCOMPARE(model.index(row, 1).data().toString(), expected.fields[0]);
            QCOMPARE(model.index(row, 16).data().toString(), expected.fields[15]);
        }
        // Ten scattered reads plus the last row stay within ten pages, so no read walks every row
        // up to its position.
        QVERIFY(model.rowsRead() <= 10 * query::QueryResultModel::kPageRows);
    }

    void cacheStaysBoundedWhileScrollingEverything() {
        query::QueryResultModel model;
        model.setQuery(db_.get(), {}, kRows);
        int64_t previous = 0;
        for (int row = 0; row < kRows; ++row) {
            const int64_t id = model.recordId(row);
            // Consecutive rows never share an id.
            QVERIFY(id != previous);
            previous = id;
            // The cache stays within kMaxPages pages at every step of the scroll.
            QVERIFY(model.cachedPages() <= size_t(query::QueryResultModel::kMaxPages));
        }
        // Each page was read once on the way down.
        QCOMPARE(model.rowsRead(), kRows);
    }

    void filteredResultsAndHeaders() {
        query::QueryResultModel model;
        // Qt's own checks of the model's contract, through every reset below.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The filter picks i with i % 37 == 5 and i % 11 == 3, that is i = 190, 597, … up to 9958:
        // 25 records.
        const QueryFilter filter{QStringLiteral("B05"), QStringLiteral("M3")};
        const int64_t n = db_->count(filter);
        model.setQuery(db_.get(), filter, n);
        QCOMPARE(model.rowCount(), int(n));
        for (int r = 0; r < model.rowCount(); ++r) {
            QCOMPARE(model.index(r, 1).data().toString(), QStringLiteral("B05"));
            QCOMPARE(model.index(r, 2).data().toString(), QStringLiteral("M3"));
            // Filtered rows come in ascending id order.
            if (r > 0) QVERIFY(model.recordId(r) > model.recordId(r - 1));
        }
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("编号"));
        QCOMPARE(model.headerData(16, Qt::Horizontal).toString(), QStringLiteral("外置卡类型"));
        // Rows have no vertical header text.
        QCOMPARE(model.headerData(3, Qt::Vertical).toString(), QString());
        model.setQuery(db_.get(), {}, kRows);
        model.setReadsPaused(true);
        QCOMPARE(model.index(kRows / 2, 1).data(), QVariant());  // nothing read while paused
        model.setReadsPaused(false);
        QVERIFY(!model.index(kRows / 2, 1).data().toString().isEmpty());
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        // After clear, any position gives id 0.
        QCOMPARE(model.recordId(0), 0);
    }
};

QTEST_GUILESS_MAIN(QueryResultModelTest)
#include "test_query_result_model.moc"
