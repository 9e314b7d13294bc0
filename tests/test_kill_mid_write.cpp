// A write killed at a random moment (SIGKILL, no chance to clean up) leaves the
// catalogue whole: integrity intact, the old records, and at most a complete
// prefix of the new ones in order; an import run again then ends where an
// uninterrupted one does.
#include "fault_support.h"
#include "record_import.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <random>

using namespace gps;
using namespace gps::fault;
using namespace gps::test;

namespace {

// The collected file holds kSourceRecords records plus a few repeats; kImportKills, kSubmitKills
// and kModifyKills are the rounds per scenario, and each round starts from a fresh copy of its
// catalogue.
constexpr int kSourceRecords = 8000;
constexpr int kImportKills = 12;
constexpr int kSubmitKills = 8;
constexpr int kModifyKills = 8;
constexpr int kModifyRows = 40;

// QFile::copy does not overwrite an existing file, so the target goes first; the -journal file is
// removed as well so that a journal left by an earlier killed round does not lie beside the fresh
// copy.
void copyFresh(const QString& from, const QString& to) {
    QFile::remove(to);
    QFile::remove(to + "-journal");
    QVERIFY(QFile::copy(from, to));
}

}  // namespace

class KillMidWriteTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // A fixed seed makes the kill delays repeat from run to run, so a failing round can be
    // reproduced with the delay it reports.
    std::mt19937 rng_{20240611};

    // Uniform over 0 to ms, with both ends included.
    int delayUpTo(int ms) { return std::uniform_int_distribution<int>(0, ms)(rng_); }

private Q_SLOTS:
    void import() {
        // The master holds records of its own and the first ten of the file.
        const QString pristine = dir_.path() + "/pristine.dat";
        QList<DeviceRecord> own;
        for (int id = 1; id <= 100; ++id) own << version(id, 0);
        for (int i = 0; i < 10; ++i) own << sourceRecord(i);
        QVERIFY(makeCatalogue(pristine, own));
        // A collected file with its own repeats.
        QList<DeviceRecord> collected;
        // Repeats are added at i = 7, 1007, …, 7007, each a copy of sourceRecord(i - 5). The file
        // then holds 8008 records but only 8000 distinct ones, and since the first 10 are already
        // in the master, 7990 of them are new.
        for (int i = 0; i < kSourceRecords; ++i) {
            collected << sourceRecord(i);
            if (i % 1000 == 7) collected << sourceRecord(i - 5);
        }
        QDir(dir_.path()).mkpath("in");
        const QString source = databasePathIn(dir_.path() + "/in");
        QVERIFY(makeCatalogue(source, collected));

        // The uninterrupted import gives the expected end and the time span the
        // kills are spread over.
        const QString reference = dir_.path() + "/reference.dat";
        copyFresh(pristine, reference);
        std::vector<DeviceRecord> before, after;
        qint64 span = 0;
        {
            auto db = openFile(reference, testKey());
            QVERIFY(db);
            before = fieldsOf(allRows(*db));
            QElapsedTimer t;
            t.start();
            const ImportOutcome out = importFile(*db, source, testKey());
            span = t.elapsed();
            QCOMPARE(out.count, kSourceRecords - 10);
            after = fieldsOf(allRows(*db));
        }
        QCOMPARE(after.size(), before.size() + kSourceRecords - 10);

        QDir(dir_.path()).mkpath("master");
        const QString master = databasePathIn(dir_.path() + "/master");
        int none = 0, all = 0, partial = 0, finished = 0;
        for (int kill = 0; kill < kImportKills; ++kill) {
            copyFresh(pristine, master);
            // Delays reach 30% past the uninterrupted span plus 20 ms, so some kills land after
            // the import has ended. With a span of 500 ms, for example, the delay is drawn from 0
            // to 670 ms.
            const int delay = delayUpTo(int(span * 13 / 10) + 20);
            {
                // The import runs in a separate process, and the delay counts from its ready line.
                Worker w({"import", master, source});
                QVERIFY2(w.waitForLine("ready"), w.errors().constData());
                QThread::msleep(delay);
                w.kill();
                // A done line for 7990 records means the worker reported a complete import before
                // the kill; such rounds are counted apart in the summary.
                if (w.lines().contains(QByteArray("done 0 ") + QByteArray::number(kSourceRecords - 10)))
                    ++finished;
            }
            auto db = openFile(master, testKey());
            QVERIFY2(db, qPrintable(QStringLiteral("kill %1 after %2 ms").arg(kill).arg(delay)));
            QCOMPARE(integrity(*db), QStringLiteral("ok"));
            const std::vector<DeviceRecord> rows = fieldsOf(allRows(*db));
            // No row is lost, and there are never more rows than a full import gives.
            QVERIFY(rows.size() >= before.size() && rows.size() <= after.size());
            // Old records first, untouched, then a prefix of the new ones in order.
            QVERIFY(std::equal(before.begin(), before.end(), rows.begin()));
            QVERIFY(std::equal(rows.begin() + qsizetype(before.size()), rows.end(),
                               after.begin() + qsizetype(before.size())));
            // Classifies the round for the summary: nothing new kept, everything kept, or a strict
            // prefix kept.
            if (rows.size() == before.size())
                ++none;
            else if (rows.size() == after.size())
                ++all;
            else
                ++partial;

            // A second import from whatever state the kill left must end exactly at the
            // uninterrupted result. Rows already taken are not added twice, and the missing rest
            // follows in order.
            importFile(*db, source, testKey());
            QVERIFY(fieldsOf(allRows(*db)) == after);
        }
        qInfo(
            "import: %d kills over %lld ms; none kept %d, all kept %d, a prefix kept %d, "
            "finished before the kill %d",
            kImportKills, span, none, all, partial, finished);
    }

    void submission() {
        QDir(dir_.path()).mkpath("collector");
        const QString folder = dir_.path() + "/collector";
        const QString path = databasePathIn(folder);
        const QString pristine = dir_.path() + "/collector-pristine.dat";
        QList<DeviceRecord> own;
        // The 20 own records use numbers 100000 and up, apart from the numbers 0, 1, 2, … that the
        // stored submissions are checked against below.
        for (int i = 0; i < 20; ++i) own << submittedRecord(100000 + i);
        QVERIFY(makeCatalogue(pristine, own));
        int most = 0;
        for (int kill = 0; kill < kSubmitKills; ++kill) {
            copyFresh(pristine, path);
            const int delay = delayUpTo(600);
            {
                Worker w({"submit", folder, "0", "100000"});
                QVERIFY2(w.waitForLine("ready"), w.errors().constData());
                QThread::msleep(delay);
                w.kill();
            }
            auto db = openFile(path, testKey());
            QVERIFY(db);
            QCOMPARE(integrity(*db), QStringLiteral("ok"));
            const std::vector<StoredRecord> rows = allRows(*db);
            QVERIFY(rows.size() >= size_t(own.size()));
            // Row i must be own[i] for the first 20 rows and submittedRecord(i - 20) after them,
            // with ids 1, 2, 3, … and no gaps. For example, 23 rows means records 0 to 2 were
            // stored.
            for (size_t i = 0; i < rows.size(); ++i) {
                const DeviceRecord expected =
                    i < size_t(own.size()) ? own[qsizetype(i)] : submittedRecord(int(i - own.size()));
                QCOMPARE(rows[i].fields, expected);
                QCOMPARE(rows[i].id, int64_t(i + 1));
            }
            most = std::max(most, int(rows.size() - own.size()));
            // The file takes the next record as if nothing had happened.
            const int next = int(rows.size() - own.size());
            QVERIFY(!db->contains(submittedRecord(next)));
            QCOMPARE(db->insert(submittedRecord(next)), int64_t(rows.size() + 1));
        }
        qInfo("submission: %d kills, up to %d records stored before a kill", kSubmitKills, most);
    }

    void modify() {
        QDir(dir_.path()).mkpath("modify");
        const QString path = databasePathIn(dir_.path() + "/modify");
        const QString pristine = dir_.path() + "/modify-pristine.dat";
        QList<DeviceRecord> own;
        for (int id = 1; id <= kModifyRows; ++id) own << version(id, 0);
        QVERIFY(makeCatalogue(pristine, own));
        int most = 0;
        for (int kill = 0; kill < kModifyKills; ++kill) {
            copyFresh(pristine, path);
            const int delay = delayUpTo(500);
            {
                Worker w({"modify", path, QString::number(kModifyRows), "100000"});
                QVERIFY2(w.waitForLine("ready"), w.errors().constData());
                QThread::msleep(delay);
                w.kill();
            }
            auto db = openFile(path, testKey());
            QVERIFY(db);
            QCOMPARE(integrity(*db), QStringLiteral("ok"));
            const std::vector<StoredRecord> rows = allRows(*db);
            // Rewriting neither adds nor drops rows, so all kModifyRows stay.
            QCOMPARE(rows.size(), size_t(kModifyRows));
            // Rows are rewritten in 编号 order round after round: the rows up to
            // some point carry round v, the rest round v - 1, each row whole.
            QList<int> versions;
            for (const StoredRecord& r : rows) {
                const QString first = r.fields[0];
                // The round is read from the first field as the text after the first 'v' up to the
                // next 'f', so a field containing v12f gives 12. The whole row must then equal
                // version(id, 12).
                const int v = first.mid(first.indexOf('v') + 1).section('f', 0, 0).toInt();
                QCOMPARE(r.fields, version(int(r.id), v));
                versions << v;
            }
            // Each row's round equals the one before it or is one lower, and first minus last is
            // at most 1. So rounds read like 3,3,3,2,2 and never 3,2,3 or 4,3,2.
            for (int i = 1; i < versions.size(); ++i) {
                QVERIFY(versions[i] == versions[i - 1] || versions[i] == versions[i - 1] - 1);
            }
            QVERIFY(versions.first() - versions.last() <= 1);
            // The first row carries the highest round, and that round goes to the summary.
            most = std::max(most, versions.first());
        }
        qInfo("modify: %d kills, up to round %d reached", kModifyKills, most);
    }
};

QTEST_GUILESS_MAIN(KillMidWriteTest)
#include "test_kill_mid_write.moc"
