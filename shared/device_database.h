#pragma once

#include "device_record.h"
#include "sql_connection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace gps {

// The name of every catalogue file, master or collected.
inline QString databaseFileName() { return QStringLiteral("GpsData.dat"); }

// The catalogue file in a program's folder; a folder that already ends with a
// separator gets no second one.
QString databasePathIn(const QString& folder);

// Filters of a display; an unset filter means "全部".
struct QueryFilter {
    std::optional<QString> brand;
    std::optional<QString> model;
    bool operator==(const QueryFilter&) const = default;
};

struct ImportOutcome {
    enum class Status {
        Imported,     // taken > 0
        NothingNew,   // every record is in the master already
        Empty,        // the file holds no records
        NotOpen,      // the file could not be opened or the key does not fit
        InvalidFile,  // no such file, or not a regular file
        Failed,       // a missing table or column, or a failing read or write
    };
    Status status = Status::Failed;
    int64_t taken = 0;
    QString error;  // for Failed: what went wrong
};

// Called for every record taken over: j is its position in the file (1-based), n the
// file's record count.
using ImportProgress = std::function<void(int64_t j, int64_t n)>;

// One catalogue file: table "GPS" with 编号 and the 16 device columns.
class DeviceDatabase {
public:
    // Opens the program's own file, creating it with the schema when it does not
    // exist. Returns null when an existing file is not a usable catalogue; such a
    // file is left exactly as it was. `why` gets a reason for diagnostics.
    static std::unique_ptr<DeviceDatabase> openOrCreate(const QString& path,
                                                        const QByteArray& key,
                                                        QString* why = nullptr);
    // Opens an existing catalogue only; never creates or modifies anything while
    // checking it.
    static std::unique_ptr<DeviceDatabase> openExisting(const QString& path,
                                                        const QByteArray& key,
                                                        QString* why = nullptr);

    const QString& path() const { return path_; }
    Connection& connection() { return conn_; }

    QStringList brands();
    QStringList models(const QString& brand);
    int64_t totalCount();
    int64_t count(const QueryFilter& filter);
    // Rows of the filtered display ordered by brand, model, 编号. With `fromEnd` the
    // offset counts from the last row and rows come in reverse order.
    std::vector<StoredRecord> fetch(const QueryFilter& filter, int64_t offset, int limit,
                                    bool fromEnd = false);

    bool contains(const DeviceRecord& record);
    int64_t insert(const DeviceRecord& record);
    std::optional<StoredRecord> record(int64_t id);
    // Returns false when no row has that number.
    bool update(int64_t id, const DeviceRecord& record);
    bool remove(int64_t id);

    // Appends every record of the file at `sourcePath` that the master does not
    // hold yet, in file order and once each, in one transaction.
    ImportOutcome importFrom(const QString& sourcePath, const QByteArray& key,
                             const ImportProgress& progress = {});

private:
    DeviceDatabase(QString path, Connection conn);
    static void createSchemaFile(const QString& path, const QByteArray& key);

    // The statements a window runs again and again, prepared once; reset after
    // every use (see StatementUse), so none holds a lock between commands.
    Statement& cached(Sql sql);
    // Removes the record count that earlier builds kept, inside the caller's
    // write transaction.
    void dropLegacyTotal();

    QString path_;
    Connection conn_;
    std::unordered_map<const char*, Statement> statements_;  // after conn_: closed first
    // The record count as last counted, valid while neither this connection
    // (total_changes) nor any other (data_version) has written since.
    bool totalKnown_ = false;
    int64_t total_ = 0;
    int64_t totalVersion_ = 0;
    int64_t totalChanges_ = 0;
};

// Shared open-time settings: cipher parameters every catalogue file uses.
void applyCipherSettings(Connection& conn);
// Creates table "GPS" and its indexes in an empty, keyed database.
void createSchema(Connection& conn);

}  // namespace gps
