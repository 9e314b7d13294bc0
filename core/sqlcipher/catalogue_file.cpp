#include "catalogue_file.h"

#include "columns.h"
#include "file_history.h"
#include "file_import.h"
#include "file_schema.h"
#include "reading_limits.h"
#include "sorted_scan.h"
#include "write_scope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gps {

#define B GPS_BRAND_COLUMN
#define M GPS_MODEL_COLUMN
#define ID GPS_ID_COLUMN
#define ALL_COLUMNS ID "," GPS_COLUMN_LIST

#define REST_LENGTH GPS_REST_LENGTH

namespace {

#define WHERE_BRAND " WHERE " B " = ?1"
#define WHERE_MODEL " WHERE " M " = ?2"
#define WHERE_BOTH " WHERE " B " = ?1 AND " M " = ?2"
// A find: brand or model contains ?5, which comes lowered in ASCII only, as the
// engine's lower() lowers (it leaves every other letter as it is). instr() takes
// the text as it is, so no character of it is special.
#define FOUND "(instr(lower(" B "),?5)>0 OR instr(lower(" M "),?5)>0)"
#define WHERE_FOUND " WHERE " FOUND
#define WHERE_BRAND_FOUND WHERE_BRAND " AND " FOUND
#define WHERE_MODEL_FOUND WHERE_MODEL " AND " FOUND
#define WHERE_BOTH_FOUND WHERE_BOTH " AND " FOUND
// One brand-and-model group by its values as stored; IS also finds a NULL.
#define WHERE_GROUP " WHERE " B " IS ?1 AND " M " IS ?2"
// A row is in the display of the filter bound as bindFilter() binds it.
#define SHOWN \
    "ifnull((?1 IS NULL OR " B " = ?1) AND (?2 IS NULL OR " M " = ?2) AND (?5 IS NULL OR " FOUND "), 0)"

Sql countSql(int v) {
    static constexpr std::array<Sql, 4> sql = {
        "SELECT count(*) FROM " GPS_TABLE,
        "SELECT count(*) FROM " GPS_TABLE WHERE_BRAND,
        "SELECT count(*) FROM " GPS_TABLE WHERE_MODEL,
        "SELECT count(*) FROM " GPS_TABLE WHERE_BOTH,
    };
    return sql[v];
}

#define SELECT_ROWS "SELECT " ALL_COLUMNS " FROM " GPS_TABLE
#define PAGE " LIMIT ?3 OFFSET ?4"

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
    if (f.found) st.bind(5, foldedForFind(*f.found));
}

void bindRecord(Statement& st, const DeviceRecord& r) {
    for (int i = 0; i < kFieldCount; ++i) st.bind(i + 1, r[i]);
}

// A record's fields from column firstColumn on; `shared` for one of many rows read.
DeviceRecord readRecord(const Statement& st, int firstColumn, RecordValues* shared = nullptr) {
    DeviceRecord r;
    for (int i = 0; i < kFieldCount; ++i) {
        // NULL, which another tool may store, reads as a null text either way.
        const std::string_view bytes = shared ? st.utf8(firstColumn + i) : std::string_view();
        r[i] = bytes.data() ? (*shared)[static_cast<size_t>(i)].text(bytes) : st.text(firstColumn + i);
    }
    return r;
}

// 32 MiB: the narrow index of a million records stays cached, and the window
// stays well within its memory budget however far the grid scrolls.
void setConnectionPragmas(Connection& c) {
    c.exec("PRAGMA temp_store = MEMORY");
    c.exec("PRAGMA cache_size = -32768");
}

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

// Every write: its own immediate transaction, or a savepoint in the caller's.
using FileWrite = WriteScope<Connection, Transaction>;

// Whether 编号 is table GPS's own row key, its INTEGER PRIMARY KEY: only then does
// a write by 编号 reach exactly one record, and a new record get its number. A
// UNIQUE 编号 or a key of another type still leaves new records without one.
bool idIsRowKey(Connection& c) {
    bool id = false;
    int keyColumns = 0;
    {
        Statement st = c.prepare("PRAGMA main.table_info(" GPS_TABLE ")");
        while (st.step()) {
            const int64_t keyPosition = st.int64(5);
            if (keyPosition > 0) ++keyColumns;
            if (st.text(1) == idColumnName() && keyPosition == 1 &&
                st.text(2).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0) {
                id = true;
            }
        }
    }
    if (!id || keyColumns != 1) return false;
    // The rowid needs no index; a key that only looks like it (a table WITHOUT
    // ROWID, or "INTEGER PRIMARY KEY DESC") has one of its own.
    Statement st = c.prepare("PRAGMA main.index_list(" GPS_TABLE ")");
    while (st.step()) {
        if (st.text(3) == QLatin1String("pk")) return false;
    }
    return true;
}

}  // namespace

QStringList missingColumns(Connection& c, bool attachedSource) {
    Statement st = attachedSource ? c.prepare("PRAGMA src.table_info(" GPS_TABLE ")")
                                  : c.prepare("PRAGMA main.table_info(" GPS_TABLE ")");
    QStringList present;
    while (st.step()) present << st.text(1);
    return missingFields(present);
}

QString databasePathIn(const QString& folder) {
    // A folder written the other platform's way keeps its own separator.
    if (folder.endsWith(QLatin1Char('\\'))) return folder + databaseFileName();
    return QDir(folder).filePath(databaseFileName());
}

void applyCipherSettings(Connection& conn) {
    // 4096-byte pages halve the cost of a full scan against the 1024 default; both
    // values are written out so a newer SQLCipher reads the same way.
    conn.exec("PRAGMA cipher_page_size = 4096");
    conn.exec("PRAGMA kdf_iter = 64000");
    conn.exec("PRAGMA cipher_default_page_size = 4096");
    conn.exec("PRAGMA cipher_default_kdf_iter = 64000");
}

CatalogueFile::CatalogueFile(QString path, QByteArray key, Connection conn)
    : path_(std::move(path)), key_(std::move(key)), writer_(osLoginName()), conn_(std::move(conn)) {}

void CatalogueFile::createSchemaFile(const QString& path, const QByteArray& key) {
    Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, key);
    applyCipherSettings(c);
    createSchema(c);
}

std::unique_ptr<CatalogueFile> CatalogueFile::openOrCreate(const QString& path, const QByteArray& key) {
    if (!QFileInfo::exists(path)) {
        // Built under another name and renamed, so a crash never leaves a
        // half-made catalogue under the real one.
        const QString temp = path + QStringLiteral(".new");
        QFile::remove(temp);
        QFile::remove(temp + QStringLiteral("-journal"));
        try {
            createSchemaFile(temp, key);
        } catch (const CatalogueError&) {
            QFile::remove(temp);
            throw;
        }
        if (!QFile::rename(temp, path)) {
            // Someone else created it meanwhile: use theirs.
            QFile::remove(temp);
        }
    }
    return openExisting(path, key);
}

std::unique_ptr<CatalogueFile> CatalogueFile::openExisting(const QString& path, const QByteArray& key) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        throw CatalogueError(CatalogueError::Kind::NoSuchFile, path);
    }
    if (info.size() == 0) throw CatalogueError(CatalogueError::Kind::EmptyFile, path);
    Connection c = Connection::open(path, Connection::Mode::ReadWrite, key);
    applyCipherSettings(c);
    c.setBusyTimeout(5000);
    // Reading the schema proves the key; nothing has been written so far.
    c.exec("SELECT count(*) FROM sqlite_master");
    const QStringList missing = missingColumns(c, false);
    if (!missing.isEmpty()) throw notACatalogue(missing);
    if (!idIsRowKey(c)) throw notACatalogue({idColumnName()});
    setConnectionPragmas(c);
    return std::unique_ptr<CatalogueFile>(new CatalogueFile(path, key, std::move(c)));
}

std::unique_ptr<Catalogue> CatalogueFile::openAnother() const {
    return openExisting(path_, key_);
}

QStringList CatalogueFile::brands() {
    // Sorting the names costs more than reading them: kept while the file is as it was.
    const FileState state = fileState();
    if (state != brandsState_ || uncommitted()) {
        brands_ = order_.sorted(brandsByCodePoint());
        brandsState_ = uncommitted() ? FileState{} : state;
    }
    return brands_;
}

QStringList CatalogueFile::models(const QString& brand) {
    return order_.sorted(modelsByCodePoint(brand));
}

QStringList CatalogueFile::brandsByCodePoint() {
    // Skips from one brand to the next over the index instead of reading every row.
    StatementUse st(
        cached("WITH RECURSIVE b(x) AS ("
               " SELECT (SELECT min(" B ") FROM " GPS_TABLE ")"
               " UNION ALL"
               " SELECT (SELECT min(" B ") FROM " GPS_TABLE " WHERE " B
               " > b.x) FROM b WHERE b.x IS NOT NULL)"
               " SELECT x FROM b WHERE x IS NOT NULL"));
    QStringList out;
    while (st->step()) out << st->text(0);
    return out;
}

QStringList CatalogueFile::modelsByCodePoint(const QString& brand) {
    // Skips from one model of the brand to the next over the index, as brands() does.
    StatementUse st(
        cached("WITH RECURSIVE m(x) AS ("
               " SELECT (SELECT min(" M ") FROM " GPS_TABLE " WHERE " B " = ?1)"
               " UNION ALL"
               " SELECT (SELECT min(" M ") FROM " GPS_TABLE " WHERE " B " = ?1 AND " M " > m.x)"
               " FROM m WHERE m.x IS NOT NULL)"
               " SELECT x FROM m WHERE x IS NOT NULL"));
    st->bind(1, brand);
    QStringList out;
    while (st->step()) out << st->text(0);
    return out;
}

Statement& CatalogueFile::cached(Sql sql) {
    auto it = statements_.find(sql.text());
    if (it == statements_.end()) it = statements_.emplace(sql.text(), conn_.prepare(sql)).first;
    return it->second;
}

void CatalogueFile::beginWrite(bool restore) {
    // Checked in every write transaction, so a rolled-back upgrade is simply done
    // again.
    bool current = false;
    {
        StatementUse st(cached("PRAGMA user_version"));
        current = st->step() && st->int64(0) >= kFileSchemaVersion;
    }
    if (!current) upgradeFileSchema(conn_);
    markWriter(conn_, writer_, restore);
}

void CatalogueFile::endWrite() {
    clearWriter(conn_);
}

class CatalogueFile::OneRead {
public:
    explicit OneRead(CatalogueFile& file) : file_(file), own_(!file.conn_.inTransaction()) {
        if (!own_) return;
        StatementUse st(file_.cached("BEGIN"));
        st->step();
        file_.reading_ = true;
    }
    ~OneRead() {
        if (!own_) return;
        file_.reading_ = false;
        // A read has nothing to keep: should COMMIT fail, ROLLBACK ends it as well.
        try {
            StatementUse st(file_.cached("COMMIT"));
            st->step();
        } catch (const CatalogueError&) {
            try {
                if (file_.conn_.inTransaction()) file_.conn_.exec("ROLLBACK");
            } catch (const CatalogueError&) {
                // Nothing more to try: the next write's BEGIN reports the state.
            }
        }
    }
    OneRead(const OneRead&) = delete;
    OneRead& operator=(const OneRead&) = delete;

private:
    CatalogueFile& file_;
    const bool own_;
};

bool CatalogueFile::uncommitted() const {
    return conn_.inTransaction() && !reading_;
}

CatalogueFile::FileState CatalogueFile::fileState() {
    FileState state;
    {
        StatementUse st(cached("PRAGMA data_version"));
        st->step();
        state.version = st->int64(0);
    }
    state.changes = conn_.totalChanges();
    return state;
}

int64_t CatalogueFile::totalCount() {
    // Any program or tool may have written since the last count. The state is
    // read before counting: a write in between makes the next call count again.
    const FileState state = fileState();
    if (totalKnown_ && state == totalState_) return total_;
    int64_t n = 0;
    {
        StatementUse st(cached(countSql(0)));
        st->step();
        n = st->int64(0);
    }
    // A figure seen inside a transaction may yet be rolled back: not kept.
    totalKnown_ = !uncommitted();
    if (!totalKnown_) return n;
    total_ = n;
    totalState_ = state;
    return total_;
}

#define GROUPS "SELECT " B "," M ",count(*) FROM " GPS_TABLE
#define BY_GROUP " GROUP BY " B "," M
// A find depends on brand and model alone, so it is tested once per group instead
// of once per row: a quarter of the time at a million records.
#define HAVING_FOUND " HAVING " FOUND

Sql groupSql(int v) {
    static constexpr std::array<Sql, kFilterVariants> sql = {
        GROUPS BY_GROUP,
        GROUPS WHERE_BRAND BY_GROUP,
        GROUPS WHERE_MODEL BY_GROUP,
        GROUPS WHERE_BOTH BY_GROUP,
        GROUPS BY_GROUP HAVING_FOUND,
        GROUPS WHERE_BRAND BY_GROUP HAVING_FOUND,
        GROUPS WHERE_MODEL BY_GROUP HAVING_FOUND,
        GROUPS WHERE_BOTH BY_GROUP HAVING_FOUND,
    };
    return sql[v];
}

// The display's values of one column, [field][filter variant], counted as they are
// read: no index orders them, and a GROUP BY would sort every row first.
#define VALUES_OF(name, where) "SELECT " name " FROM " GPS_TABLE where
#define VALUES_BY_VARIANT(name, n)       \
    {VALUES_OF(name, ""),                \
     VALUES_OF(name, WHERE_BRAND),       \
     VALUES_OF(name, WHERE_MODEL),       \
     VALUES_OF(name, WHERE_BOTH),        \
     VALUES_OF(name, WHERE_FOUND),       \
     VALUES_OF(name, WHERE_BRAND_FOUND), \
     VALUES_OF(name, WHERE_MODEL_FOUND), \
     VALUES_OF(name, WHERE_BOTH_FOUND)},

Sql valuesSql(int field, int v) {
    static constexpr Sql sql[kFieldCount][kFilterVariants] = {GPS_COLUMNS(VALUES_BY_VARIANT, )};
    return sql[field][v];
}

// The display's brands counted over the index, which hands them over in order, so
// nothing is sorted; a find tests its groups instead (groupSql).
#define BRAND_COUNTS "SELECT " B ",count(*) FROM " GPS_TABLE
Sql brandCountSql(int v) {
    static constexpr std::array<Sql, 4> sql = {
        BRAND_COUNTS " GROUP BY " B,
        BRAND_COUNTS WHERE_BRAND " GROUP BY " B,
        BRAND_COUNTS WHERE_MODEL " GROUP BY " B,
        BRAND_COUNTS WHERE_BOTH " GROUP BY " B,
    };
    return sql[v];
}

// Counts by the value's bytes without a copy per row.
struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One brand's model groups, by the model's value as stored, [model set][find].
#define MODEL_GROUPS "SELECT " M ",count(*) FROM " GPS_TABLE " WHERE " B " IS ?1"
Sql modelGroupSql(int v) {
    static constexpr std::array<Sql, 4> sql = {
        MODEL_GROUPS " GROUP BY " M,
        MODEL_GROUPS " AND " M " = ?2 GROUP BY " M,
        MODEL_GROUPS " GROUP BY " M HAVING_FOUND,
        MODEL_GROUPS " AND " M " = ?2 GROUP BY " M HAVING_FOUND,
    };
    return sql[((v & 2) ? 1 : 0) | ((v & 4) ? 2 : 0)];
}

// Groups of at most this many rows, shown whole, are read up to kWholeGroups a
// statement: a grid's page of a catalogue of a model per record in one.
constexpr int64_t kWholeGroupRows = 8;
constexpr int kWholeGroups = 64;
#define WHOLE_GROUP_PARAMS                                                                         \
    "?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,?25,?26," \
    "?27,?28,?29,?30,?31,?32,?33,?34,?35,?36,?37,?38,?39,?40,?41,?42,?43,?44,?45,?46,?47,?48,?49," \
    "?50,?51,?52,?53,?54,?55,?56,?57,?58,?59,?60,?61,?62,?63,?64,?65"

consteval int parameterCount(const char* s) {
    int n = 0;
    for (; *s; ++s) n += *s == '?';
    return n;
}
static_assert(parameterCount(WHOLE_GROUP_PARAMS) == kWholeGroups, "one parameter per group read at once");

// Model groups kept for this many brands, the ones read last.
constexpr size_t kKeptBrands = 4;

bool CatalogueFile::displayKept(const QueryFilter& filter) {
    return display_ && display_->filter == filter && fileState() == display_->state && !uncommitted();
}

const CatalogueFile::Display& CatalogueFile::displayOf(const QueryFilter& filter) {
    if (displayKept(filter)) return *display_;
    const FileState state = fileState();
    Display d{filter, state, {}, 0, 0, 0, {}, {}};
    QStringList names;
    // A find's groups are kept from its count when few enough: its first screen
    // then reads no brand's groups a second time.
    bool keepFound = filter.found.has_value();
    size_t keptGroups = 0;
    // Which brands: every one by a skip over the index (a seek a brand), or the
    // one chosen; a find, or a model without its brand, reads them with their
    // counts in one pass, which the find needs anyway.
    const bool counted = filter.found.has_value() || (filter.model && !filter.brand);
    {
        Sql sql = filter.brand ? Sql("SELECT " B " FROM " GPS_TABLE " WHERE " B " = ?1 LIMIT 1")
                               : Sql("WITH RECURSIVE b(x) AS ("
                                     " SELECT (SELECT min(" B ") FROM " GPS_TABLE
                                     ")"
                                     " UNION ALL"
                                     " SELECT (SELECT min(" B ") FROM " GPS_TABLE " WHERE " B
                                     " > b.x) FROM b"
                                     " WHERE b.x IS NOT NULL)"
                                     " SELECT x FROM b WHERE x IS NOT NULL"
                                     // min() passes NULL over; a NULL brand (another tool's)
                                     // comes first in the index, found in one step where
                                     // IS NULL would read every entry.
                                     " UNION ALL SELECT NULL WHERE (SELECT " B " IS NULL FROM (SELECT " B
                                     " FROM " GPS_TABLE " ORDER BY " B " LIMIT 1))");
        if (counted) sql = filter.found ? groupSql(variantOf(filter)) : brandCountSql(variantOf(filter));
        StatementUse st(cached(sql));
        if (counted) {
            bindFilter(*st, filter);
        } else if (filter.brand) {
            st->bind(1, *filter.brand);
        }
        const int countColumn = filter.found ? 2 : 1;
        std::string last;
        bool lastText = false;
        bool lastNull = false;
        while (st->step()) {
            // The value as stored first: reading it as text turns bytes into text.
            const bool text = st->isText(0);
            const bool null = st->isNull(0);
            Value key = st->value(0);
            const std::string_view name = st->utf8(0);
            const int64_t rows = counted ? st->int64(countColumn) : -1;
            // A brand's groups come one after another (a find's by model).
            const bool sameBrand =
                !d.brands.empty() &&
                ((name == last && text == lastText && !null && !lastNull) || (null && lastNull));
            if (sameBrand) {
                d.brands.back().rows += rows;
            } else {
                last.assign(name);
                lastText = text;
                lastNull = null;
                d.brands.push_back(Brand{st->text(0), std::move(key), rows, 0});
                names << d.brands.back().name;
                if (keepFound) d.foundGroups.emplace_back();
            }
            if (keepFound && ++keptGroups > readingLimits().keptFoundGroups) {
                keepFound = false;
                d.foundGroups.clear();
            }
            if (keepFound) {
                const Brand& b = d.brands.back();
                Group g{b.name, st->text(1), b.key, st->value(1), rows, 0, {}};
                // The value as stored first: reading it as text turns bytes into text.
                if (st->isText(1)) g.modelText = std::string(st->utf8(1));
                d.foundGroups.back().push_back(std::move(g));
            }
        }
    }
    std::vector<Brand> ordered;
    ordered.reserve(d.brands.size());
    std::vector<std::vector<Group>> found;
    found.reserve(d.foundGroups.size());
    for (const qsizetype i : order_.order(names)) {
        ordered.push_back(std::move(d.brands[static_cast<size_t>(i)]));
        if (!d.foundGroups.empty()) found.push_back(std::move(d.foundGroups[static_cast<size_t>(i)]));
    }
    d.brands = std::move(ordered);
    d.foundGroups = std::move(found);
    d.back = d.brands.size();
    if (counted) {
        for (Brand& b : d.brands) {
            d.total += b.rows;
            b.end = d.total;
        }
        d.front = d.brands.size();
    } else {
        d.total = count(filter);
    }
    // A figure seen inside a transaction may yet be rolled back: not kept.
    if (uncommitted()) d.state = FileState{};
    display_ = std::move(d);
    return *display_;
}

int64_t CatalogueFile::brandRows(const Brand& brand, const QueryFilter& filter) {
    StatementUse st(cached(filter.model
                               ? Sql("SELECT count(*) FROM " GPS_TABLE " WHERE " B " IS ?1 AND " M " = ?2")
                               : Sql("SELECT count(*) FROM " GPS_TABLE " WHERE " B " IS ?1")));
    st->bind(1, brand.key);
    if (filter.model) st->bind(2, *filter.model);
    st->step();
    return st->int64(0);
}

size_t CatalogueFile::brandAt(int64_t row) {
    Display& d = *display_;
    const size_t n = d.brands.size();
    auto frontEnd = [&] { return d.front == 0 ? int64_t{0} : d.brands[d.front - 1].end; };
    auto backStart = [&] { return d.back == n ? d.total : d.brands[d.back].end - d.brands[d.back].rows; };
    if (row < 0 || row >= d.total) return n;
    // Counted from the start as far as the row, or from the end, whichever is nearer.
    if (row >= frontEnd() && row < backStart()) {
        if (row - frontEnd() <= backStart() - row) {
            while (d.front < d.back && frontEnd() <= row) {
                Brand& b = d.brands[d.front];
                // A display of one brand holds only its rows.
                b.rows = n == 1 ? d.total : brandRows(b, d.filter);
                b.end = frontEnd() + b.rows;
                ++d.front;
            }
        } else {
            while (d.back > d.front && backStart() > row) {
                Brand& b = d.brands[d.back - 1];
                const int64_t end = backStart();
                b.rows = n == 1 ? d.total : brandRows(b, d.filter);
                b.end = end;
                --d.back;
            }
        }
        // Counts that do not add up to the total: another program wrote meanwhile.
        if (d.front == d.back && frontEnd() != backStart()) return n;
        if (!uncommitted() && fileState() != d.state) return n;
    }
    const auto placed = [&](size_t from, size_t to) -> size_t {
        auto it = std::upper_bound(d.brands.begin() + static_cast<std::ptrdiff_t>(from),
                                   d.brands.begin() + static_cast<std::ptrdiff_t>(to), row,
                                   [](int64_t r, const Brand& x) { return r < x.end; });
        return static_cast<size_t>(it - d.brands.begin());
    };
    if (row < frontEnd()) return placed(0, d.front);
    if (row >= backStart()) return placed(d.back, n);
    return n;
}

bool CatalogueFile::countAllBrands() {
    Display& d = *display_;
    if (d.total > 0 && brandAt(d.total - 1) == d.brands.size()) return false;
    if (d.total > 0 && brandAt(0) == d.brands.size()) return false;
    while (d.front < d.back) {
        const int64_t from = d.front == 0 ? 0 : d.brands[d.front - 1].end;
        if (brandAt(from) == d.brands.size()) return false;
    }
    return true;
}

const std::vector<CatalogueFile::Group>& CatalogueFile::modelGroups(size_t brand) {
    Display& d = *display_;
    for (auto it = d.models.begin(); it != d.models.end(); ++it) {
        if (it->first != brand) continue;
        if (it != d.models.begin()) std::rotate(d.models.begin(), it, it + 1);
        return d.models.front().second;
    }
    const Brand& b = d.brands[brand];
    std::vector<Group> ordered = groupsOf(brand);
    // Another program wrote since the brands were counted: the groups would not
    // add up to them. The caller counts the display again.
    const int64_t end = ordered.empty() ? 0 : ordered.back().end;
    if (end != b.rows || (!uncommitted() && fileState() != d.state)) ordered.clear();
    if (d.models.size() >= kKeptBrands) d.models.pop_back();
    d.models.insert(d.models.begin(), {brand, std::move(ordered)});
    return d.models.front().second;
}

std::vector<CatalogueFile::Group> CatalogueFile::groupsOf(size_t brand) {
    const Display& d = *display_;
    // Copied, not moved: a brand put out of the kept ones may be asked for again.
    return d.foundGroups.empty() ? modelGroupsNow(d.brands[brand], d.filter)
                                 : inModelOrder(d.foundGroups[brand]);
}

void CatalogueFile::appendGroupRows(const Group& group, int64_t k, int64_t n, std::vector<StoredRecord>& out,
                                    RecordValues& shared) {
    // Read from whichever end of the group is nearer.
    const bool fromEnd = k > group.rows - k - n;
    StatementUse st(cached(fromEnd ? Sql(SELECT_ROWS WHERE_GROUP " ORDER BY " ID " DESC" PAGE)
                                   : Sql(SELECT_ROWS WHERE_GROUP " ORDER BY " ID PAGE)));
    st->bind(1, group.brandKey);
    st->bind(2, group.modelKey);
    st->bind(3, n);
    st->bind(4, fromEnd ? group.rows - k - n : k);
    const size_t first = out.size();
    while (st->step()) out.push_back(StoredRecord{st->int64(0), readRecord(*st, 1, &shared)});
    if (fromEnd) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

void CatalogueFile::appendWholeGroups(const Group* begin, const Group* end, std::vector<StoredRecord>& out,
                                      RecordValues& shared) {
    // Rows come in index order; each goes to its group by the model's bytes, and
    // the groups follow in display order, each by 编号.
    StatementUse st(cached(SELECT_ROWS " WHERE " B " IS ?1 AND " M " IN (" WHOLE_GROUP_PARAMS ")"
                                       " ORDER BY " M "," ID));
    st->bind(1, begin->brandKey);
    std::unordered_map<std::string_view, size_t> groupOf;
    const auto n = static_cast<size_t>(end - begin);
    for (size_t i = 0; i < static_cast<size_t>(kWholeGroups); ++i) {
        if (i < n) {
            st->bind(static_cast<int>(i) + 2, begin[i].modelKey);
            groupOf.emplace(*begin[i].modelText, i);
        } else {
            st->bindNull(static_cast<int>(i) + 2);
        }
    }
    std::vector<std::vector<StoredRecord>> rows(n);
    while (st->step()) {
        // The kind first: reading bytes as text would make them text.
        if (!st->isText(2)) continue;
        const auto it = groupOf.find(st->utf8(2));
        if (it == groupOf.end()) continue;
        rows[it->second].push_back(StoredRecord{st->int64(0), readRecord(*st, 1, &shared)});
    }
    for (auto& r : rows) {
        for (StoredRecord& x : r) out.push_back(std::move(x));
    }
}

int64_t CatalogueFile::count(const QueryFilter& filter) {
    const OneRead read(*this);
    // A find's brands are read once for its count and its rows.
    if (filter.found) return displayOf(filter).rows();
    if (!filter.brand && !filter.model) return totalCount();
    StatementUse st(cached(countSql(variantOf(filter))));
    bindFilter(*st, filter);
    st->step();
    return st->int64(0);
}

std::vector<StoredRecord> CatalogueFile::fetch(const QueryFilter& filter, int64_t offset, int limit,
                                               bool fromEnd) {
    const OneRead read(*this);
    // Twice at most: a write by another program between the brands' count and a
    // brand's models makes the display be counted again.
    for (int attempt = 0;; ++attempt) {
        const Display& d = displayOf(filter);
        const int64_t total = d.rows();
        // The rows [first, last) in display order.
        int64_t first = std::max<int64_t>(fromEnd ? total - offset - limit : offset, 0);
        const int64_t last = std::min(total, fromEnd ? total - offset : offset + limit);
        std::vector<StoredRecord> out;
        if (first >= last) return out;
        out.reserve(static_cast<size_t>(last - first));
        RecordValues shared;
        bool complete = true;
        while (first < last && complete) {
            const size_t at = brandAt(first);
            complete = at < d.brands.size();
            if (!complete) break;
            const Brand* b = &d.brands[at];
            const int64_t brandStart = b->end - b->rows;
            const std::vector<Group>& groups = modelGroups(at);
            complete = !groups.empty();
            auto g = std::upper_bound(groups.begin(), groups.end(), first - brandStart,
                                      [](int64_t row, const Group& x) { return row < x.end; });
            while (g != groups.end() && first < last) {
                const int64_t start = brandStart + g->end - g->rows;
                // Groups of a record or a few, shown whole: several a statement.
                auto whole = [&](const Group& x) {
                    return x.modelText && x.rows <= kWholeGroupRows && brandStart + x.end <= last;
                };
                if (first == start && whole(*g)) {
                    auto h = g;
                    while (h != groups.end() && h - g < kWholeGroups && whole(*h)) ++h;
                    if (h - g > 1) {
                        appendWholeGroups(&*g, &*g + (h - g), out, shared);
                        first = brandStart + (h - 1)->end;
                        g = h;
                        continue;
                    }
                }
                const int64_t n = std::min(last, brandStart + g->end) - first;
                appendGroupRows(*g, first - start, n, out, shared);
                first += n;
                ++g;
            }
        }
        if (!complete && attempt == 0) {
            display_.reset();
            continue;
        }
        if (fromEnd) std::reverse(out.begin(), out.end());
        return out;
    }
}

std::vector<CatalogueFile::Group> CatalogueFile::modelGroupsNow(const Brand& brand,
                                                                const QueryFilter& filter) {
    std::vector<Group> groups;
    // A brand of many rows that all share one model (variants of one device), or
    // one model chosen, is one group: a few seeks tell, where grouping would read
    // every entry.
    if (!filter.found && brand.rows >= readingLimits().largeBrandRows) {
        StatementUse st(
            cached(filter.model
                       ? Sql("SELECT " M " FROM " GPS_TABLE " WHERE " B " IS ?1 AND " M " = ?2 LIMIT 1")
                       : Sql("SELECT (SELECT min(" M ") FROM " GPS_TABLE " WHERE " B " IS ?1),"
                             " (SELECT min(" M ") FROM " GPS_TABLE " WHERE " B " IS ?1) IS"
                             " (SELECT max(" M ") FROM " GPS_TABLE " WHERE " B " IS ?1)"
                             " AND (SELECT " M " FROM " GPS_TABLE " WHERE " B " IS ?1 ORDER BY " M " LIMIT 1)"
                             " IS NOT NULL")));
        st->bind(1, brand.key);
        if (filter.model) st->bind(2, *filter.model);
        if (st->step() && (filter.model || st->int64(1) == 1)) {
            // The value as stored first: reading it as text turns bytes into text.
            Value key = st->value(0);
            groups.push_back(
                Group{brand.name, st->text(0), brand.key, std::move(key), brand.rows, brand.rows, {}});
            return groups;
        }
    }
    {
        StatementUse st(cached(modelGroupSql(variantOf(filter))));
        st->bind(1, brand.key);
        if (filter.model) st->bind(2, *filter.model);
        if (filter.found) st->bind(5, foldedForFind(*filter.found));
        while (st->step()) {
            // The value as stored first: reading it as text turns bytes into text.
            const bool text = st->isText(0);
            Value key = st->value(0);
            groups.push_back(Group{brand.name, st->text(0), brand.key, std::move(key), st->int64(1), 0, {}});
            if (text) groups.back().modelText = std::string(st->utf8(0));
        }
    }
    return inModelOrder(std::move(groups));
}

std::vector<CatalogueFile::Group> CatalogueFile::inModelOrder(std::vector<Group> groups) const {
    QStringList names;
    names.reserve(static_cast<qsizetype>(groups.size()));
    for (const Group& g : groups) names << g.model;
    std::vector<Group> ordered;
    ordered.reserve(groups.size());
    int64_t end = 0;
    for (const qsizetype i : order_.order(names)) {
        Group g = std::move(groups[static_cast<size_t>(i)]);
        end += g.rows;
        g.end = end;
        ordered.push_back(std::move(g));
    }
    return ordered;
}

void CatalogueFile::scan(const QueryFilter& filter, int chunkRows, const Chunk& chunk) {
    // The brands as counted now; a brand's models are read when its turn comes,
    // so memory follows one brand's models, not the display's.
    displayOf(filter);
    if (!countAllBrands()) {
        display_.reset();
        displayOf(filter);
        countAllBrands();
    }
    const std::vector<Brand> brands = display_->brands;
    const QueryFilter shown = filter;
    int64_t rows = 0;
    for (const Brand& b : brands) rows += std::max<int64_t>(b.rows, 0);
    // A large display reads its pages once, in table order, and is sorted on disk;
    // where that cannot be done, it is read group by group as a small one is.
    if (rows > 0 && worthSorting(rows, totalCount())) {
        // A brand goes whole, its models put in order run by run, unless it is
        // larger than a run or only some of its rows are shown: then by group.
        std::deque<Group> split;
        std::vector<GroupKeys> keys;
        keys.reserve(brands.size());
        for (size_t i = 0; i < brands.size(); ++i) {
            const Brand& b = brands[i];
            if (!shown.model && !shown.found && b.rows <= sortedRunRows()) {
                keys.push_back({&b.key, nullptr, b.rows});
                continue;
            }
            // The display's groups as counted: a find's kept ones are not read again.
            for (Group& g : groupsOf(i)) {
                split.push_back(std::move(g));
                keys.push_back({&split.back().brandKey, &split.back().modelKey, split.back().rows});
            }
        }
        if (!inIndexOrder(keys) && scanSorted(conn_, keys, chunkRows, chunk, order_) == SortedScan::Done)
            return;
    }
    std::vector<StoredRecord> out;
    RecordValues shared;
    for (size_t i = 0; i < brands.size(); ++i) {
        // Read here for this brand alone, as the display's state may move on.
        const std::vector<Group> groups = modelGroupsNow(brands[i], shown);
        for (const Group& g : groups) {
            int64_t after = std::numeric_limits<int64_t>::min();
            for (;;) {
                // Small groups gather into one chunk: a statement each, but one
                // hand-over per chunk.
                const int64_t room = chunkRows - static_cast<int64_t>(out.size());
                const size_t before = out.size();
                {
                    StatementUse st(
                        cached(SELECT_ROWS WHERE_GROUP " AND " ID " > ?4 ORDER BY " ID " LIMIT ?3"));
                    st->bind(1, g.brandKey);
                    st->bind(2, g.modelKey);
                    st->bind(3, room);
                    st->bind(4, after);
                    while (st->step()) out.push_back(StoredRecord{st->int64(0), readRecord(*st, 1, &shared)});
                }  // reset: nothing is held while a chunk is handled
                const auto got = static_cast<int64_t>(out.size() - before);
                if (got > 0) after = out.back().id;
                if (static_cast<int64_t>(out.size()) >= chunkRows) {
                    if (!chunk(out)) return;
                    out.clear();
                }
                if (got < room) break;
            }
        }
    }
    if (!out.empty()) chunk(out);
}

std::vector<Catalogue::ValueCount> CatalogueFile::valueCounts(const QueryFilter& filter, int field) {
    if (field < 0 || field >= kFieldCount) return {};
    // Values stored as numbers, bytes or NULL by other tools count under their text.
    QHash<QString, int64_t> counts;
    if (field == 0) {
        // A find's brands are counted with its display; else the index hands the
        // brands over in order, counted as they pass.
        if (filter.found) {
            for (const Brand& b : displayOf(filter).brands) counts[b.name] += b.rows;
        } else {
            StatementUse st(cached(brandCountSql(variantOf(filter))));
            bindFilter(*st, filter);
            while (st->step()) counts[st->text(0)] += st->int64(1);
        }
        return sortedCounts(counts);
    }
    if (field == 1) {
        // The groups as the index hands them over, without putting them in order.
        StatementUse st(cached(groupSql(variantOf(filter))));
        bindFilter(*st, filter);
        while (st->step()) counts[st->text(1)] += st->int64(2);
        return sortedCounts(counts);
    }
    std::unordered_map<std::string, int64_t, BytesHash, std::equal_to<>> byBytes;
    {
        // Counted as read: the filter's rows through the index where it has one,
        // else one pass over the table; a GROUP BY would sort every row first.
        StatementUse st(cached(valuesSql(field, variantOf(filter))));
        bindFilter(*st, filter);
        while (st->step()) {
            const std::string_view value = st->utf8(0);
            if (const auto it = byBytes.find(value); it != byBytes.end()) {
                ++it->second;
            } else {
                byBytes.emplace(std::string(value), 1);
            }
        }
    }
    for (const auto& [bytes, n] : byBytes) {
        counts[textFromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))] += n;
    }
    return sortedCounts(counts);
}

bool CatalogueFile::contains(const DeviceRecord& record) {
    StatementUse st(cached("SELECT 1 FROM " GPS_TABLE " WHERE " REST_LENGTH " = ?" GPS_AFTER_FIELDS
                           " AND " GPS_COLUMNS(GPS_COLUMN_EQUALS_PARAM, " AND ") " LIMIT 1"));
    bindRecord(*st, record);
    st->bind(kFieldCount + 1, restLength(record));
    return st->step();
}

CatalogueFile::Submitted CatalogueFile::submit(const DeviceRecord& record) {
    return storeOwn(record, true) ? Submitted::Stored : Submitted::Duplicate;
}

int64_t CatalogueFile::insert(const DeviceRecord& record) {
    return *storeOwn(record, false);
}

std::optional<int64_t> CatalogueFile::storeOwn(const DeviceRecord& record, bool refuseDuplicate) {
    // Test and insert under one write lock, so another program on the same file
    // cannot store the same record in between.
    const bool ownTransaction = !conn_.inTransaction();
    FileWrite write(conn_);
    if (refuseDuplicate && contains(record)) return std::nullopt;
    // The kept count moves by one instead of counting again when it is current:
    // as ownWriteBefore(), only in a write of its own, under the write lock.
    const bool carried = ownTransaction && totalKnown_ && totalState_ == fileState();
    const int64_t id = store(record, false);
    const FileState after = fileState();
    write.commit();
    if (carried) {
        ++total_;
        totalState_ = after;
    }
    return id;
}

int64_t CatalogueFile::store(const DeviceRecord& record, bool restoring) {
    beginWrite(restoring);
    {
        StatementUse st(cached("INSERT INTO " GPS_TABLE "(" GPS_COLUMN_LIST ") VALUES(" GPS_PARAM_LIST ")"));
        bindRecord(*st, record);
        st->step();
    }
    const int64_t id = conn_.lastInsertRowId();
    endWrite();
    return id;
}

std::optional<StoredRecord> CatalogueFile::record(int64_t id) {
    StatementUse st(cached(SELECT_ROWS " WHERE " ID " = ?1"));
    st->bind(1, id);
    if (!st->step()) return std::nullopt;
    return StoredRecord{st->int64(0), readRecord(*st, 1)};
}

bool CatalogueFile::update(int64_t id, const DeviceRecord& record) {
    // The table was checked at start-up, but another tool may have rebuilt it since.
    FileWrite write(conn_);
    beginWrite();
    int changed = 0;
    {
        StatementUse st(cached("UPDATE " GPS_TABLE " SET " GPS_COLUMNS(
            GPS_COLUMN_EQUALS_PARAM, ",") " WHERE " ID " = ?" GPS_AFTER_FIELDS));
        bindRecord(*st, record);
        st->bind(kFieldCount + 1, id);
        st->step();
        changed = conn_.changes();
    }
    requireOneRecord(changed, true);
    endWrite();
    write.commit();
    return changed == 1;
}

// Field n is written when bit n-1 of ?17 is set; else it keeps its value as
// stored, in its kind and bytes.
#define SET_IF_CHANGED(name, n) \
    name "=CASE WHEN (?" GPS_AFTER_FIELDS ">>(" n "-1))&1 THEN ?" n " ELSE " name " END"

bool CatalogueFile::writeChangedFields(int64_t id, const DeviceRecord& now, const DeviceRecord& record) {
    int64_t changed = 0;
    for (int i = 0; i < kFieldCount; ++i) {
        if (record[i] != now[i]) changed |= int64_t{1} << i;
    }
    if (changed == 0) return false;
    // One statement, so the history gets one row for the 修改.
    FileWrite write(conn_);
    beginWrite(restoring_);
    {
        StatementUse st(cached("UPDATE " GPS_TABLE " SET " GPS_COLUMNS(
            SET_IF_CHANGED, ",") " WHERE " ID " = ?" GPS_TWO_AFTER_FIELDS));
        bindRecord(*st, record);
        st->bind(kFieldCount + 1, changed);
        st->bind(kFieldCount + 2, id);
        st->step();
        // Read a moment ago under the same lock: the record is there.
        requireOneRecord(conn_.changes(), false);
    }
    endWrite();
    write.commit();
    return true;
}

CatalogueFile::Updated CatalogueFile::update(int64_t id, const DeviceRecord& expected,
                                             const DeviceRecord& record) {
    // Read and write under one write lock: another program's change in between
    // would otherwise be overwritten unseen.
    const bool ownTransaction = !conn_.inTransaction();
    FileWrite write(conn_);
    const std::optional<StoredRecord> now = this->record(id);
    if (!now || now->fields != expected) return Updated::Changed;
    const OwnWrite own = ownWriteBefore(id, ownTransaction);
    writeChangedFields(id, now->fields, record);
    bool sameGroup = false;
    if (own.display || own.total) {
        StatementUse st(cached("SELECT " B "," M " FROM " GPS_TABLE " WHERE " ID " = ?1"));
        st->bind(1, id);
        sameGroup = st->step() && st->value(0).sameAs(own.brand) && st->value(1).sameAs(own.model);
    }
    const FileState after = fileState();
    write.commit();
    if (sameGroup) {
        ownUpdateDone(own, after);
    } else {
        display_.reset();
    }
    return Updated::Written;
}

bool CatalogueFile::remove(int64_t id) {
    const bool ownTransaction = !conn_.inTransaction();
    FileWrite write(conn_);
    const OwnWrite own = ownWriteBefore(id, ownTransaction);
    beginWrite();
    int removed = 0;
    {
        StatementUse st(cached("DELETE FROM " GPS_TABLE " WHERE " ID " = ?1"));
        st->bind(1, id);
        st->step();
        removed = conn_.changes();
    }
    requireOneRecord(removed, true);
    endWrite();
    // Whether the record's brand keeps rows in the display: if not, the brands
    // are read again.
    bool stillShown = false;
    if (own.display && own.shown) {
        StatementUse st(cached("SELECT 1 FROM " GPS_TABLE " WHERE " B " IS ?6 AND " SHOWN " LIMIT 1"));
        bindFilter(*st, display_->filter);
        st->bind(6, own.brand);
        stillShown = st->step();
    }
    const FileState after = fileState();
    write.commit();
    if (removed == 1) ownRemoveDone(own, stillShown, after);
    return removed > 0;
}

CatalogueFile::OwnWrite CatalogueFile::ownWriteBefore(int64_t id, bool ownTransaction) {
    OwnWrite w;
    // Only a write in a transaction of its own: a caller's may yet be rolled back.
    // Under the write lock no other program commits until ours is done, so what
    // was current now stays current up to our commit.
    if (!ownTransaction) return w;
    const FileState now = fileState();
    w.display = display_ && display_->state == now;
    w.total = totalKnown_ && totalState_ == now;
    if (!w.display && !w.total) return w;
    StatementUse st(cached("SELECT " B "," M "," SHOWN " FROM " GPS_TABLE " WHERE " ID " = ?7"));
    if (display_) bindFilter(*st, display_->filter);
    st->bind(7, id);
    if (!st->step()) return OwnWrite{};
    w.brand = st->value(0);
    w.model = st->value(1);
    w.shown = st->int64(2) != 0;
    return w;
}

void CatalogueFile::ownUpdateDone(const OwnWrite& w, const FileState& now) {
    // Brand and model as they were: every display holds the same rows in the same
    // places.
    if (w.display) display_->state = now;
    if (w.total) totalState_ = now;
}

void CatalogueFile::ownRemoveDone(const OwnWrite& w, bool stillShown, const FileState& now) {
    if (w.total) {
        --total_;
        totalState_ = now;
    }
    if (!w.display) return;
    Display& d = *display_;
    if (!w.shown) {
        d.state = now;
        return;
    }
    // The brand's place in the display, found by its value as stored.
    size_t at = d.brands.size();
    if (stillShown) {
        for (size_t i = 0; i < d.brands.size(); ++i) {
            if (d.brands[i].key.sameAs(w.brand)) {
                at = i;
                break;
            }
        }
    }
    if (at == d.brands.size()) {
        display_.reset();
        return;
    }
    --d.total;
    // A counted brand's end is the rows up to and including it: one fewer from
    // the record's brand on.
    for (size_t i = at; i < d.brands.size(); ++i) {
        if (i >= d.front && i < d.back) continue;
        if (i == at) --d.brands[i].rows;
        --d.brands[i].end;
    }
    for (auto it = d.models.begin(); it != d.models.end(); ++it) {
        if (it->first != at) continue;
        std::vector<Group>& groups = it->second;
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& x) { return x.modelKey.sameAs(w.model); });
        if (g == groups.end()) {
            d.models.erase(it);
            break;
        }
        for (auto h = g; h != groups.end(); ++h) --h->end;
        if (--g->rows == 0) groups.erase(g);
        break;
    }
    if (!d.foundGroups.empty()) {
        std::vector<Group>& kept = d.foundGroups[at];
        auto g = std::find_if(kept.begin(), kept.end(),
                              [&](const Group& x) { return x.modelKey.sameAs(w.model); });
        if (g == kept.end()) {
            d.foundGroups.clear();
        } else if (--g->rows == 0) {
            kept.erase(g);
        }
    }
    d.state = now;
}

Catalogue::Appended CatalogueFile::appendMissing(RecordSource& source, const ImportProgress& progress) {
    return appendToFile(
        conn_, source, progress, [this] { beginWrite(); }, [this] { endWrite(); });
}

bool CatalogueFile::keptIn(const QString& path) const {
    return sameFile(path, path_);
}

std::vector<HistoryEntry> CatalogueFile::history(int64_t id) {
    return fileHistory(conn_, id);
}

std::vector<HistoryEntry> CatalogueFile::deletedRecords(int limit) {
    return fileDeleted(conn_, limit);
}

CatalogueFile::Restored CatalogueFile::restoreVersion(int64_t id, const DeviceRecord& version) {
    // The test and the write under one write lock, as a submission's.
    FileWrite write(conn_);
    const std::optional<StoredRecord> now = record(id);
    if (!now) return Restored::Gone;
    if (contains(version)) return Restored::Duplicate;
    restoring_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{restoring_};
    writeChangedFields(id, now->fields, version);
    write.commit();
    return Restored::Stored;
}

CatalogueFile::Restored CatalogueFile::restoreDeleted(const DeviceRecord& record, int64_t* id) {
    FileWrite write(conn_);
    if (contains(record)) return Restored::Duplicate;
    const int64_t stored = store(record, true);
    write.commit();
    if (id) *id = stored;
    return Restored::Stored;
}

}  // namespace gps
