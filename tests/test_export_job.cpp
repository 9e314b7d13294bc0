// The export's reading side: a display read in chunks gives every row once, in the
// grid's order, holding no lock between chunks; the export job on its own thread
// writes them, and a cancel, a failing read or an empty display leave no file.
#include "export_job.h"
#include "export_test_support.h"
#include "fault_support.h"
#include "test_support.h"

#include <QEventLoop>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <climits>
#include <optional>
#include <set>

using namespace gps;
using namespace gps::test;

// Lets QTest data columns and QFETCH carry a QueryFilter by value.
Q_DECLARE_METATYPE(gps::QueryFilter)

namespace {

// Brands and models repeat, so rows share their key but for 编号; one brand sorts
// differently by code point than by letter.
QList<DeviceRecord> mixedRecords(int n) {
    const QStringList brands{"甲", "Bravo", "alpha", "乙"};
    const QStringList models{"M2", "m1", "M10", "型号"};
    QList<DeviceRecord> out;
    for (int i = 0; i < n; ++i) {
        // With four brands and four models, rows repeat every 4: i=0 gives 甲/M2, i=1 乙/型号, i=2
        // alpha/M10, i=3 Bravo/m1. Each brand therefore keeps one model, and 甲 holds the rows
        // where i%4 is 0.
        DeviceRecord r = sampleRecord(brands[(i * 7) % brands.size()], models[(i * 3) % models.size()]);
        // A distinct field 12 per row, so rows sharing brand and model still differ.
        r[12] = QStringLiteral("行 %1").arg(i);
        out << r;
    }
    return out;
}

// Joins the chunks in the order they arrive and, when asked, records each chunk's length.
std::vector<StoredRecord> scanAll(Catalogue& db, const QueryFilter& filter, int chunkRows,
                                  QList<int>* sizes = nullptr) {
    std::vector<StoredRecord> out;
    db.scan(filter, chunkRows, [&](const std::vector<StoredRecord>& rows) {
        if (sizes) *sizes << static_cast<int>(rows.size());
        out.insert(out.end(), rows.begin(), rows.end());
        return true;
    });
    return out;
}

// Space-separated ids for failure messages comparing two row orders.
QString describeIds(const std::vector<StoredRecord>& rows) {
    QStringList ids;
    for (const StoredRecord& r : rows) ids << QString::number(r.id);
    return ids.join(QLatin1Char(' '));
}

// A catalogue whose export reads pass a gate: after `passChunks` chunks the next one
// waits until released, and chunk `failAt` fails as a damaged file would.
struct Gate {
    // Released by the scanning side when it reaches the held chunk; the test waits on it.
    QSemaphore reached;
    // The scanning side blocks acquiring this until the test releases it.
    QSemaphore release;
    int passChunks = INT_MAX;
    // Chunk counts start at 1, so -1 fails no chunk.
    int failAt = -1;
};

// Forwards every call to the inner catalogue except scan, which counts the chunks of each scan and
// can hold or fail one of them.
class GatedCatalogue : public Catalogue {
public:
    GatedCatalogue(std::unique_ptr<Catalogue> inner, std::shared_ptr<Gate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}

    // The second connection is wrapped with the same gate, so reads through it also pass the gate.
    std::unique_ptr<Catalogue> openAnother() const override {
        return std::make_unique<GatedCatalogue>(inner_->openAnother(), gate_);
    }
    void scan(const QueryFilter& filter, int chunkRows, const Chunk& chunk) override {
        // Counts the chunks of this one scan only. With passChunks 2, the consumer has received
        // two chunks when the third is held.
        int n = 0;
        inner_->scan(filter, chunkRows, [&](const std::vector<StoredRecord>& rows) {
            ++n;
            // This check comes first. With failAt 3 and passChunks 2, the third chunk throws
            // before it would release the gate, so a failing scan never waits.
            if (n == gate_->failAt)
                throw CatalogueError(CatalogueError::Kind::Corrupt, QStringLiteral("page 7"));
            if (n == gate_->passChunks + 1) {
                gate_->reached.release();
                gate_->release.acquire();
            }
            return chunk(rows);
        });
    }
    // These overrides only forward to the inner catalogue.
    QStringList brands() override { return inner_->brands(); }
    QStringList models(const QString& brand) override { return inner_->models(brand); }
    int64_t totalCount() override { return inner_->totalCount(); }
    int64_t count(const QueryFilter& f) override { return inner_->count(f); }
    std::vector<StoredRecord> fetch(const QueryFilter& f, int64_t offset, int limit, bool fromEnd) override {
        return inner_->fetch(f, offset, limit, fromEnd);
    }
    bool contains(const DeviceRecord& r) override { return inner_->contains(r); }
    Submitted submit(const DeviceRecord& r) override { return inner_->submit(r); }
    int64_t insert(const DeviceRecord& r) override { return inner_->insert(r); }
    std::optional<StoredRecord> record(int64_t id) override { return inner_->record(id); }
    bool update(int64_t id, const DeviceRecord& r) override { return inner_->update(id, r); }
    bool remove(int64_t id) override { return inner_->remove(id); }
    Appended appendMissing(RecordSource& source, const ImportProgress& progress) override {
        return inner_->appendMissing(source, progress);
    }

private:
    std::unique_ptr<Catalogue> inner_;
    std::shared_ptr<Gate> gate_;
};

// Waits on a local event loop for the finished signal. The loop runs only while the job still
// reports running; otherwise it returns at once.
void waitFor(ExportJob& job) {
    QEventLoop loop;
    QObject::connect(&job, &ExportJob::finished, &loop, &QEventLoop::quit);
    if (job.isRunning()) loop.exec();
}

std::vector<ExportColumn> someColumns() {
    std::vector<ExportColumn> out;
    // Fields 1, 0, 12 and 5, deliberately not in field order. This checks that the export follows
    // the column list and uses its captions.
    for (int k : {1, 0, 12, 5}) out.push_back({k, fieldNames()[k]});
    return out;
}

// The expected file contents: a header of captions, then each row's fields in column order. For
// CSV each value passes through csvValue, matching how the read-back reports CSV cells; XLSX cells
// are compared raw.
Rows expectedRows(const std::vector<ExportColumn>& columns, const std::vector<StoredRecord>& rows, bool csv) {
    Rows out;
    QStringList header;
    for (const ExportColumn& c : columns) header << c.caption;
    out << header;
    for (const StoredRecord& r : rows) {
        QStringList line;
        for (const ExportColumn& c : columns) line << (csv ? csvValue(r.fields[c.field]) : r.fields[c.field]);
        out << line;
    }
    return out;
}

// Put at the target before a job runs, so byte comparisons afterwards show whether the target was
// left untouched.
const QByteArray kOldBytes = QByteArrayLiteral("the file that was there before\r\n");

// A null pointer leaves that part of the filter unset.
QueryFilter filterOf(const char* brand, const char* model) {
    QueryFilter f;
    if (brand) f.brand = QString::fromUtf8(brand);
    if (model) f.model = QString::fromUtf8(model);
    return f;
}

}  // namespace

class ExportJobTest : public QObject {
    Q_OBJECT

    // A catalogue too large to read group by group: one group longer than a sort
    // run, one brand holding about half the rows, the rest in smaller groups.
    QTemporaryDir large_;
    QString largePath() const { return large_.filePath("GpsData.dat"); }

private Q_SLOTS:
    void initTestCase() {
        // The large brand's rows lie between the others', as collected over time.
        const QList<DeviceRecord> others = mixedRecords(23000);
        QList<DeviceRecord> records;
        records.reserve(44000);
        // The first 21000 iterations put a 大 row before each other row, giving 44000 rows, 21000
        // of them 大.
        for (int i = 0; i < 23000; ++i) {
            if (i < 21000) {
                // i%5==4 gives 4200 rows of 大/M1 and 16800 of 大/M0, the one long group.
                DeviceRecord r = sampleRecord("大", i % 5 == 4 ? "M1" : "M0");
                r[12] = QStringLiteral("大 %1").arg(i);
                records << r;
            }
            records << others[i];
        }
        QVERIFY(makeCatalogue(largePath(), records));
    }

    // The same rows in the same order as the grid reads them, whether the display
    // is sorted on disk or, where no temporary file can be written, read group by
    // group; an empty chunk only while the sorting reads.
    void largeDisplayScansInOrder_data() {
        QTest::addColumn<QueryFilter>("filter");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<QString>("trouble");
        // Row "全部" and row "a find" each select 44000 or 21000 rows, so each holds at least 20000.
        QTest::newRow("全部") << filterOf(nullptr, nullptr) << 1000 << "";
        QTest::newRow("全部, chunks of 7") << filterOf(nullptr, nullptr) << 7 << "";
        QTest::newRow("one brand") << filterOf("大", nullptr) << 1000 << "";
        QTest::newRow("a find") << QueryFilter{std::nullopt, std::nullopt, QStringLiteral("大")} << 1000
                                << "";
        // These two rows make the temporary-file sort impossible, one through a missing folder and
        // one through a 4096-byte file size cap, so the read goes group by group.
        QTest::newRow("no temporary folder") << filterOf(nullptr, nullptr) << 1000 << "no folder";
        QTest::newRow("temporary files cannot grow") << filterOf(nullptr, nullptr) << 1000 << "limit";
    }
    void largeDisplayScansInOrder() {
        QFETCH(QueryFilter, filter);
        QFETCH(int, chunk);
        QFETCH(QString, trouble);
        auto db = openFile(largePath(), testKey());
        QVERIFY(db);
        const int64_t n = db->count(filter);
        QVERIFY(n >= 20000);
        // One fetch of all n rows gives the grid's order as the reference.
        const std::vector<StoredRecord> grid = db->fetch(filter, 0, static_cast<int>(n));
        // Temporary files already present are noted, so the check after the scan sees only ones
        // this scan left.
        const QStringList tempBefore = entries(QDir::tempPath()).filter(".gps-scan");

        std::vector<StoredRecord> scanned;
        int empty = 0;
        int oversized = 0;
        // Saved so TMPDIR can be restored. isNull tells an unset variable from an empty one.
        const QByteArray savedTmp = qgetenv("TMPDIR");
        {
            // The limit's lifetime is this inner block, which ends before the checks.
            std::optional<fault::FileSizeLimit> limit;
            if (trouble == "no folder") qputenv("TMPDIR", QFile::encodeName(large_.filePath("missing")));
            if (trouble == "limit") limit.emplace(4096);
            db->scan(filter, chunk, [&](const std::vector<StoredRecord>& rows) {
                if (rows.empty()) ++empty;
                if (static_cast<int>(rows.size()) > chunk) ++oversized;
                scanned.insert(scanned.end(), rows.begin(), rows.end());
                return true;
            });
        }
        // Restored whichever trouble the row chose, so later rows and tests see the original
        // folder.
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);

        QCOMPARE(oversized, 0);
        QCOMPARE(static_cast<int64_t>(scanned.size()), n);
        QVERIFY2(scanned == grid, "not the grid's rows in the grid's order");
        // Empty chunks appear while the sort reads, and only when nothing stops it, so there is at
        // least one exactly when trouble is empty.
        QCOMPARE(empty > 0, trouble.isEmpty());
        // The scan leaves no .gps-scan temporary file behind, even when it falls back.
        QCOMPARE(entries(QDir::tempPath()).filter(".gps-scan"), tempBefore);
    }

    // While the table is read for sorting, another program commits between two
    // statements; its rows of a group the display holds come in their place.
    void sortingHoldsNoLockBetweenReads() {
        QTemporaryDir dir;
        const QString path = dir.filePath("GpsData.dat");
        // A copy, because this test writes and the large catalogue is shared.
        QVERIFY(QFile::copy(largePath(), path));
        auto db = openFile(path, testKey());
        auto other = openFile(path, testKey());
        QVERIFY(db && other);
        // With a zero busy timeout, a held lock makes the insert throw at once (caught below)
        // rather than wait.
        other->connection().setBusyTimeout(0);
        const int64_t before = db->count({});
        int writes = 0;
        QStringList refused;
        std::vector<StoredRecord> scanned;
        db->scan({}, 1000, [&](const std::vector<StoredRecord>& rows) {
            // Writes happen only during the empty chunks of the sorting read, for three rounds of
            // two inserts.
            if (rows.empty() && writes < 3) {
                try {
                    other->insert(sampleRecord("大", "M0"));  // a group of the display
                    other->insert(sampleRecord("新", "N1"));  // a group it did not have
                    ++writes;
                } catch (const CatalogueError& e) {
                    refused << e.detail();
                }
            }
            scanned.insert(scanned.end(), rows.begin(), rows.end());
            return true;
        });
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join('\n')));
        QCOMPARE(writes, 3);
        QCOMPARE(static_cast<int64_t>(scanned.size()), before + writes);
        std::set<int64_t> ids;
        for (const StoredRecord& r : scanned) {
            ids.insert(r.id);
            QVERIFY(r.fields[0] != QStringLiteral("新"));
        }
        // Unique ids mean no row came twice.
        QCOMPARE(ids.size(), scanned.size());
    }

    // Whatever the chunk length, the chunks joined are the display as the grid
    // pages it, each row once.
    void scanGivesTheDisplayInOrder_data() {
        QTest::addColumn<QueryFilter>("filter");
        QTest::addColumn<int>("chunk");
        // Five filters times five chunk lengths give 25 data rows. "no such brand" selects
        // nothing, so the scan must give no rows.
        const QList<std::pair<const char*, QueryFilter>> filters{
            {"全部", filterOf(nullptr, nullptr)},       {"brand", filterOf("甲", nullptr)},
            {"model", filterOf(nullptr, "M2")},         {"brand and model", filterOf("Bravo", "m1")},
            {"no such brand", filterOf("丙", nullptr)},
        };
        for (const auto& [name, filter] : filters) {
            for (int chunk : {1, 2, 3, 7, 1000})
                QTest::addRow("%s, chunks of %d", name, chunk) << filter << chunk;
        }
    }
    void scanGivesTheDisplayInOrder() {
        QFETCH(QueryFilter, filter);
        QFETCH(int, chunk);
        Sandbox box;
        auto db = makeCatalogue(box.databasePath(), mixedRecords(61));
        QVERIFY(db);
        const int64_t n = db->count(filter);
        // Asking for one more than the count exposes a fetch that returns more rows than count
        // reports.
        const std::vector<StoredRecord> grid = db->fetch(filter, 0, static_cast<int>(n) + 1);
        QCOMPARE(static_cast<int64_t>(grid.size()), n);
        QList<int> sizes;
        const std::vector<StoredRecord> scanned = scanAll(*db, filter, chunk, &sizes);
        QVERIFY2(scanned == grid,
                 qPrintable("scanned " + describeIds(scanned) + "\ngrid    " + describeIds(grid)));
        // With 61 rows, 甲 has 16, so chunks of 7 come as 7, 7 and 2. No chunk is empty or longer
        // than asked.
        for (int s : sizes) QVERIFY(s >= 1 && s <= chunk);
    }

    // Values another tool stored in a looser table: no text, NULL, bytes, numbers,
    // text that is no valid UTF-8. Every row still comes once, in the grid's order.
    void scanOfValuesOtherToolsStored() {
        Sandbox box;
        {
            Connection c = Connection::open(box.databasePath(), Connection::Mode::ReadWriteCreate, testKey());
            applyCipherSettings(c);
            // Columns without declared types let the insert below store NULL, blobs, integers,
            // reals and text as given.
            c.exec(
                "CREATE TABLE GPS(编号 INTEGER PRIMARY KEY AUTOINCREMENT, 设备品牌, 设备型号, "
                "设备类型, 设备方案, 屏幕尺寸, 分辨率, 系统内存, 内置容量, 内置卡名1, "
                "内置卡名2, 外置卡名1, 外置卡名2, 系统版本, GPS端口, GPS端口速率, 外置卡类型)");
            c.exec("CREATE INDEX GPS_品牌型号 ON GPS(设备品牌, 设备型号)");
            // Fourteen rows, several pairs of them identical, so the order must also hold among
            // rows equal in every column but the id.
            c.exec(
                "INSERT INTO GPS(设备品牌, 设备型号) VALUES"
                " ('B', 'm'), (NULL, 'm'), (X'FF00', 'm'), (7, 'm'), ('B', NULL), ('B', 2.5),"
                " (CAST(X'C3' AS TEXT), 'm'), ('A', 'm'), (NULL, NULL), (X'FF00', 'm'), ('B', 'm'),"
                " (7, 'm'), (CAST(X'FF' AS TEXT), 'x'), (CAST(X'FF' AS TEXT), 'x')");
        }
        auto db = openFile(box.databasePath(), testKey());
        QVERIFY(db);
        const QueryFilter all;
        const int64_t n = db->count(all);
        QCOMPARE(n, 14);
        const std::vector<StoredRecord> grid = db->fetch(all, 0, 100);
        for (int chunk : {1, 2, 3, 100}) {
            const std::vector<StoredRecord> scanned = scanAll(*db, all, chunk);
            std::set<int64_t> ids;
            for (const StoredRecord& r : scanned) ids.insert(r.id);
            // Both the distinct ids and the total length equal n, so every row came exactly once.
            QCOMPARE(static_cast<int64_t>(ids.size()), n);
            QCOMPARE(static_cast<int64_t>(scanned.size()), n);
            QVERIFY2(scanned == grid, qPrintable(QStringLiteral("chunks of %1: scanned %2\ngrid %3")
                                                     .arg(chunk)
                                                     .arg(describeIds(scanned), describeIds(grid))));
        }
    }

    // Between chunks another program commits: the scan held no lock it would wait
    // for.
    void scanHoldsNoLockBetweenChunks() {
        Sandbox box;
        auto db = makeCatalogue(box.databasePath(), mixedRecords(10));
        QVERIFY(db);
        auto other = openFile(box.databasePath(), testKey());
        QVERIFY(other);
        other->connection().setBusyTimeout(0);
        int chunks = 0;
        QStringList refused;
        db->scan(QueryFilter{}, 3, [&](const std::vector<StoredRecord>&) {
            ++chunks;
            try {
                // One insert per chunk, made while the scan is between chunks. The inserted brand
                // is in the display too, so the count of chunks can grow.
                other->insert(sampleRecord("写入", QStringLiteral("W%1").arg(chunks)));
            } catch (const CatalogueError& e) {
                refused << e.detail();
            }
            return true;
        });
        QVERIFY(chunks >= 4);
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join('\n')));
        // Every insert succeeded, so the total is 10 plus one row per chunk.
        QCOMPARE(db->totalCount(), 10 + chunks);
    }

    // The job writes the whole display, over several chunks, through TableExport.
    void jobExportsTheDisplay_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("csv") << int(ExportFormat::Csv);
        QTest::newRow("xlsx") << int(ExportFormat::Xlsx);
    }
    void jobExportsTheDisplay() {
        QFETCH(int, format);
        const auto f = ExportFormat(format);
        const bool csv = f == ExportFormat::Csv;
        Sandbox box;
        // The catalogue has 4n rows, and 甲 takes every fourth, so shown is n = 2*kChunkRows + 501,
        // more than two chunks' worth.
        const int n = 2 * ExportJob::kChunkRows + 501;
        auto db = makeCatalogue(box.databasePath(), mixedRecords(n * 4));
        QVERIFY(db);
        const QueryFilter filter = filterOf("甲", nullptr);
        const int64_t shown = db->count(filter);
        QVERIFY(shown > 2 * ExportJob::kChunkRows);
        QTemporaryDir out;
        const QString target = out.filePath(csv ? "导出.csv" : "导出.xlsx");
        // Old bytes at the target, which a successful export replaces.
        writeBytes(target, kOldBytes);

        ExportJob job(*db, filter, shown, f, target, someColumns());
        QSignalSpy progress(&job, &ExportJob::progressed);
        QSignalSpy finishing(&job, &ExportJob::finishing);
        job.start();
        waitFor(job);
        QCOMPARE(job.outcome().status, ExportOutcome::Status::Exported);
        QCOMPARE(job.outcome().count, shown);
        QCOMPARE(finishing.count(), 1);
        int last = -1;
        for (const QList<QVariant>& p : progress) {
            QVERIFY(p[0].toInt() > last && p[0].toInt() <= 99);
            last = p[0].toInt();
        }
        QCOMPARE(last, 99);
        // Only the target remains in the folder, with no temporary file.
        QCOMPARE(entries(out.path()), QStringList{QFileInfo(target).fileName()});

        const QString kind = csv ? "csv" : "xlsx";
        const QJsonObject got = readBackAll({{kind, target}})[0].toObject();
        COMPARE_ROWS(readBackRows(kind, got),
                     expectedRows(someColumns(), db->fetch(filter, 0, static_cast<int>(shown)), csv));
    }

    void jobOnAnEmptyDisplayWritesNothing() {
        Sandbox box;
        auto db = makeCatalogue(box.databasePath(), mixedRecords(5));
        QTemporaryDir out;
        const QString target = out.filePath("空.csv");
        writeBytes(target, kOldBytes);
        // 丙 matches nothing, although 3 rows are announced. The job reports Empty and leaves the
        // old file as it was.
        ExportJob job(*db, filterOf("丙", nullptr), 3, ExportFormat::Csv, target, someColumns());
        job.start();
        waitFor(job);
        QCOMPARE(job.outcome().status, ExportOutcome::Status::Empty);
        QCOMPARE(fileBytes(target), kOldBytes);
        QCOMPARE(entries(out.path()), QStringList{"空.csv"});
    }

    // Stopped between chunks, by a cancel or by a page that cannot be read: the
    // temporary file goes, the target stays as it was.
    void jobStoppedMidway_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("readFails");
        // Three cases per format: a cancel with no file there, a cancel over an existing file, and
        // a failing read over an existing file.
        for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Xlsx}) {
            const char* s = f == ExportFormat::Csv ? "csv" : "xlsx";
            QTest::addRow("%s, cancelled", s) << int(f) << false << false;
            QTest::addRow("%s, cancelled over a file", s) << int(f) << true << false;
            QTest::addRow("%s, read fails over a file", s) << int(f) << true << true;
        }
    }
    void jobStoppedMidway() {
        QFETCH(int, format);
        QFETCH(bool, existing);
        QFETCH(bool, readFails);
        const auto f = ExportFormat(format);
        Sandbox box;
        auto file = makeCatalogue(box.databasePath(), mixedRecords(4 * ExportJob::kChunkRows));
        QVERIFY(file);
        auto gate = std::make_shared<Gate>();
        // The third chunk is held after two have been written. With failAt 3 it throws instead
        // (see scan above).
        gate->passChunks = 2;
        if (readFails) gate->failAt = 3;
        GatedCatalogue db(std::move(file), gate);
        QTemporaryDir out;
        const QString name = f == ExportFormat::Csv ? "中途.csv" : "中途.xlsx";
        const QString target = out.filePath(name);
        if (existing) writeBytes(target, kOldBytes);

        ExportJob job(db, QueryFilter{}, 4 * ExportJob::kChunkRows, f, target, someColumns());
        QSignalSpy finishing(&job, &ExportJob::finishing);
        job.start();
        if (!readFails) {
            // Waits up to 20 s for the job's thread to reach the held chunk. A failing read skips
            // this, because it never reaches the gate.
            QVERIFY(gate->reached.tryAcquire(1, 20000));
            // Two chunks are in the temporary file beside the target.
            QCOMPARE(entries(out.path()).filter(".part").size(), 1);
            // The cancel comes before the release, so the job already has the cancel when the held
            // chunk goes on.
            job.cancel();
            gate->release.release();
        }
        waitFor(job);
        const ExportOutcome& o = job.outcome();
        if (readFails) {
            QCOMPARE(o.status, ExportOutcome::Status::Failed);
            QVERIFY(o.error);
            QCOMPARE(o.error->kind(), CatalogueError::Kind::Corrupt);
            // The catalogue's failure, worded as such, not the file's.
            QVERIFY(!o.error->inWrittenFile());
        } else {
            QCOMPARE(o.status, ExportOutcome::Status::Cancelled);
        }
        // Neither a stopped nor a failed job emits finishing.
        QCOMPARE(finishing.count(), 0);
        // The temporary .part file is gone. Only a target that existed before remains.
        QCOMPARE(entries(out.path()), existing ? QStringList{name} : QStringList{});
        if (existing) QCOMPARE(fileBytes(target), kOldBytes);
    }

    // A cancel while a large display is still being read for sorting stops it
    // there: no file was begun.
    void jobCancelledWhileSorting() {
        auto gate = std::make_shared<Gate>();
        gate->passChunks = 2;
        // The large catalogue, so the held third chunk falls within the read for sorting.
        GatedCatalogue db(openFile(largePath(), testKey()), gate);
        QTemporaryDir out;
        const QString target = out.filePath("排序中.csv");
        writeBytes(target, kOldBytes);
        ExportJob job(db, QueryFilter{}, db.count({}), ExportFormat::Csv, target, someColumns());
        QSignalSpy progress(&job, &ExportJob::progressed);
        job.start();
        QVERIFY(gate->reached.tryAcquire(1, 20000));
        job.cancel();
        gate->release.release();
        waitFor(job);
        QCOMPARE(job.outcome().status, ExportOutcome::Status::Cancelled);
        // No progress at all: the job stopped before writing a row.
        QCOMPARE(progress.count(), 0);
        QCOMPARE(entries(out.path()), QStringList{"排序中.csv"});
        QCOMPARE(fileBytes(target), kOldBytes);
    }

    void jobThatCannotCreateItsFile() {
        Sandbox box;
        auto db = makeCatalogue(box.databasePath(), mixedRecords(5));
        QTemporaryDir out;
        // The folder "gone" does not exist, so the file cannot be created.
        const QString target = out.filePath("gone/x.xlsx");
        ExportJob job(*db, QueryFilter{}, 5, ExportFormat::Xlsx, target, someColumns());
        job.start();
        waitFor(job);
        const ExportOutcome& o = job.outcome();
        QCOMPARE(o.status, ExportOutcome::Status::Failed);
        QVERIFY(o.error);
        QCOMPARE(o.error->kind(), CatalogueError::Kind::CannotOpen);
        // The error names the file being written, with the target as its place, not the catalogue.
        QVERIFY(o.error->inWrittenFile());
        QCOMPARE(o.error->place()->file, target);
        // Nothing is created, not even the missing folder.
        QCOMPARE(entries(out.path()), QStringList{});
    }
};

// Runs without widgets: the export job and catalogue need no GUI application.
QTEST_GUILESS_MAIN(ExportJobTest)
#include "test_export_job.moc"
