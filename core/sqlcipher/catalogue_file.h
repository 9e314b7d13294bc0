#pragma once

#include "catalogue.h"
#include "chinese_order.h"
#include "sql_connection.h"
#include "file_schema.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace gps {

// The name of every catalogue file, master or collected.
inline QString databaseFileName() {
    return QStringLiteral("GpsData.dat");
}

// The catalogue file in a program's folder; a folder that already ends with a
// separator gets no second one.
QString databasePathIn(const QString& folder);

// One SQLCipher catalogue file: table "GPS" with 编号 and the 16 device columns.
class CatalogueFile : public Catalogue {
public:
    // Opens the program's own file, creating it with the schema when it does not
    // exist (under a temporary name, then renamed). An existing file that is not a
    // usable catalogue throws and is left exactly as it was.
    static std::unique_ptr<CatalogueFile> openOrCreate(const QString& path, const QByteArray& key);
    // Opens an existing catalogue only; never creates or modifies anything while
    // checking it. Throws CatalogueError.
    static std::unique_ptr<CatalogueFile> openExisting(const QString& path, const QByteArray& key);

    const QString& path() const { return path_; }
    // The file's own connection, for tests and tools that play another program.
    Connection& connection() { return conn_; }

    std::unique_ptr<Catalogue> openAnother() const override;
    QStringList brands() override;
    QStringList models(const QString& brand) override;
    int64_t totalCount() override;
    int64_t count(const QueryFilter& filter) override;
    std::vector<StoredRecord> fetch(const QueryFilter& filter, int64_t offset, int limit,
                                    bool fromEnd = false) override;
    // Group by group, each by 编号 from where the last chunk ended: every chunk is
    // one short seek, so a whole display reads in linear time.
    void scan(const QueryFilter& filter, int chunkRows, const Chunk& chunk) override;
    // Brand and model from the display's groups (kept, or counted over the index
    // again); another field counted as it is read: a small display's rows group
    // by group through the index, a large one's in one pass over the table, where
    // a GROUP BY would sort every row.
    std::vector<ValueCount> valueCounts(const QueryFilter& filter, int field) override;
    bool contains(const DeviceRecord& record) override;
    Submitted submit(const DeviceRecord& record) override;
    int64_t insert(const DeviceRecord& record) override;
    std::optional<StoredRecord> record(int64_t id) override;
    bool update(int64_t id, const DeviceRecord& record) override;
    Updated update(int64_t id, const DeviceRecord& expected, const DeviceRecord& record) override;
    bool remove(int64_t id) override;
    Appended appendMissing(RecordSource& source, const ImportProgress& progress = {}) override;
    // Also under another name: a hard or symbolic link.
    bool keptIn(const QString& path) const override;
    std::vector<HistoryEntry> history(int64_t id) override;
    std::vector<HistoryEntry> deletedRecords(int limit) override;
    Restored restoreVersion(int64_t id, const DeviceRecord& version) override;
    Restored restoreDeleted(const DeviceRecord& record, int64_t* id) override;

private:
    CatalogueFile(QString path, QByteArray key, Connection conn);
    static void createSchemaFile(const QString& path, const QByteArray& key);
    // Distinct brands and a brand's models as the index holds them.
    QStringList brandsByCodePoint();
    QStringList modelsByCodePoint(const QString& brand);

    // The statements a window runs again and again, prepared once; reset after
    // every use (see StatementUse), so none holds a lock between commands.
    Statement& cached(Sql sql);
    // Removes the record count that earlier builds kept, inside the caller's
    // write transaction.
    // Inside a write transaction, before and after our writes of table GPS: a file
    // of an earlier build gets its history first, and the writes are marked as
    // ours (and, with `restore`, as 恢复) for the history's triggers.
    void beginWrite(bool restore = false);
    // One record appended in the write under way, marked as a restore or not; its 编号.
    int64_t store(const DeviceRecord& record, bool restoring);
    void endWrite();
    // Writes `record` over the stored `now` of record `id`, only its changed
    // fields, in one statement (so one history row); false when none changed.
    bool writeChangedFields(int64_t id, const DeviceRecord& now, const DeviceRecord& record);

    // What others and this connection have written: unchanged figures mean the
    // file is as it was when they were read.
    struct FileState {
        int64_t version = -1;  // data_version: other connections' commits
        int64_t changes = -1;  // this connection's own changes
        bool operator==(const FileState&) const = default;
    };
    FileState fileState();
    // A command's reads in one read transaction: the file is checked for others'
    // writes once, and the rows read agree with the figures kept beside them.
    class OneRead;
    // Inside a write of ours not yet committed, whose figures may be rolled back.
    bool uncommitted() const;

    // A display's rows in order: its brands in Chinese order, each brand's models
    // in Chinese order, each brand-and-model group's rows by 编号. A real catalogue
    // has few brands and many models with a record or a few each, so only the
    // brands are counted for a display, and a brand's models when its rows are
    // read: the cost follows the rows shown, not the number of models. `end` is
    // the number of rows up to and including the brand (the group, counted from
    // the brand's first row), so a row's position maps to its brand, its group
    // and an offset inside it. Kept while the file is unchanged.
    struct Group {
        QString brand;
        QString model;
        Value brandKey;  // as stored, for finding the group's rows
        Value modelKey;
        int64_t rows = 0;
        int64_t end = 0;
        // The model's UTF-8 bytes when it is stored as text: small groups shown
        // whole are read several in one statement and told apart by them.
        std::optional<std::string> modelText;
    };
    // A brand's rows are counted when a row near it is asked for, from whichever
    // end of the display is nearer: the first screen and a jump to the end count
    // one brand or a few, as the bare engine's count and first page would read.
    struct Brand {
        QString name;
        Value key;
        int64_t rows = -1;  // not counted yet
        int64_t end = 0;    // valid once the brands before it, or after it, are counted
    };
    struct Display {
        QueryFilter filter;
        FileState state;
        std::vector<Brand> brands;
        int64_t total = 0;
        // Brands [0, front) and [back, brands.size()) are counted and placed.
        size_t front = 0;
        size_t back = 0;
        // The model groups of the brands read last, by the brand's position.
        std::vector<std::pair<size_t, std::vector<Group>>> models;
        // A find's groups as its count read them, by the brand's position, not yet
        // in order; empty when the find has too many to keep.
        std::vector<std::vector<Group>> foundGroups;
        int64_t rows() const { return total; }
    };
    // The display's brands in order and its row count, read again when the filter
    // or the file changed.
    const Display& displayOf(const QueryFilter& filter);
    // The brand holding row `row` of display_ (counting brands as needed), or
    // brands.size() when the counts do not add up (the file changed meanwhile).
    size_t brandAt(int64_t row);
    // Counts every brand of display_.
    bool countAllBrands();
    int64_t brandRows(const Brand& brand, const QueryFilter& filter);
    // Whether display_ holds the display as the file is now.
    bool displayKept(const QueryFilter& filter);
    // One brand's model groups in order, kept with the display; empty when the
    // file changed meanwhile.
    const std::vector<Group>& modelGroups(size_t brand);
    // One brand's model groups of a display in order, as the file is now.
    std::vector<Group> modelGroupsNow(const Brand& brand, const QueryFilter& filter);
    // One brand's model groups of the display in order: a find's kept ones, else
    // as the file is now.
    std::vector<Group> groupsOf(size_t brand);
    // A brand's groups in display order, each with its end within the brand.
    std::vector<Group> inModelOrder(std::vector<Group> groups) const;
    // Rows [k, k + n) of one group, in 编号 order; `shared` the values of the rows read before.
    void appendGroupRows(const Group& group, int64_t k, int64_t n, std::vector<StoredRecord>& out,
                         RecordValues& shared);
    // Every row of the groups [begin, end) of one brand, each stored as text, in
    // display order, by one statement.
    void appendWholeGroups(const Group* begin, const Group* end, std::vector<StoredRecord>& out,
                           RecordValues& shared);

    // Our own write of one record, carried into the display and the count kept,
    // so that showing them again after 修改 or 删除 reads no more than the screen.
    // Taken inside the write's transaction, before the write, and only when nothing
    // was written since they were counted.
    struct OwnWrite {
        bool display = false;  // display_ was current
        bool total = false;    // total_ was current
        Value brand;           // the record's, as stored before the write
        Value model;
        bool shown = false;  // it is one of the display's rows
    };
    OwnWrite ownWriteBefore(int64_t id, bool ownTransaction);
    // After the commit, given the file's state as the write left it (read before
    // the commit: one read after it could take in another program's write made in
    // between): the record's brand and model as stored are unchanged.
    void ownUpdateDone(const OwnWrite& w, const FileState& after);
    // After the commit, as above: the record is gone. `stillShown`: its brand
    // keeps rows in the display.
    void ownRemoveDone(const OwnWrite& w, bool stillShown, const FileState& after);
    // Our own record appended in a write of its own (or the caller's), the kept
    // count moved with it; with `refuseDuplicate`, nothing when the file holds it.
    std::optional<int64_t> storeOwn(const DeviceRecord& record, bool refuseDuplicate);

    QString path_;
    QByteArray key_;
    QString writer_;          // 用户 of our writes
    bool restoring_ = false;  // the write under way is a 恢复
    bool reading_ = false;    // the transaction open is a OneRead's
    Connection conn_;
    std::unordered_map<const char*, Statement> statements_;  // after conn_: closed first
    // The record count as last counted, valid while neither this connection
    // (total_changes) nor any other (data_version) has written since.
    bool totalKnown_ = false;
    int64_t total_ = 0;
    FileState totalState_;
    ChineseOrder order_;
    FileState brandsState_;
    QStringList brands_;
    std::optional<Display> display_;
};

// Cipher parameters every catalogue file uses, set right after keying.
void applyCipherSettings(Connection& conn);
// The device columns missing from table GPS of schema "main" or "src"; all of them
// when there is no such table.
QStringList missingColumns(Connection& conn, bool attachedSource);

}  // namespace gps
