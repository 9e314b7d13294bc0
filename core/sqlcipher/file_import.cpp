#include "file_import.h"

#include "catalogue_file.h"
#include "collected_source.h"
#include "columns.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace gps {

namespace {

// Source values as master text: a NULL reads as "" and a number as its digits.
#define SOURCE_TEXT(name, n) "CAST(ifnull(" name ",'') AS TEXT)"
#define LOADED_COLUMN(name, n) name " TEXT"

// Detaches the source on every way out of the import.
class AttachedSource {
public:
    explicit AttachedSource(Connection& c) : c_(c) {}
    ~AttachedSource() {
        if (attached_) {
            try {
                c_.exec("DETACH DATABASE src");
            } catch (const CatalogueError&) {
            }
        }
    }
    void attach(const QString& path, const QByteArray& key) {
        // Read-only through a URI, so the chosen file is never created or changed.
        const QString uri = QStringLiteral("file:") + QString::fromUtf8(QUrl::toPercentEncoding(path, "/")) +
                            QStringLiteral("?mode=ro");
        Statement st = c_.prepare("ATTACH DATABASE ?1 AS src KEY ?2");
        st.bind(1, uri);
        st.bind(2, key);
        st.step();
        attached_ = true;
    }
    // A private database in a temporary file that goes when detached, keyed like
    // the master (the key is inherited), for records read from elsewhere. In a
    // file, not in memory, where the connection's temp_store = MEMORY would put
    // it: a sheet of a million rows makes a table of a few hundred megabytes. (No
    // transaction is open here, as ATTACH needs, so the setting may change.)
    void attachTemporary() {
        c_.exec("PRAGMA temp_store = FILE");
        struct Restore {
            Connection& c;
            ~Restore() {
                try {
                    c.exec("PRAGMA temp_store = MEMORY");
                } catch (const CatalogueError&) {
                }
            }
        } restore{c_};
        c_.exec("ATTACH DATABASE '' AS src");
        attached_ = true;
    }

private:
    Connection& c_;
    bool attached_ = false;
};

using Fields = std::array<std::string_view, kFieldCount>;

uint64_t hashOf(const Fields& f) {
    uint64_t h = 0x84222325cbf29ce4ULL;
    for (const std::string_view v : f) {
        h = (h ^ std::hash<std::string_view>{}(v)) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    return h;
}

// The 16 texts of the current row from column `first` on; valid until its next step.
Fields fieldsOf(const Statement& st, int first) {
    Fields f;
    for (int k = 0; k < kFieldCount; ++k) f[k] = st.utf8(first + k);
    return f;
}

// The distinct records of the file by hash: an open table of their positions, at
// most half full, so a record costs a few bytes however long its texts are. Records
// of equal hash are all kept; only a comparison of the texts tells them apart.
class ByHash {
public:
    explicit ByHash(const std::vector<uint64_t>& hashes) : hashes_(hashes) {}
    // Room for `n` records at once, so the table never grows on the way: growing
    // holds the old table and the new one together.
    void reserve(size_t n) {
        size_t slots = 1024;
        while (slots < (n + 1) * 2) slots *= 2;
        if (slots > slots_.size()) rebuild(slots);
    }
    // Frees the table; the records' hashes may go after.
    void release() {
        std::vector<uint32_t>().swap(slots_);
        size_ = 0;
    }
    void insert(uint32_t i) {
        if ((size_ + 1) * 2 > slots_.size()) rebuild(std::max<size_t>(slots_.size() * 2, 1024));
        place(i);
        ++size_;
    }
    // Calls `same(i)` for the records of hash `h` until one answers true.
    template <typename F>
    bool any(uint64_t h, F&& same) const {
        if (slots_.empty()) return false;
        const size_t mask = slots_.size() - 1;
        for (size_t s = slotOf(h) & mask; slots_[s] != 0; s = (s + 1) & mask) {
            const uint32_t i = slots_[s] - 1;
            if (hashes_[i] == h && same(i)) return true;
        }
        return false;
    }

private:
    static size_t slotOf(uint64_t h) { return static_cast<size_t>(h ^ (h >> 32)); }
    void place(uint32_t i) {
        const size_t mask = slots_.size() - 1;
        size_t s = slotOf(hashes_[i]) & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = i + 1;
    }
    void rebuild(size_t slots) {
        std::vector<uint32_t> old(slots, 0);
        old.swap(slots_);
        for (const uint32_t v : old) {
            if (v != 0) place(v - 1);
        }
    }
    const std::vector<uint64_t>& hashes_;
    std::vector<uint32_t> slots_;  // position + 1; 0 is free
    size_t size_ = 0;
};

// The file's rowids in file order. A table numbered 1, 2, 3…, as one loaded here
// is, needs no list: they are listed only from the first gap on.
class Rowids {
public:
    void push(int64_t rowid) {
        if (list_.empty() && rowid == static_cast<int64_t>(count_) + 1) {
            ++count_;
            return;
        }
        if (list_.empty()) {
            list_.reserve(std::max(count_ + 1, reserved_));
            for (size_t r = 1; r <= count_; ++r) list_.push_back(static_cast<int64_t>(r));
        }
        list_.push_back(rowid);
        ++count_;
    }
    int64_t operator[](size_t i) const { return list_.empty() ? static_cast<int64_t>(i) + 1 : list_[i]; }
    size_t size() const { return count_; }
    void reserve(size_t n) { reserved_ = n; }

private:
    std::vector<int64_t> list_;
    size_t count_ = 0;
    size_t reserved_ = 0;
};

// Whether the source record at `rowid` holds the texts `f`, read back through
// `byRowid` (its 16 texts, the rowid bound as ?1).
bool sourceHolds(Statement& byRowid, int64_t rowid, const Fields& f) {
    byRowid.bind(1, rowid);
    bool same = byRowid.step();
    for (int k = 0; k < kFieldCount && same; ++k) same = byRowid.utf8(k) == f[k];
    byRowid.reset();
    return same;
}

// The import's work in units of one record read from the file, for a progress
// bar that moves at an even pace: at 100k into 1M the pass over the master costs
// about a third of a file pass per master record, and the pass that stores about
// four times a reading pass per file record.
constexpr int64_t kMasterRowsPerUnit = 3;
constexpr int64_t kStoreUnitsPerRow = 4;
// Rows between two reports within a pass.
constexpr int64_t kReportEvery = 1024;

}  // namespace

bool sameFile(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    if (!ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath()) return true;
#ifdef Q_OS_UNIX
    // A hard link has a path of its own: the device and inode tell it is the same file.
    struct stat sa {
    }, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
#else
    return false;
#endif
}

namespace {

// The records of table src.GPS (its rowids in source order) that the master on
// `conn` does not hold, appended in one transaction; see appendToFile().
Catalogue::Appended appendFromAttached(Connection& conn, const ImportProgress& progress,
                                       const std::function<void()>& atStart,
                                       const std::function<void()>& inTransaction) {
    Catalogue::Appended out;
    {
        int64_t fileRows = 0;
        {
            Statement count = conn.prepare("SELECT count(*) FROM src." GPS_TABLE);
            count.step();
            fileRows = count.int64(0);
            if (fileRows == 0) return out;
        }

        // The connection's own cache whichever way the import ends.
        struct CacheRestore {
            Connection& c;
            ~CacheRestore() {
                try {
                    c.exec("PRAGMA main.cache_size = -32768");
                } catch (const CatalogueError&) {
                }
            }
        } cacheRestore{conn};
        // Deferred: an immediate begin would also ask the read-only source for a
        // write lock. A no-op write then takes the master's lock up front, while
        // the busy timeout can still wait for another program to finish.
        Transaction tx(conn, false);
        {
            conn.exec("DELETE FROM main." GPS_TABLE " WHERE 0");
            if (atStart) atStart();
            // The master's records by their 编号, the rowid, which the pass over it
            // follows: its position without counting them first.
            int64_t masterLast = 0;
            {
                Statement last = conn.prepare("SELECT max(rowid) FROM main." GPS_TABLE);
                if (last.step()) masterLast = last.int64(0);
            }
            const int64_t masterUnits = masterLast / kMasterRowsPerUnit;
            const int64_t units = fileRows + masterUnits + kStoreUnitsPerRow * fileRows;
            progress.reportStep(ImportStep::Reading, 0, units);
            // Repeats and matches are read back from the file by position (rowid),
            // and the file is read twice: a cache of its own keeps a file of usual
            // size in memory while its records are compared. The file's cache and
            // the tables below (20 to 30 bytes a record) share some 24 MiB, beside
            // the master's 4 MiB then; with the master's 40 MiB while storing, an
            // import of any size stays within 64 MiB of what the program held.
            if (fileRows <= 200000) {
                conn.exec("PRAGMA src.cache_size = -20480");
            } else if (fileRows <= 600000) {
                conn.exec("PRAGMA src.cache_size = -8192");
            } else {
                conn.exec("PRAGMA src.cache_size = -2048");
            }
            Statement byRowid = conn.prepare("SELECT " GPS_COLUMNS(SOURCE_TEXT, ",") " FROM src." GPS_TABLE
                                                                                     " WHERE rowid = ?1");
            // Per record of the file, in file order, its hash and its position only:
            // the texts stay in the file, however large it is. A record whose hash
            // an earlier distinct one has is compared with it, text by text.
            std::vector<uint64_t> hashes;
            Rowids rowids;
            std::vector<char> take;
            ByHash distinct(hashes);
            // The count may grow meanwhile (another program writing the file),
            // seldom by much.
            hashes.reserve(static_cast<size_t>(fileRows));
            rowids.reserve(static_cast<size_t>(fileRows));
            take.reserve(static_cast<size_t>(fileRows));
            distinct.reserve(static_cast<size_t>(fileRows));
            {
                Statement read = conn.prepare(
                    "SELECT rowid," GPS_COLUMNS(SOURCE_TEXT, ",") " FROM src." GPS_TABLE " ORDER BY rowid");
                while (read.step()) {
                    const Fields f = fieldsOf(read, 1);
                    const uint64_t h = hashOf(f);
                    const auto i = static_cast<uint32_t>(hashes.size());
                    // The count may have grown since (another program writing the
                    // file): the position stops at the pass's end.
                    if (i % kReportEvery == 0) {
                        progress.reportStep(ImportStep::Reading, std::min<int64_t>(i, fileRows), units);
                    }
                    hashes.push_back(h);
                    rowids.push(read.int64(0));
                    const bool repeat =
                        distinct.any(h, [&](uint32_t j) { return sourceHolds(byRowid, rowids[j], f); });
                    take.push_back(repeat ? 0 : 1);
                    if (!repeat) distinct.insert(i);
                }
            }
            const auto n = static_cast<int64_t>(hashes.size());
            out.records = n;
            if (n == 0) return out;
            // One pass over the master striking out the records it holds: the
            // engine's EXCEPT sorts and probes far more. A hash match is read back
            // from the file and compared before it counts.
            {
                // A pass in order needs no more cache than the pages it stands on;
                // what it would leave cached no later step reads.
                conn.exec("PRAGMA main.cache_size = -4096");
                progress.reportStep(ImportStep::Comparing, fileRows, units);
                Statement master = conn.prepare("SELECT rowid," GPS_COLUMN_LIST " FROM main." GPS_TABLE);
                Fields f;
                for (int64_t seen = 1; master.step(); ++seen) {
                    if (seen % kReportEvery == 0) {
                        progress.reportStep(
                            ImportStep::Comparing,
                            fileRows + std::min(master.int64(0), masterLast) / kMasterRowsPerUnit, units);
                    }
                    bool text = true;
                    for (int k = 0; k < kFieldCount && text; ++k) {
                        text = master.isText(k + 1);
                        f[k] = master.utf8(k + 1);
                    }
                    // A NULL or a blob equals no source text.
                    if (!text) continue;
                    distinct.any(hashOf(f), [&](uint32_t j) {
                        if (!take[j] || !sourceHolds(byRowid, rowids[j], f)) return false;
                        take[j] = 0;
                        return true;
                    });
                }
            }

            // New records land all over the master's indexes: the hashes' memory
            // and the file's cache (read in order now) go to the master's cache,
            // 40 MiB; with 32, storing 100k records into 1M spilled and reread
            // so many pages that it took a third longer.
            conn.exec("PRAGMA src.cache_size = -2048");
            conn.exec("PRAGMA main.cache_size = -40960");
            distinct.release();
            std::vector<uint64_t>().swap(hashes);

            // The records taken, from a second pass over the file in file order:
            // several times quicker than an INSERT … SELECT by rowid per record. The
            // read lock taken by the first pass has kept the file as it was. OR FAIL:
            // a statement whose history trigger may abort it would otherwise keep a
            // statement journal of every page it touches, encrypted, record by
            // record (three times the import); a failure still undoes the import.
            Statement insert = conn.prepare("INSERT OR FAIL INTO main." GPS_TABLE "(" GPS_COLUMN_LIST
                                            ") VALUES(" GPS_PARAM_LIST ")");
            {
                const int64_t stored = fileRows + masterUnits;
                progress.reportStep(ImportStep::Storing, stored, units);
                Statement read = conn.prepare(
                    "SELECT rowid," GPS_COLUMNS(SOURCE_TEXT, ",") " FROM src." GPS_TABLE " ORDER BY rowid");
                size_t i = 0;
                while (read.step()) {
                    const int64_t rowid = read.int64(0);
                    while (i < rowids.size() && rowids[i] < rowid) ++i;
                    if (i % kReportEvery == 0) {
                        progress.reportStep(ImportStep::Storing,
                                            stored + kStoreUnitsPerRow * std::min<int64_t>(i, fileRows),
                                            units);
                    }
                    if (i == rowids.size() || rowids[i] != rowid || !take[i]) continue;
                    for (int k = 0; k < kFieldCount; ++k) {
                        const std::string_view v = read.utf8(k + 1);
                        insert.bind(k + 1,
                                    QByteArray::fromRawData(v.data(), static_cast<qsizetype>(v.size())));
                    }
                    insert.step();
                    insert.reset();
                    ++out.taken;
                    progress.reportTaken(static_cast<int64_t>(i) + 1, n);
                }
            }
            progress.reportStep(ImportStep::Saving);
            if (inTransaction) inTransaction();
            tx.commit();
        }
    }
    return out;
}

}  // namespace

Catalogue::Appended appendToFile(Connection& conn, RecordSource& source, const ImportProgress& progress,
                                 const std::function<void()>& atStart,
                                 const std::function<void()>& inTransaction) {
    AttachedSource attached(conn);
    if (auto* collected = dynamic_cast<CollectedFileSource*>(&source)) {
        // A collected file is read by the engine itself, attached: its records
        // never pass through the source one by one.
        attached.attach(collected->path(), collected->key());
        conn.exec("SELECT count(*) FROM src.sqlite_master");
        const QStringList missing = missingColumns(conn, true);
        if (!missing.isEmpty()) throw notACatalogue(missing);
        return appendFromAttached(conn, progress, atStart, inTransaction);
    }

    // Any other source is read whole into a temporary table first, before the
    // master is touched, so a source that fails half-way has stored nothing; the
    // master's lock is held only while the records are compared and stored.
    attached.attachTemporary();
    conn.exec("CREATE TABLE src." GPS_TABLE "(" GPS_COLUMNS(LOADED_COLUMN, ",") ")");
    // The bar in units of its own: reading the source is its first third, the
    // import of what was read the rest.
    constexpr int64_t kScale = 3 << 20;
    const int64_t size = std::max<int64_t>(source.size(), 1);
    {
        Transaction load(conn, false);
        Statement insert =
            conn.prepare("INSERT INTO src." GPS_TABLE "(" GPS_COLUMN_LIST ") VALUES(" GPS_PARAM_LIST ")");
        DeviceRecord r;
        progress.reportStep(ImportStep::Reading, 0, kScale);
        for (int64_t i = 1; source.next(r); ++i) {
            for (int k = 0; k < kFieldCount; ++k) insert.bind(k + 1, r[static_cast<size_t>(k)]);
            insert.step();
            insert.reset();
            if (i % kReportEvery == 0) {
                progress.reportStep(ImportStep::Reading,
                                    kScale / 3 * std::clamp<int64_t>(source.position(), 0, size) / size,
                                    kScale);
            }
        }
        load.commit();
    }
    ImportProgress rest;
    rest.taken = progress.taken;
    if (progress.step) {
        rest.step = [&](ImportStep step, int64_t done, int64_t total) {
            progress.step(step, total > 0 ? kScale / 3 + kScale * 2 / 3 * done / total : 0,
                          total > 0 ? kScale : 0);
        };
    }
    return appendFromAttached(conn, rest, atStart, inTransaction);
}

}  // namespace gps
