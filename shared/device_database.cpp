#include "device_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace gps {

#define GPS_FIELDS                                                                          \
    "设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,系统内存,内置容量,内置卡名1," \
    "内置卡名2,外置卡名1,外置卡名2,系统版本,GPS端口,GPS端口速率,外置卡类型"

// Source values as master text: a NULL reads as "" and a number as its digits.
#define GPS_SOURCE_FIELDS(p)                                                                   \
    "CAST(ifnull(" p "设备品牌,'') AS TEXT),CAST(ifnull(" p "设备型号,'') AS TEXT),"           \
    "CAST(ifnull(" p "设备类型,'') AS TEXT),CAST(ifnull(" p "设备方案,'') AS TEXT),"           \
    "CAST(ifnull(" p "屏幕尺寸,'') AS TEXT),CAST(ifnull(" p "分辨率,'') AS TEXT),"             \
    "CAST(ifnull(" p "系统内存,'') AS TEXT),CAST(ifnull(" p "内置容量,'') AS TEXT),"           \
    "CAST(ifnull(" p "内置卡名1,'') AS TEXT),CAST(ifnull(" p "内置卡名2,'') AS TEXT),"         \
    "CAST(ifnull(" p "外置卡名1,'') AS TEXT),CAST(ifnull(" p "外置卡名2,'') AS TEXT),"         \
    "CAST(ifnull(" p "系统版本,'') AS TEXT),CAST(ifnull(" p "GPS端口,'') AS TEXT),"            \
    "CAST(ifnull(" p "GPS端口速率,'') AS TEXT),CAST(ifnull(" p "外置卡类型,'') AS TEXT)"

// Must stay the very expression of index GPS_重复检查 for the planner to use it.
#define GPS_REST_LENGTH                                                                       \
    "length(设备类型||设备方案||屏幕尺寸||分辨率||系统内存||内置容量||内置卡名1||内置卡名2||" \
    "外置卡名1||外置卡名2||系统版本||GPS端口||GPS端口速率||外置卡类型)"

#define GPS_ALL_EQUAL                                                                       \
    "设备品牌=?1 AND 设备型号=?2 AND 设备类型=?3 AND 设备方案=?4 AND 屏幕尺寸=?5 AND "      \
    "分辨率=?6 AND 系统内存=?7 AND 内置容量=?8 AND 内置卡名1=?9 AND 内置卡名2=?10 AND "     \
    "外置卡名1=?11 AND 外置卡名2=?12 AND 系统版本=?13 AND GPS端口=?14 AND GPS端口速率=?15 " \
    "AND 外置卡类型=?16"

namespace {

constexpr int kSchemaVersion = 1;

// Filter variants: bit 0 = brand set, bit 1 = model set.
int variantOf(const QueryFilter& f) { return (f.brand ? 1 : 0) | (f.model ? 2 : 0); }

Sql countSql(int v) {
    static constexpr std::array<Sql, 4> sql = {
        "SELECT count(*) FROM GPS",
        "SELECT count(*) FROM GPS WHERE 设备品牌 = ?1",
        "SELECT count(*) FROM GPS WHERE 设备型号 = ?2",
        "SELECT count(*) FROM GPS WHERE 设备品牌 = ?1 AND 设备型号 = ?2",
    };
    return sql[v];
}

Sql fetchSql(int v, bool fromEnd) {
    static constexpr std::array<Sql, 4> forward = {
        "SELECT 编号," GPS_FIELDS " FROM GPS ORDER BY 设备品牌,设备型号,编号 LIMIT ?3 OFFSET ?4",
        "SELECT 编号," GPS_FIELDS " FROM GPS WHERE 设备品牌 = ?1 "
        "ORDER BY 设备品牌,设备型号,编号 LIMIT ?3 OFFSET ?4",
        "SELECT 编号," GPS_FIELDS " FROM GPS WHERE 设备型号 = ?2 "
        "ORDER BY 设备品牌,设备型号,编号 LIMIT ?3 OFFSET ?4",
        "SELECT 编号," GPS_FIELDS " FROM GPS WHERE 设备品牌 = ?1 AND 设备型号 = ?2 "
        "ORDER BY 设备品牌,设备型号,编号 LIMIT ?3 OFFSET ?4",
    };
    static constexpr std::array<Sql, 4> backward = {
        "SELECT 编号," GPS_FIELDS
        " FROM GPS ORDER BY 设备品牌 DESC,设备型号 DESC,编号 DESC LIMIT ?3 OFFSET ?4",
        "SELECT 编号," GPS_FIELDS " FROM GPS WHERE 设备品牌 = ?1 "
        "ORDER BY 设备品牌 DESC,设备型号 DESC,编号 DESC LIMIT ?3 OFFSET ?4",
        "SELECT 编号," GPS_FIELDS " FROM GPS WHERE 设备型号 = ?2 "
        "ORDER BY 设备品牌 DESC,设备型号 DESC,编号 DESC LIMIT ?3 OFFSET ?4",
        "SELECT 编号," GPS_FIELDS " FROM GPS WHERE 设备品牌 = ?1 AND 设备型号 = ?2 "
        "ORDER BY 设备品牌 DESC,设备型号 DESC,编号 DESC LIMIT ?3 OFFSET ?4",
    };
    return fromEnd ? backward[v] : forward[v];
}

// Resets a cached statement however its use ends.
class StatementUse {
public:
    explicit StatementUse(Statement& st) : st_(st) {}
    ~StatementUse() { st_.reset(); }
    Statement* operator->() { return &st_; }
    Statement& operator*() { return st_; }

private:
    Statement& st_;
};

void bindFilter(Statement& st, const QueryFilter& f) {
    if (f.brand) st.bind(1, *f.brand);
    if (f.model) st.bind(2, *f.model);
}

void bindRecord(Statement& st, const DeviceRecord& r) {
    for (int i = 0; i < kFieldCount; ++i) st.bind(i + 1, r[i]);
}

DeviceRecord readRecord(const Statement& st, int firstColumn) {
    DeviceRecord r;
    for (int i = 0; i < kFieldCount; ++i) r[i] = st.text(firstColumn + i);
    return r;
}

// Names of the device columns missing from table GPS of a schema ("main" or "src");
// all of them when the table does not exist.
QStringList missingColumns(Connection& c, bool attachedSource) {
    Statement st = attachedSource ? c.prepare("PRAGMA src.table_info(GPS)")
                                  : c.prepare("PRAGMA main.table_info(GPS)");
    QStringList present;
    while (st.step()) present << st.text(1);
    QStringList missing;
    for (const QString& name : fieldNames()) {
        if (!present.contains(name)) missing << name;
    }
    return missing;
}

// 32 MiB: the narrow index of a million records stays cached, and the window
// stays well within its memory budget however far the grid scrolls.
void setWorkingCacheSize(Connection& c) { c.exec("PRAGMA cache_size = -32768"); }

void setConnectionPragmas(Connection& c) {
    c.exec("PRAGMA temp_store = MEMORY");
    setWorkingCacheSize(c);
}

}  // namespace

QString databasePathIn(const QString& folder) {
    QString f = folder;
    if (!f.endsWith(QLatin1Char('/')) && !f.endsWith(QLatin1Char('\\'))) f += QLatin1Char('/');
    return f + databaseFileName();
}

void applyCipherSettings(Connection& conn) {
    // 4096-byte pages halve the cost of a full scan against the 1024 default; both
    // values are written out so a newer SQLCipher reads the same way.
    conn.exec("PRAGMA cipher_page_size = 4096");
    conn.exec("PRAGMA kdf_iter = 64000");
    conn.exec("PRAGMA cipher_default_page_size = 4096");
    conn.exec("PRAGMA cipher_default_kdf_iter = 64000");
}

void createSchema(Connection& conn) {
    Transaction tx(conn);
    conn.exec(
        "CREATE TABLE GPS("
        "编号 INTEGER PRIMARY KEY AUTOINCREMENT,"
        "设备品牌 TEXT NOT NULL DEFAULT '',"
        "设备型号 TEXT NOT NULL DEFAULT '',"
        "设备类型 TEXT NOT NULL DEFAULT '',"
        "设备方案 TEXT NOT NULL DEFAULT '',"
        "屏幕尺寸 TEXT NOT NULL DEFAULT '',"
        "分辨率 TEXT NOT NULL DEFAULT '',"
        "系统内存 TEXT NOT NULL DEFAULT '',"
        "内置容量 TEXT NOT NULL DEFAULT '',"
        "内置卡名1 TEXT NOT NULL DEFAULT '',"
        "内置卡名2 TEXT NOT NULL DEFAULT '',"
        "外置卡名1 TEXT NOT NULL DEFAULT '',"
        "外置卡名2 TEXT NOT NULL DEFAULT '',"
        "系统版本 TEXT NOT NULL DEFAULT '',"
        "GPS端口 TEXT NOT NULL DEFAULT '',"
        "GPS端口速率 TEXT NOT NULL DEFAULT '',"
        "外置卡类型 TEXT NOT NULL DEFAULT '')");
    // Serves the brand and model filters, their counts and their ordering (编号
    // follows in the index); narrow, so counting a brand reads few pages.
    conn.exec("CREATE INDEX GPS_品牌型号 ON GPS(设备品牌, 设备型号)");
    // The duplicate test: brand, model and the length of the other 14 fields leave
    // one or two candidates of a brand and model's hundreds, while the index stays
    // narrow, so an import's inserts touch few pages. Not unique: a modify may make
    // two records equal.
    conn.exec("CREATE INDEX GPS_重复检查 ON GPS(设备品牌, 设备型号, " GPS_REST_LENGTH ")");
    static_assert(kSchemaVersion == 1, "bump the literal below with the version");
    conn.exec("PRAGMA user_version = 1");
    tx.commit();
}

DeviceDatabase::DeviceDatabase(QString path, Connection conn)
    : path_(std::move(path)), conn_(std::move(conn)) {}

void DeviceDatabase::createSchemaFile(const QString& path, const QByteArray& key) {
    Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, key);
    applyCipherSettings(c);
    createSchema(c);
}

std::unique_ptr<DeviceDatabase> DeviceDatabase::openOrCreate(const QString& path,
                                                             const QByteArray& key,
                                                             QString* why) {
    if (!QFileInfo::exists(path)) {
        // Built under another name and renamed, so a crash never leaves a
        // half-made catalogue under the real one.
        const QString temp = path + QStringLiteral(".new");
        QFile::remove(temp);
        QFile::remove(temp + QStringLiteral("-journal"));
        try {
            createSchemaFile(temp, key);
        } catch (const SqlError& e) {
            QFile::remove(temp);
            if (why) *why = e.description();
            return nullptr;
        }
        if (!QFile::rename(temp, path)) {
            // Someone else created it meanwhile: use theirs.
            QFile::remove(temp);
        }
    }
    return openExisting(path, key, why);
}

std::unique_ptr<DeviceDatabase> DeviceDatabase::openExisting(const QString& path,
                                                             const QByteArray& key,
                                                             QString* why) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        if (why) *why = QStringLiteral("文件不存在");
        return nullptr;
    }
    if (info.size() == 0) {
        if (why) *why = QStringLiteral("文件为空");
        return nullptr;
    }
    try {
        Connection c = Connection::open(path, Connection::Mode::ReadWrite, key);
        applyCipherSettings(c);
        c.setBusyTimeout(5000);
        // Reading the schema proves the key; nothing has been written so far.
        c.exec("SELECT count(*) FROM sqlite_master");
        const QStringList missing = missingColumns(c, false);
        if (!missing.isEmpty()) {
            if (why) *why = QStringLiteral("缺少字段：") + missing.join(QLatin1Char(','));
            return nullptr;
        }
        setConnectionPragmas(c);
        return std::unique_ptr<DeviceDatabase>(new DeviceDatabase(path, std::move(c)));
    } catch (const SqlError& e) {
        if (why) *why = e.description();
        return nullptr;
    }
}

QStringList DeviceDatabase::brands() {
    // Skips from one brand to the next over the index instead of reading every row.
    StatementUse st(cached(
        "WITH RECURSIVE b(x) AS ("
        " SELECT (SELECT min(设备品牌) FROM GPS)"
        " UNION ALL"
        " SELECT (SELECT min(设备品牌) FROM GPS WHERE 设备品牌 > b.x) FROM b WHERE b.x IS NOT NULL)"
        " SELECT x FROM b WHERE x IS NOT NULL"));
    QStringList out;
    while (st->step()) out << st->text(0);
    return out;
}

QStringList DeviceDatabase::models(const QString& brand) {
    // Skips from one model of the brand to the next over the index, as brands() does.
    StatementUse st(cached(
        "WITH RECURSIVE m(x) AS ("
        " SELECT (SELECT min(设备型号) FROM GPS WHERE 设备品牌 = ?1)"
        " UNION ALL"
        " SELECT (SELECT min(设备型号) FROM GPS WHERE 设备品牌 = ?1 AND 设备型号 > m.x)"
        " FROM m WHERE m.x IS NOT NULL)"
        " SELECT x FROM m WHERE x IS NOT NULL"));
    st->bind(1, brand);
    QStringList out;
    while (st->step()) out << st->text(0);
    return out;
}

Statement& DeviceDatabase::cached(Sql sql) {
    auto it = statements_.find(sql.text());
    if (it == statements_.end()) it = statements_.emplace(sql.text(), conn_.prepare(sql)).first;
    return it->second;
}

void DeviceDatabase::dropLegacyTotal() {
    // Earlier builds kept the record count in gps_total and trusted it. This build
    // does not move it, so it goes with the first write: an earlier build then
    // counts instead of showing a stale figure. Checked in every write
    // transaction, so a rolled-back drop is simply done again.
    bool present = false;
    {
        StatementUse st(cached(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'gps_total'"));
        present = st->step();
    }
    if (present) conn_.exec("DROP TABLE gps_total");
}

int64_t DeviceDatabase::totalCount() {
    // Any program or tool may have written since the last count. The version is
    // read before counting: a write in between makes the next call count again.
    // data_version sees other connections' commits, total_changes this one's.
    int64_t version = 0;
    {
        StatementUse st(cached("PRAGMA data_version"));
        st->step();
        version = st->int64(0);
    }
    const int64_t changes = conn_.totalChanges();
    if (totalKnown_ && version == totalVersion_ && changes == totalChanges_) return total_;
    int64_t n = 0;
    {
        StatementUse st(cached(countSql(0)));
        st->step();
        n = st->int64(0);
    }
    // A figure seen inside a transaction may yet be rolled back: not kept.
    totalKnown_ = !conn_.inTransaction();
    if (!totalKnown_) return n;
    total_ = n;
    totalVersion_ = version;
    totalChanges_ = changes;
    return total_;
}

int64_t DeviceDatabase::count(const QueryFilter& filter) {
    if (!filter.brand && !filter.model) return totalCount();
    StatementUse st(cached(countSql(variantOf(filter))));
    bindFilter(*st, filter);
    st->step();
    return st->int64(0);
}

std::vector<StoredRecord> DeviceDatabase::fetch(const QueryFilter& filter, int64_t offset,
                                                int limit, bool fromEnd) {
    StatementUse st(cached(fetchSql(variantOf(filter), fromEnd)));
    bindFilter(*st, filter);
    st->bind(3, int64_t{limit});
    st->bind(4, offset);
    std::vector<StoredRecord> out;
    out.reserve(static_cast<size_t>(limit));
    while (st->step()) out.push_back(StoredRecord{st->int64(0), readRecord(*st, 1)});
    return out;
}

namespace {

// What the engine's length() gives for fields 3..16 joined: characters (code
// points) before the first NUL.
int64_t restLength(const DeviceRecord& r) {
    int64_t n = 0;
    for (int i = 2; i < kFieldCount; ++i) {
        for (const char32_t c : r[i].toUcs4()) {
            if (c == 0) return n;
            ++n;
        }
    }
    return n;
}

}  // namespace

bool DeviceDatabase::contains(const DeviceRecord& record) {
    StatementUse st(cached("SELECT 1 FROM GPS WHERE " GPS_REST_LENGTH " = ?17 AND " GPS_ALL_EQUAL
                           " LIMIT 1"));
    bindRecord(*st, record);
    st->bind(17, restLength(record));
    return st->step();
}

int64_t DeviceDatabase::insert(const DeviceRecord& record) {
    // The row and the removal of an old kept total change together.
    std::optional<Transaction> own;
    if (!conn_.inTransaction()) own.emplace(conn_);
    {
        StatementUse st(cached("INSERT INTO GPS(" GPS_FIELDS
                               ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)"));
        bindRecord(*st, record);
        st->step();
    }
    const int64_t id = conn_.lastInsertRowId();
    dropLegacyTotal();
    if (own) own->commit();
    return id;
}

std::optional<StoredRecord> DeviceDatabase::record(int64_t id) {
    StatementUse st(cached("SELECT 编号," GPS_FIELDS " FROM GPS WHERE 编号 = ?1"));
    st->bind(1, id);
    if (!st->step()) return std::nullopt;
    return StoredRecord{st->int64(0), readRecord(*st, 1)};
}

bool DeviceDatabase::update(int64_t id, const DeviceRecord& record) {
    Statement st = conn_.prepare(
        "UPDATE GPS SET 设备品牌=?1,设备型号=?2,设备类型=?3,设备方案=?4,屏幕尺寸=?5,分辨率=?6,"
        "系统内存=?7,内置容量=?8,内置卡名1=?9,内置卡名2=?10,外置卡名1=?11,外置卡名2=?12,"
        "系统版本=?13,GPS端口=?14,GPS端口速率=?15,外置卡类型=?16 WHERE 编号 = ?17");
    bindRecord(st, record);
    st.bind(17, id);
    st.step();
    return conn_.changes() > 0;
}

bool DeviceDatabase::remove(int64_t id) {
    std::optional<Transaction> own;
    if (!conn_.inTransaction()) own.emplace(conn_);
    int removed = 0;
    {
        StatementUse st(cached("DELETE FROM GPS WHERE 编号 = ?1"));
        st->bind(1, id);
        st->step();
        removed = conn_.changes();
    }
    dropLegacyTotal();
    if (own) own->commit();
    return removed > 0;
}

namespace {

// Detaches the source on every way out of the import.
class AttachedSource {
public:
    explicit AttachedSource(Connection& c) : c_(c) {}
    ~AttachedSource() {
        if (attached_) {
            try {
                c_.exec("DETACH DATABASE src");
            } catch (const SqlError&) {
            }
        }
    }
    void attach(const QString& path, const QByteArray& key) {
        // Read-only through a URI, so the chosen file is never created or changed.
        const QString uri = QStringLiteral("file:") +
                            QString::fromUtf8(QUrl::toPercentEncoding(path, "/")) +
                            QStringLiteral("?mode=ro");
        Statement st = c_.prepare("ATTACH DATABASE ?1 AS src KEY ?2");
        st.bind(1, uri);
        st.bind(2, key);
        st.step();
        attached_ = true;
    }

private:
    Connection& c_;
    bool attached_ = false;
};

// The 16 texts of every source record in one buffer, in file order.
class SourceRecords {
public:
    void add(const Statement& st) {
        for (int k = 0; k < kFieldCount; ++k) {
            const std::string_view v = st.utf8(k);
            bytes_.append(v.data(), v.size());
            ends_.push_back(bytes_.size());
        }
        hashes_.push_back(hashOf([&](int k) { return field(hashes_.size(), k); }));
    }
    int64_t size() const { return static_cast<int64_t>(hashes_.size()); }
    std::string_view field(size_t i, int k) const {
        const size_t at = i * kFieldCount + static_cast<size_t>(k);
        const size_t begin = at == 0 ? 0 : ends_[at - 1];
        return std::string_view(bytes_).substr(begin, ends_[at] - begin);
    }
    uint64_t hash(size_t i) const { return hashes_[i]; }
    bool equal(size_t a, size_t b) const {
        for (int k = 0; k < kFieldCount; ++k) {
            if (field(a, k) != field(b, k)) return false;
        }
        return true;
    }

    // 1 for the first of each group of records equal in all 16 fields, 0 for the
    // repeats; a hash is only a pre-selection, equality is decided on the texts.
    std::vector<char> firstOccurrences() const {
        std::vector<uint32_t> order(hashes_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return hashes_[a] != hashes_[b] ? hashes_[a] < hashes_[b] : a < b;
        });
        std::vector<char> first(hashes_.size(), 1);
        for (size_t r = 0; r < order.size();) {
            size_t e = r + 1;
            while (e < order.size() && hashes_[order[e]] == hashes_[order[r]]) ++e;
            for (size_t x = r + 1; x < e; ++x) {
                for (size_t y = r; y < x; ++y) {
                    if (first[order[y]] && equal(order[x], order[y])) {
                        first[order[x]] = 0;
                        break;
                    }
                }
            }
            r = e;
        }
        return first;
    }

    template <typename Field>
    static uint64_t hashOf(Field field) {
        uint64_t h = 0x84222325cbf29ce4ULL;
        for (int k = 0; k < kFieldCount; ++k) {
            const uint64_t fh = std::hash<std::string_view>{}(field(k));
            h = (h ^ fh) * 0x9e3779b97f4a7c15ULL;
            h ^= h >> 29;
        }
        return h;
    }

private:
    std::string bytes_;
    std::vector<size_t> ends_;
    std::vector<uint64_t> hashes_;
};

// Open addressing over the marked source records, looked up with a master row.
class RecordTable {
public:
    RecordTable(const SourceRecords& src, const std::vector<char>& marked) : src_(src) {
        size_t want = 16;
        while (want < 2 * marked.size()) want *= 2;
        slots_.assign(want, kEmpty);
        mask_ = want - 1;
        for (size_t i = 0; i < marked.size(); ++i) {
            if (!marked[i]) continue;
            size_t s = src.hash(i) & mask_;
            while (slots_[s] != kEmpty) s = (s + 1) & mask_;
            slots_[s] = static_cast<uint32_t>(i);
        }
    }
    // Calls `found` with every marked source record equal to `f` in all 16 fields.
    template <typename Found>
    void forEqual(const std::array<std::string_view, kFieldCount>& f, Found found) const {
        const uint64_t h = SourceRecords::hashOf([&](int k) { return f[k]; });
        for (size_t s = h & mask_; slots_[s] != kEmpty; s = (s + 1) & mask_) {
            const uint32_t i = slots_[s];
            if (src_.hash(i) != h) continue;
            bool same = true;
            for (int k = 0; k < kFieldCount && same; ++k) same = src_.field(i, k) == f[k];
            if (same) found(i);
        }
    }

private:
    static constexpr uint32_t kEmpty = 0xffffffffu;
    const SourceRecords& src_;
    std::vector<uint32_t> slots_;
    size_t mask_ = 0;
};

bool sameFile(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

}  // namespace

ImportOutcome DeviceDatabase::importFrom(const QString& sourcePath, const QByteArray& key,
                                         const ImportProgress& progress) {
    using S = ImportOutcome::Status;
    ImportOutcome out;
    const QFileInfo info(sourcePath);
    if (sourcePath.isEmpty() || !info.exists() || !info.isFile()) {
        out.status = S::InvalidFile;
        return out;
    }
    if (info.size() == 0) {
        out.status = S::NotOpen;
        return out;
    }
    if (sameFile(sourcePath, path_)) {
        // Every record of the master is in the master.
        try {
            out.status = totalCount() == 0 ? S::Empty : S::NothingNew;
        } catch (const SqlError& e) {
            out.status = S::Failed;
            out.error = e.description();
        }
        return out;
    }

    AttachedSource source(conn_);
    try {
        source.attach(sourcePath, key);
        conn_.exec("SELECT count(*) FROM src.sqlite_master");
    } catch (const SqlError& e) {
        out.status = S::NotOpen;
        out.error = e.description();
        return out;
    }

    int64_t n = 0;
    try {
        const QStringList missing = missingColumns(conn_, true);
        if (missing.size() == kFieldCount) {
            out.status = S::Failed;
            out.error = QStringLiteral("所选文件中没有数据表“GPS”");
            return out;
        }
        if (!missing.isEmpty()) {
            out.status = S::Failed;
            out.error = QStringLiteral("所选文件的数据表“GPS”缺少字段：") +
                        missing.join(QStringLiteral("、"));
            return out;
        }
        Statement countSt = conn_.prepare("SELECT count(*) FROM src.GPS");
        countSt.step();
        n = countSt.int64(0);
        countSt = Statement();
        if (n == 0) {
            out.status = S::Empty;
            return out;
        }

        // Deferred: an immediate begin would also ask the read-only source for a
        // write lock. A no-op write then takes the master's lock up front, while
        // the busy timeout can still wait for another program to finish.
        // New records land all over both indexes: keep the pages they touch in
        // memory until the commit writes them once.
        conn_.exec("PRAGMA cache_size = -131072");
        struct CacheRestore {
            Connection& c;
            ~CacheRestore() {
                try {
                    setWorkingCacheSize(c);
                } catch (const SqlError&) {
                }
            }
        } cacheRestore{conn_};
        Transaction tx(conn_, false);
        try {
            conn_.exec("DELETE FROM main.GPS WHERE 0");
            // The source in file order, as the texts the master will hold.
            SourceRecords source;
            Statement read = conn_.prepare("SELECT " GPS_SOURCE_FIELDS("") " FROM src.GPS ORDER BY rowid");
            while (read.step()) source.add(read);
            read = Statement();
            n = source.size();
            if (n == 0) {
                out.status = S::Empty;
                return out;
            }
            // One pass over the master against a hash table of the source's first
            // occurrences: the engine's EXCEPT sorts and probes far more.
            std::vector<char> take = source.firstOccurrences();
            const RecordTable candidates(source, take);
            Statement master = conn_.prepare("SELECT " GPS_FIELDS " FROM main.GPS");
            std::array<std::string_view, kFieldCount> f;
            while (master.step()) {
                bool text = true;
                for (int k = 0; k < kFieldCount && text; ++k) {
                    text = master.isText(k);
                    f[k] = master.utf8(k);
                }
                // A NULL or a blob equals no source text.
                if (!text) continue;
                candidates.forEqual(f, [&](size_t i) { take[i] = 0; });
            }
            master = Statement();

            Statement insertSt = conn_.prepare(
                "INSERT INTO main.GPS(" GPS_FIELDS ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)");
            for (size_t i = 0; i < take.size(); ++i) {
                if (!take[i]) continue;
                for (int k = 0; k < kFieldCount; ++k) {
                    const std::string_view v = source.field(i, k);
                    insertSt.bind(k + 1, QByteArray::fromRawData(v.data(), static_cast<qsizetype>(v.size())));
                }
                insertSt.step();
                insertSt.reset();
                ++out.taken;
                if (progress) progress(static_cast<int64_t>(i) + 1, n);
            }
            dropLegacyTotal();
            tx.commit();
        } catch (const SqlError& e) {
            // Records stored before the failure stay stored, as one import would
            // have kept them row by row. The engine may have undone the whole
            // transaction already (a full disk): then nothing was stored.
            out.error = e.description();
            if (out.taken > 0 && conn_.inTransaction()) {
                try {
                    dropLegacyTotal();
                    tx.commit();
                } catch (const SqlError&) {
                    out.taken = 0;
                }
            } else {
                out.taken = 0;
            }
            out.status = S::Failed;
            return out;
        }
    } catch (const SqlError& e) {
        out.status = S::Failed;
        out.error = e.description();
        return out;
    }
    out.status = out.taken > 0 ? S::Imported : S::NothingNew;
    return out;
}

}  // namespace gps
