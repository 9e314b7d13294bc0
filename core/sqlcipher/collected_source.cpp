#include "collected_source.h"

#include "catalogue_file.h"
#include "columns.h"
#include "sql_connection.h"

namespace gps {

namespace {

// Source values as master text: a NULL reads as "" and a number as its digits.
#define SOURCE_TEXT(name, n) "CAST(ifnull(" name ",'') AS TEXT)"

}  // namespace

struct CollectedFileSource::Reader {
    Connection conn;
    Statement read;  // prepared at the first record
    bool started = false;
    bool done = false;
};

std::unique_ptr<CollectedFileSource> CollectedFileSource::open(const QString& path, const QByteArray& key,
                                                               bool* keyed) {
    if (keyed) *keyed = false;
    auto reader = std::make_unique<Reader>();
    // Read-only, so the chosen file is never changed; reading the schema proves the key.
    reader->conn = Connection::open(path, Connection::Mode::ReadOnly, key);
    applyCipherSettings(reader->conn);
    reader->conn.exec("SELECT count(*) FROM sqlite_master");
    if (keyed) *keyed = true;
    const QStringList missing = missingColumns(reader->conn, false);
    if (!missing.isEmpty()) throw notACatalogue(missing);
    int64_t rows = 0;
    {
        Statement count = reader->conn.prepare("SELECT count(*) FROM " GPS_TABLE);
        count.step();
        rows = count.int64(0);
    }
    return std::unique_ptr<CollectedFileSource>(new CollectedFileSource(path, key, std::move(reader), rows));
}

CollectedFileSource::CollectedFileSource(QString path, QByteArray key, std::unique_ptr<Reader> reader,
                                         int64_t rows)
    : path_(std::move(path)), key_(std::move(key)), reader_(std::move(reader)), rows_(rows) {}

CollectedFileSource::~CollectedFileSource() = default;

bool CollectedFileSource::next(DeviceRecord& record) {
    Reader& r = *reader_;
    if (r.done) return false;
    if (!r.started) {
        r.read = r.conn.prepare("SELECT rowid," GPS_COLUMNS(SOURCE_TEXT, ",") " FROM " GPS_TABLE
                                                                              " ORDER BY rowid");
        r.started = true;
    }
    if (!r.read.step()) {
        // The read lock goes with the last record.
        r.read = Statement();
        r.done = true;
        return false;
    }
    rowid_ = r.read.int64(0);
    for (int k = 0; k < kFieldCount; ++k) record[static_cast<size_t>(k)] = r.read.text(k + 1);
    ++position_;
    return true;
}

QString CollectedFileSource::rowReference() const {
    return QString::number(rowid_);
}

}  // namespace gps
