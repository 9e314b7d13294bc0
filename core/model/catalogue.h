#pragma once

#include "catalogue_error.h"
#include "device_record.h"
#include "outcome.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace gps {

class RecordSource;

// The device fields missing from a table GPS whose columns are `present`, in
// table order.
QStringList missingFields(const QStringList& present);
// The error for a table GPS lacking the columns `missing` (device fields, or 编号,
// which must be the table's key), on either backend: no detail when no device
// field is there at all, as for no table GPS; else the missing names.
CatalogueError notACatalogue(const QStringList& missing);

// How an import ended; its count is the records taken over. `error` is set for
// Failed, and for NotOpen where the reason is known.
enum class ImportStatus {
    Imported,     // count > 0
    NothingNew,   // every record is in the master already
    Empty,        // the file holds no records
    NotOpen,      // the file could not be opened or the key does not fit
    InvalidFile,  // no such file, or not a regular file
    Failed,       // a missing table or column, or a failing read or write: nothing stored
};
using ImportOutcome = Outcome<ImportStatus>;

// The steps of an import, in order. Opening (the files, and the wait for the
// master's lock) and Saving (the commit) have no position to tell.
enum class ImportStep { Opening, Reading, Comparing, Storing, Saving };

// What an import reports as it goes; either part may be left empty.
struct ImportProgress {
    // Every record taken over: j is its position in the file (1-based), n the file's
    // record count.
    std::function<void(int64_t j, int64_t n)> taken;
    // Each step as it starts, and then as it advances: `done` of `total` units of the
    // whole import's work, so one bar can follow every step; `total` is 0 while the
    // position cannot be told.
    std::function<void(ImportStep step, int64_t done, int64_t total)> step;

    ImportProgress() = default;
    // A callable of (j, n) alone follows the records taken over.
    template <typename F, typename = std::enable_if_t<std::is_invocable_v<F&, int64_t, int64_t>>>
    ImportProgress(F f) : taken(std::move(f)) {}

    void reportTaken(int64_t j, int64_t n) const {
        if (taken) taken(j, n);
    }
    void reportStep(ImportStep s, int64_t done = 0, int64_t total = 0) const {
        if (step) step(s, done, total);
    }
};

// One row of table GPS_历史: a record as it stood after a change (for 删除, as it
// stood before it).
struct HistoryEntry {
    int64_t sequence = 0;  // 序号, increasing
    int64_t id = 0;        // 编号
    QString operation;     // 增加, 修改, 删除 or 恢复
    QString time;          // UTC, ISO 8601
    QString user;          // who wrote it, where known
    DeviceRecord fields;
};

// The device catalogue as the windows use it, whatever keeps it. Every failure is
// thrown as CatalogueError.
//
// Transactions: each operation is atomic on its own. Called while the caller holds a
// transaction of its own on the same connection (only tests and tools do), an
// operation joins it instead, and the caller's commit or rollback decides.
class Catalogue {
public:
    virtual ~Catalogue() = default;

    // A second connection to the same catalogue, for work on another thread.
    virtual std::unique_ptr<Catalogue> openAnother() const = 0;

    // Distinct brands, and the distinct models of one brand, in display order.
    virtual QStringList brands() = 0;
    virtual QStringList models(const QString& brand) = 0;
    // The records stored now, whoever wrote them.
    virtual int64_t totalCount() = 0;
    virtual int64_t count(const QueryFilter& filter) = 0;
    // Rows of the filtered display ordered by brand, model, 编号. With `fromEnd` the
    // offset counts from the last row and rows come in reverse order.
    virtual std::vector<StoredRecord> fetch(const QueryFilter& filter, int64_t offset, int limit,
                                            bool fromEnd = false) = 0;

    // Every row of the filtered display in display order, in chunks of at most
    // `chunkRows`, until `chunk` returns false. Each chunk is read on its own, so no
    // lock is held between chunks. A backend that prepares before it hands rows on
    // may pass an empty chunk now and then, so the caller can stop it. This plain
    // form pages by position; a backend overrides it with a faster one.
    using Chunk = std::function<bool(const std::vector<StoredRecord>& rows)>;
    virtual void scan(const QueryFilter& filter, int chunkRows, const Chunk& chunk);

    // The display's records counted by the value of one field (0..15), largest
    // count first, equal counts in Chinese order of the value. This plain form
    // scans the display; a backend overrides it with a faster one.
    struct ValueCount {
        QString value;
        int64_t count = 0;
    };
    virtual std::vector<ValueCount> valueCounts(const QueryFilter& filter, int field);

protected:
    // Counts by value in the order valueCounts() gives them.
    static std::vector<ValueCount> sortedCounts(const QHash<QString, int64_t>& counts);

public:
    // The duplicate test: a record equal in all 16 fields is stored.
    virtual bool contains(const DeviceRecord& record) = 0;
    // The duplicate test and the insert as one: never two equal records from two
    // submissions at once.
    enum class Submitted { Stored, Duplicate };
    virtual Submitted submit(const DeviceRecord& record) = 0;
    // Appends without the duplicate test; returns the new 编号.
    virtual int64_t insert(const DeviceRecord& record) = 0;
    virtual std::optional<StoredRecord> record(int64_t id) = 0;
    // False when no row has that number.
    virtual bool update(int64_t id, const DeviceRecord& record) = 0;
    // 修改 of a record read earlier: written only while the row still holds
    // `expected`; a row changed or deleted since is left as it is (Changed). This
    // plain form reads and writes in two steps; a backend overrides it to do both
    // under one lock, so no other program's change comes in between.
    enum class Updated { Written, Changed };
    virtual Updated update(int64_t id, const DeviceRecord& expected, const DeviceRecord& record);
    virtual bool remove(int64_t id) = 0;

    // What appendMissing() read and stored.
    struct Appended {
        int64_t records = 0;  // records the source held
        int64_t taken = 0;    // of them, appended
    };
    // Appends, once each and in source order, every record of `source` that the
    // catalogue does not hold yet (a record repeated in the source counts once).
    // Progress reports each step, and each record taken at its position in the
    // source (1-based) of the source's records.
    //
    // All or nothing: one transaction. When anything fails, the source's reading
    // (a damaged file, a spreadsheet row that cannot be read) as much as the
    // catalogue's writing (a full disk, a refused value, a lost server), it throws
    // CatalogueError and nothing of this call is stored; a repeated call then skips
    // what an earlier one stored, so the same source can simply be given again.
    virtual Appended appendMissing(RecordSource& source, const ImportProgress& progress = {}) = 0;

    // Whether the catalogue is the file at `path` (under any name): an import of
    // it finds every record held already.
    virtual bool keptIn(const QString& path) const;

    // What this login may do, as last heard from the keeper (a file: everything):
    // look up, find, chart, copy and export (read); submit; 增加, 修改 and 删除
    // (edit); and see history and restore (restore).
    struct Rights {
        bool read = true;
        bool submit = true;
        bool edit = true;
        bool restore = true;
        bool operator==(const Rights&) const = default;
    };
    virtual Rights rights() const { return {}; }
    // Asks the keeper again, after a refusal.
    virtual void refreshRights() {}

    // The versions of record `id`, newest first.
    virtual std::vector<HistoryEntry> history(int64_t id);
    // Deleted records (their 删除 rows), newest first, at most `limit`.
    virtual std::vector<HistoryEntry> deletedRecords(int limit);
    // A restore: a version written back over record `id` (Gone: the record is no
    // longer there), or a deleted record stored again under a new 编号, set in
    // `*id`. Either is recorded as 恢复. Duplicate: a record equal in all 16 fields
    // is held; nothing is written then.
    enum class Restored { Stored, Duplicate, Gone };
    virtual Restored restoreVersion(int64_t id, const DeviceRecord& version);
    virtual Restored restoreDeleted(const DeviceRecord& record, int64_t* id);
};

}  // namespace gps
