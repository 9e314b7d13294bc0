#pragma once

#include "catalogue.h"
#include "pg_connection.h"

#include <QByteArray>
#include <functional>
#include <memory>

namespace gps {

// The step of the table's schema this build brings a table to (the steps are in
// server_catalogue.cpp; table GPS_版本 holds a table's).
inline constexpr int kServerSchemaVersion = 3;

// The catalogue on a PostgreSQL server, shared by every program pointed at it:
// table "GPS" with the file's column names, 编号 an identity number.
//
// Records are told apart by a hash of their 16 texts (index GPS_重复检查) and then
// compared in full, so values of any length work; display order is the file's
// Chinese order, through an ICU collation used only in ORDER BY and the order
// index. Writers that add records serialise on locks that live for one transaction
// and that only a login with rights on the catalogue may take: a submission on its
// record's bucket in table GPS_提交锁, an import on the whole of table GPS, so equal
// records from two programs at once are stored once. Every session works in READ
// COMMITTED whatever the server's or the login's default.
class ServerCatalogue : public Catalogue {
public:
    // Connects with a libpq connection string and checks table GPS; a database
    // without one gets it with its indexes. Throws CatalogueError: ServerUnreachable
    // when the server cannot be reached or refuses the login, NotACatalogue when a
    // table GPS of another shape is there (nothing is changed then).
    static std::unique_ptr<ServerCatalogue> connect(const QByteArray& conninfo);

    // For tests and tools that play another program on the same connection.
    PgConnection& connection() { return conn_; }

    std::unique_ptr<Catalogue> openAnother() const override;
    QStringList brands() override;
    QStringList models(const QString& brand) override;
    int64_t totalCount() override;
    int64_t count(const QueryFilter& filter) override;
    std::vector<StoredRecord> fetch(const QueryFilter& filter, int64_t offset, int limit,
                                    bool fromEnd = false) override;
    // Each chunk starts after the last row of the one before, one index seek each.
    void scan(const QueryFilter& filter, int chunkRows, const Chunk& chunk) override;
    std::vector<ValueCount> valueCounts(const QueryFilter& filter, int field) override;
    bool contains(const DeviceRecord& record) override;
    Submitted submit(const DeviceRecord& record) override;
    int64_t insert(const DeviceRecord& record) override;
    std::optional<StoredRecord> record(int64_t id) override;
    bool update(int64_t id, const DeviceRecord& record) override;
    Updated update(int64_t id, const DeviceRecord& expected, const DeviceRecord& record) override;
    bool remove(int64_t id) override;
    // The source's records go to the server in one COPY, then into GPS in slices
    // of one transaction, in source order; progress follows the slices.
    Appended appendMissing(RecordSource& source, const ImportProgress& progress = {}) override;
    // Asked at connect and after every reconnect.
    Rights rights() const override { return rights_; }
    void refreshRights() override;
    std::vector<HistoryEntry> history(int64_t id) override;
    std::vector<HistoryEntry> deletedRecords(int limit) override;
    // Under the import's lock, so no submission brings an equal record in between.
    Restored restoreVersion(int64_t id, const DeviceRecord& version) override;
    Restored restoreDeleted(const DeviceRecord& record, int64_t* id) override;

private:
    ServerCatalogue(QByteArray conninfo, PgConnection conn);
    // A connection found gone by an earlier command is replaced before this one.
    PgConnection& live();
    void checkShape();
    // Runs `make` in a transaction of its own; when it fails because another
    // program did the same at once, `made` finds their work there and all is well.
    void madeOrFoundMade(const std::function<void()>& make, const std::function<bool()>& made);
    void grantRights();
    Rights readRights(PgConnection& c);

    QByteArray conninfo_;
    PgConnection conn_;
    Rights rights_;
};

}  // namespace gps
