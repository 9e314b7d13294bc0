#include "server_catalogue.h"

#include "columns.h"
#include "record_source.h"
#include "write_scope.h"

#include <array>
#include <cstring>
#include <string_view>

namespace gps {

#define T GPS_PG_QUOTED(GPS_TABLE)
#define B GPS_PG_QUOTED(GPS_BRAND_COLUMN)
#define M GPS_PG_QUOTED(GPS_MODEL_COLUMN)
#define ID GPS_PG_QUOTED(GPS_ID_COLUMN)
#define ALL_COLUMNS ID "," GPS_PG_COLUMN_LIST
// The order Chinese users read, as the file's lists and grid give it (ICU's Chinese
// collation, letter case ignored, numbers as numbers); names equal under it follow
// code point, as a deterministic collation breaks ties by bytes. Used only in
// ORDER BY, comparisons and the order index, never as a column's collation, so an
// equality (the duplicate test, a filter) still tells "ABC" from "abc".
#define ORDER_COLLATION "\"GPS_中文\""
#define ORDER_LOCALE "zh-u-kn-true-ks-level2"
#define C " COLLATE " ORDER_COLLATION
#define ORDER_INDEX "\"GPS_中文顺序\""
// The index of earlier builds, in code-point order.
#define CODE_POINT_INDEX "\"GPS_品牌型号\""

#define ORDER_UP " ORDER BY " B C "," M C "," ID
#define ORDER_DOWN " ORDER BY " B C " DESC," M C " DESC," ID " DESC"

// A btree entry holds at most about 2,700 bytes, so index GPS_中文顺序 keeps the rows
// whose brand and model fit (all but a freak few); GPS_长品牌型号 finds the others,
// which are sorted when read. Every ordered read merges the two.
#define SHORT "octet_length(" B ")+octet_length(" M ")<=2000"
#define LONG "octet_length(" B ")+octet_length(" M ")>2000"
// Whether any long row passes a filter. Counted, not tested with EXISTS: the
// planner takes a third of the rows for long and would scan the table for the
// first; the count reads the long rows' own index.
#define ANY_LONG(FILTER) "(SELECT count(*) FROM " T " WHERE " LONG FILTER ")>0"

// The duplicate test's narrowing: a hash of the 16 texts (index GPS_重复检查); the
// full texts are compared on the row. Must stay the index's very expression.
#define SEPARATOR "||E'\\x1f'||"
#define RECORD_HASH "hashtextextended(" GPS_COLUMNS(GPS_COLUMN_PG_NAME, SEPARATOR) ",0)"
#define PARAM_HASH "hashtextextended(" GPS_COLUMNS(GPS_COLUMN_PG_PARAM, SEPARATOR) ",0)"
#define SAME_AS_PARAMS GPS_COLUMNS(GPS_COLUMN_PG_EQUALS_PARAM, " AND ")

// Writers that add records serialise on locks only a login with rights on the
// catalogue may take (advisory locks are anyone's who may connect): an import
// holds table GPS in SHARE ROW EXCLUSIVE mode, which shuts out every other writer;
// a submission holds it in ROW EXCLUSIVE mode, which lets the others in, and then
// the row of its record's bucket in GPS_提交锁, so that two submissions of one
// record take turns.
#define IMPORT_LOCK "LOCK TABLE " T " IN SHARE ROW EXCLUSIVE MODE"
#define LOCK_TABLE "\"GPS_提交锁\""
#define BUCKETS "4096"
#define BUCKET_OF_PARAMS "(" PARAM_HASH "&(" BUCKETS "-1))"

// A submission in one round trip: the locks, then the test and the insert as a
// statement of their own, which sees what a collector holding the lock before us
// committed (in READ COMMITTED, which every session sets, a volatile function's
// statements each take a new snapshot). The locks last to the end of the caller's
// transaction. A bucket's row someone removed is made again.
#define SUBMIT_FUNCTION "\"GPS_提交\""
#define TEXT_ARG(name, n) "text"
#define SUBMIT_SIGNATURE SUBMIT_FUNCTION "(" GPS_COLUMNS(TEXT_ARG, ",") ")"
#define LOCK_BUCKET "PERFORM 1 FROM " LOCK_TABLE " WHERE \"桶\"=" BUCKET_OF_PARAMS " FOR UPDATE;"
#define SUBMIT_BODY                                                                                   \
    "BEGIN LOCK TABLE " T " IN ROW EXCLUSIVE MODE; " LOCK_BUCKET                                      \
    " IF NOT FOUND THEN INSERT INTO " LOCK_TABLE " VALUES(" BUCKET_OF_PARAMS                          \
    ") ON CONFLICT DO NOTHING; " LOCK_BUCKET                                                          \
    " END IF;"                                                                                        \
    " INSERT INTO " T "(" GPS_PG_COLUMN_LIST ") SELECT " GPS_PG_PARAM_LIST                            \
    " WHERE NOT EXISTS (SELECT 1 FROM " T " WHERE " RECORD_HASH "=" PARAM_HASH " AND " SAME_AS_PARAMS \
    "); RETURN FOUND; END"

// The record of every change to GPS, kept by the server: one row per record an
// insert, update or delete reaches, whoever writes. The triggers are statement
// triggers over the changed rows, so an import's million rows cost one insert,
// and their functions run with the owner's rights, so that no other login needs
// (or has) any right to write the history. 用户 is the session's login; a write of
// ours marked in the transaction's setting gps.operation is a 恢复.
#define HISTORY "\"GPS_历史\""
#define HISTORY_COLUMN(name, n) GPS_PG_QUOTED(name) " text"
#define CHANGED(name, n) "c." GPS_PG_QUOTED(name)
#define OPERATION_OR(otherwise) \
    "CASE WHEN current_setting('gps.operation',true)='恢复' THEN '恢复' ELSE '" otherwise "' END"
#define HISTORY_BODY(OPERATION)                                                                      \
    "BEGIN INSERT INTO " HISTORY "(" ID ",\"操作\",\"用户\"," GPS_PG_COLUMN_LIST ") SELECT c." ID    \
    "," OPERATION ",session_user::text," GPS_COLUMNS(CHANGED, ",") " FROM gps_rows c ORDER BY c." ID \
                                                                   "; RETURN NULL; END"
#define ADDED_BODY HISTORY_BODY(OPERATION_OR("增加"))
#define CHANGED_BODY HISTORY_BODY(OPERATION_OR("修改"))
#define REMOVED_BODY HISTORY_BODY("'删除'")
#define ADDED_FUNCTION "\"GPS_历史_增加\"()"
#define CHANGED_FUNCTION "\"GPS_历史_修改\"()"
#define REMOVED_FUNCTION "\"GPS_历史_删除\"()"
#define RESTORE_MARK "SELECT set_config('gps.operation','恢复',true)"
#define RESTORE_UNMARK "SELECT set_config('gps.operation','',true)"

// The group roles a database administrator creates and grants to logins, and
// exactly what each may do on what the owner's program makes. The owner grants
// them whenever they differ (roles made later, rights changed by hand).
#define ROLES "'gps_reader','gps_collector','gps_desk'"
#define GRANTED_OBJECTS "TABLE " T "," LOCK_TABLE "," HISTORY
#define ALL_FUNCTIONS \
    "FUNCTION " SUBMIT_SIGNATURE "," ADDED_FUNCTION "," CHANGED_FUNCTION "," REMOVED_FUNCTION
#define GRANTS                                                                     \
    "DO $g$ DECLARE r text; BEGIN"                                                 \
    " REVOKE ALL ON " GRANTED_OBJECTS " FROM PUBLIC; REVOKE ALL ON " ALL_FUNCTIONS \
    " FROM PUBLIC;"                                                                \
    " FOREACH r IN ARRAY ARRAY[" ROLES                                             \
    "] LOOP"                                                                       \
    " CONTINUE WHEN NOT EXISTS (SELECT FROM pg_roles WHERE rolname = r);"          \
    " EXECUTE format('REVOKE ALL ON " GRANTED_OBJECTS                              \
    " FROM %I', r);"                                                               \
    " EXECUTE format('REVOKE ALL ON " ALL_FUNCTIONS                                \
    " FROM %I', r);"                                                               \
    " EXECUTE format('GRANT SELECT ON TABLE " T                                    \
    " TO %I', r);"                                                                 \
    " IF r <> 'gps_reader' THEN"                                                   \
    " EXECUTE format('GRANT INSERT ON TABLE " T                                    \
    " TO %I', r);"                                                                 \
    " EXECUTE format('GRANT SELECT, INSERT, UPDATE ON TABLE " LOCK_TABLE           \
    " TO %I', r);"                                                                 \
    " EXECUTE format('GRANT EXECUTE ON FUNCTION " SUBMIT_SIGNATURE                 \
    " TO %I', r);"                                                                 \
    " END IF;"                                                                     \
    " IF r = 'gps_desk' THEN"                                                      \
    " EXECUTE format('GRANT UPDATE, DELETE ON TABLE " T                            \
    " TO %I', r);"                                                                 \
    " EXECUTE format('GRANT SELECT ON TABLE " HISTORY                              \
    " TO %I', r);"                                                                 \
    " END IF;"                                                                     \
    " END LOOP; END $g$"
// Whether the rights granted on those objects to PUBLIC and to the roles that exist
// are exactly the ones above.
#define GRANTS_CURRENT                                                                                                \
    "WITH roles AS (SELECT rolname::text AS r FROM pg_roles WHERE rolname IN (" ROLES                                 \
    ")),"                                                                                                             \
    " want(r, o, p) AS (VALUES ('gps_reader','GPS','SELECT'),"                                                        \
    " ('gps_collector','GPS','SELECT'),('gps_collector','GPS','INSERT'),"                                             \
    " ('gps_collector','GPS_提交锁','SELECT'),('gps_collector','GPS_提交锁','INSERT'),"                         \
    " ('gps_collector','GPS_提交锁','UPDATE'),('gps_collector','GPS_提交','EXECUTE'),"                           \
    " ('gps_desk','GPS','SELECT'),('gps_desk','GPS','INSERT'),('gps_desk','GPS','UPDATE'),"                           \
    " ('gps_desk','GPS','DELETE'),('gps_desk','GPS_提交锁','SELECT'),('gps_desk','GPS_提交锁','INSERT'),"       \
    " ('gps_desk','GPS_提交锁','UPDATE'),('gps_desk','GPS_提交','EXECUTE'),('gps_desk','GPS_历史','SELECT'))," \
    " have AS (SELECT coalesce(g.rolname::text,'PUBLIC') AS r, c.relname::text AS o, a.privilege_type AS p"           \
    " FROM pg_class c CROSS JOIN LATERAL aclexplode(coalesce(c.relacl, acldefault('r', c.relowner))) a"               \
    " LEFT JOIN pg_roles g ON g.oid = a.grantee"                                                                      \
    " WHERE c.oid IN (to_regclass('" T "'),to_regclass('" LOCK_TABLE "'),to_regclass('" HISTORY                       \
    "'))"                                                                                                             \
    " AND (a.grantee = 0 OR g.rolname::text IN (SELECT r FROM roles))"                                                \
    " UNION ALL SELECT coalesce(g.rolname::text,'PUBLIC'), f.proname::text, a.privilege_type"                         \
    " FROM pg_proc f CROSS JOIN LATERAL aclexplode(coalesce(f.proacl, acldefault('f', f.proowner))) a"                \
    " LEFT JOIN pg_roles g ON g.oid = a.grantee"                                                                      \
    " WHERE f.oid IN (to_regprocedure($1),to_regprocedure($2),to_regprocedure($3),to_regprocedure($4))"               \
    " AND (a.grantee = 0 OR g.rolname::text IN (SELECT r FROM roles)))"                                               \
    " SELECT NOT EXISTS (SELECT * FROM want WHERE r IN (SELECT r FROM roles) EXCEPT SELECT * FROM have)"              \
    " AND NOT EXISTS (SELECT * FROM have EXCEPT SELECT * FROM want)"

namespace {

using Kind = CatalogueError::Kind;

void addFilter(PgParams& p, const QueryFilter& f) {
    if (f.brand) p.add(*f.brand);
    if (f.model) p.add(*f.model);
    if (f.found) p.add(foldedForFind(*f.found));
}

PgParams recordParams(const DeviceRecord& r) {
    PgParams p;
    for (const QString& v : r) p.add(v);
    return p;
}

// A record's fields from column firstColumn on; `shared` for one of many rows of a result.
DeviceRecord readRecord(const PgResult& res, int row, int firstColumn, RecordValues* shared = nullptr) {
    DeviceRecord r;
    for (int k = 0; k < kFieldCount; ++k) {
        r[k] = shared ? (*shared)[k].text(res.bytes(row, firstColumn + k)) : res.text(row, firstColumn + k);
    }
    return r;
}

std::vector<StoredRecord> readRows(const PgResult& res) {
    std::vector<StoredRecord> out;
    out.reserve(static_cast<size_t>(res.rows()));
    RecordValues shared;
    for (int i = 0; i < res.rows(); ++i)
        out.push_back(StoredRecord{res.int64(i, 0), readRecord(res, i, 1, &shared)});
    return out;
}

// The server keeps no U+0000 in a text.
bool storable(const DeviceRecord& r) {
    for (const QString& v : r) {
        if (v.contains(QChar(u'\0'))) return false;
    }
    return true;
}

void requireStorable(const DeviceRecord& r) {
    if (!storable(r)) throw CatalogueError(Kind::InvalidValue, QStringLiteral("U+0000"));
}

// The table's schema as numbered steps; table GPS_版本 holds the last one a table
// has had. A table without it (another tool's, or an earlier build's) is at 0:
// every step may meet part of its work done (IF NOT EXISTS, OR REPLACE).
#define VERSION_TABLE "\"GPS_版本\""

void grantRoles(PgConnection& conn) {
    conn.execOnce(GRANTS);
}

void addIndexes(PgConnection& conn) {
    conn.execOnce("CREATE INDEX IF NOT EXISTS \"GPS_长品牌型号\" ON " T "(" ID ") WHERE " LONG);
    // The duplicate test. Not unique: a 修改 may make two records equal.
    conn.execOnce("CREATE INDEX IF NOT EXISTS \"GPS_重复检查\" ON " T "((" RECORD_HASH "))");
}

void addOrder(PgConnection& conn) {
    conn.execOnce("CREATE COLLATION IF NOT EXISTS " ORDER_COLLATION
                  " (provider = icu, locale = '" ORDER_LOCALE "')");
    // The brand and model lists, the filters, their counts and the display order,
    // 编号 following in the index.
    conn.execOnce("CREATE INDEX IF NOT EXISTS " ORDER_INDEX " ON " T "(" B C "," M C "," ID ") WHERE " SHORT);
    // A submission's lock: a row per bucket of record hashes, all made at once.
    conn.execOnce("CREATE TABLE IF NOT EXISTS " LOCK_TABLE "(\"桶\" bigint PRIMARY KEY)");
    conn.execOnce("INSERT INTO " LOCK_TABLE " SELECT generate_series(0," BUCKETS
                  "-1) ON CONFLICT DO NOTHING");
    conn.execOnce("CREATE OR REPLACE FUNCTION " SUBMIT_SIGNATURE
                  " RETURNS boolean LANGUAGE plpgsql VOLATILE AS $f$" SUBMIT_BODY "$f$");
    // Earlier builds' index in code-point order serves no statement of this one.
    conn.execOnce("DROP INDEX IF EXISTS " CODE_POINT_INDEX);
}

void addHistory(PgConnection& conn) {
    // The functions run with the owner's rights: their search path is fixed to
    // the schema of table GPS (no login's temporary table can stand in for the
    // history), captured from this transaction's own setting.
    conn.exec(
        "SELECT set_config('search_path', quote_ident(n.nspname) || ', pg_temp', true) FROM pg_class c"
        " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = to_regclass($1)",
        PgParams().add(QStringLiteral(T)));
    conn.execOnce("CREATE TABLE IF NOT EXISTS " HISTORY
                  "(\"序号\" bigint GENERATED ALWAYS AS IDENTITY"
                  " (SEQUENCE NAME \"GPS_历史_序号_seq\") PRIMARY KEY," ID
                  " bigint NOT NULL,"
                  "\"操作\" text NOT NULL,\"时间\" timestamptz NOT NULL DEFAULT clock_timestamp(),"
                  "\"用户\" text NOT NULL DEFAULT ''," GPS_COLUMNS(HISTORY_COLUMN, ",") ")");
    // A record's versions, and the deleted records newest first.
    conn.execOnce("CREATE INDEX IF NOT EXISTS \"GPS_历史_编号\" ON " HISTORY "(" ID ")");
    conn.execOnce("CREATE INDEX IF NOT EXISTS \"GPS_历史_删除\" ON " HISTORY
                  "(\"序号\") WHERE \"操作\"='删除'");
    conn.execOnce("CREATE OR REPLACE FUNCTION " ADDED_FUNCTION
                  " RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
                  " SET search_path FROM CURRENT AS $f$" ADDED_BODY "$f$");
    conn.execOnce("CREATE OR REPLACE FUNCTION " CHANGED_FUNCTION
                  " RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
                  " SET search_path FROM CURRENT AS $f$" CHANGED_BODY "$f$");
    conn.execOnce("CREATE OR REPLACE FUNCTION " REMOVED_FUNCTION
                  " RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
                  " SET search_path FROM CURRENT AS $f$" REMOVED_BODY "$f$");
    conn.execOnce("DROP TRIGGER IF EXISTS \"GPS_历史_增加\" ON " T);
    conn.execOnce("DROP TRIGGER IF EXISTS \"GPS_历史_修改\" ON " T);
    conn.execOnce("DROP TRIGGER IF EXISTS \"GPS_历史_删除\" ON " T);
    conn.execOnce("CREATE TRIGGER \"GPS_历史_增加\" AFTER INSERT ON " T
                  " REFERENCING NEW TABLE AS gps_rows FOR EACH STATEMENT EXECUTE FUNCTION " ADDED_FUNCTION);
    conn.execOnce("CREATE TRIGGER \"GPS_历史_修改\" AFTER UPDATE ON " T
                  " REFERENCING NEW TABLE AS gps_rows FOR EACH STATEMENT EXECUTE FUNCTION " CHANGED_FUNCTION);
    conn.execOnce("CREATE TRIGGER \"GPS_历史_删除\" AFTER DELETE ON " T
                  " REFERENCING OLD TABLE AS gps_rows FOR EACH STATEMENT EXECUTE FUNCTION " REMOVED_FUNCTION);
    grantRoles(conn);
}

struct ServerSchemaStep {
    int version;
    const char* what;
    void (*apply)(PgConnection& conn);
};

constexpr std::array kServerSteps{
    ServerSchemaStep{1, "the duplicate test's and the long names' indexes", addIndexes},
    ServerSchemaStep{2, "the Chinese order's index and the one-trip submission", addOrder},
    ServerSchemaStep{3, "the history of every change and the roles' rights", addHistory},
};

consteval bool numberedInOrder() {
    for (size_t i = 0; i < kServerSteps.size(); ++i) {
        if (kServerSteps[i].version != static_cast<int>(i) + 1) return false;
    }
    return kServerSteps.back().version == kServerSchemaVersion;
}
static_assert(numberedInOrder(), "steps are numbered 1, 2, ... up to this build's version");

int schemaVersion(PgConnection& conn) {
    if (conn.exec("SELECT to_regclass($1) IS NOT NULL", PgParams().add(QStringLiteral(VERSION_TABLE)))
            .bytes(0, 0) != "t") {
        return 0;
    }
    const PgResult res = conn.exec("SELECT coalesce(max(\"版本\"), 0) FROM " VERSION_TABLE);
    return static_cast<int>(res.int64(0, 0));
}

void recordSchemaVersion(PgConnection& conn) {
    conn.execOnce("CREATE TABLE IF NOT EXISTS " VERSION_TABLE "(\"版本\" integer NOT NULL)");
    conn.execOnce("DELETE FROM " VERSION_TABLE);
    conn.exec("INSERT INTO " VERSION_TABLE " VALUES($1)", PgParams().add(int64_t{kServerSchemaVersion}));
}

// Every write: its own transaction, or a savepoint in the caller's.
using ServerWrite = WriteScope<PgConnection, PgTransaction>;

#define COUNT_WHERE(FILTER)                                                               \
    "SELECT (SELECT count(*) FROM " T " WHERE " SHORT FILTER ")+(SELECT count(*) FROM " T \
    " WHERE " LONG FILTER ")"
#define BRAND_IS " AND " B C "=$1"
#define MODEL_IS(n) " AND " M C "=$" n
// A find: brand or model contains $n, which comes lowered in ASCII only. lower()
// under collation "C" lowers A-Z byte by byte and nothing else, whatever the
// database's locale (and at a sixth of translate()'s cost), and strpos() takes the
// text as it is, so no character of it is special. So cheap a test is cheapest
// on every row: the server splits a scan of the table between its workers.
#define LOWERED(col) "lower(" col " COLLATE \"C\")"
#define CONTAINS(b, m, n) "(strpos(" LOWERED(b) ",$" n ")>0 OR strpos(" LOWERED(m) ",$" n ")>0)"
#define FOUND(n) " AND " CONTAINS(B, M, n)

// The brand and model filters of the variants without and with a find.
#define FILTER_0 ""
#define FILTER_1 BRAND_IS
#define FILTER_2 MODEL_IS("1")
#define FILTER_3 BRAND_IS MODEL_IS("2")
// The short rows of a display in order, TAKE of them: read straight from the
// index, or, for a find, their numbers first (from the index alone, past every
// row not found) and then only those rows.
#define SHORT_ROWS(SF, ORDER, TAKE) \
    "(SELECT " ALL_COLUMNS " FROM " T " WHERE " SHORT SF ORDER " LIMIT " TAKE ")"
#define SHORT_BY_NUMBER(SF, ORDER, TAKE)                                                          \
    "(SELECT " ALL_COLUMNS " FROM (SELECT " ID " FROM " T " WHERE " SHORT SF ORDER " LIMIT " TAKE \
    ") k JOIN " T " USING (" ID "))"
// Expands X(reading of the short rows, filter, a, b, c, d) for the 8 variants,
// a..d the free parameters.
#define VARIANTS(X) PLAIN_VARIANTS(X), FOUND_VARIANTS(X)
#define PLAIN_VARIANTS(X)                                                                     \
    X(SHORT_ROWS, FILTER_0, "1", "2", "3", "4"), X(SHORT_ROWS, FILTER_1, "2", "3", "4", "5"), \
        X(SHORT_ROWS, FILTER_2, "2", "3", "4", "5"), X(SHORT_ROWS, FILTER_3, "3", "4", "5", "6")
#define FOUND_VARIANTS(X)                                            \
    X(SHORT_BY_NUMBER, FOUND("1"), "2", "3", "4", "5"),              \
        X(SHORT_BY_NUMBER, FILTER_1 FOUND("2"), "3", "4", "5", "6"), \
        X(SHORT_BY_NUMBER, FILTER_2 FOUND("2"), "3", "4", "5", "6"), \
        X(SHORT_BY_NUMBER, FILTER_3 FOUND("3"), "4", "5", "6", "7")

Sql countSql(int v) {
    static constexpr std::array<Sql, kFilterVariants> sql = {
        // Unfiltered, and a find over every row: no half needs the other's condition.
        "SELECT count(*) FROM " T,
        COUNT_WHERE(FILTER_1),
        COUNT_WHERE(FILTER_2),
        COUNT_WHERE(FILTER_3),
        "SELECT count(*) FROM " T " WHERE true" FOUND("1"),
        COUNT_WHERE(FILTER_1 FOUND("2")),
        COUNT_WHERE(FILTER_2 FOUND("2")),
        COUNT_WHERE(FILTER_3 FOUND("3"))};
    return sql[v];
}

// Rows LIMIT..OFFSET of the display: each half read in order as far as needed (TAKE
// rows), then merged.
#define HALF(COND, FILTER, ORDER, TAKE) \
    "(SELECT " ALL_COLUMNS " FROM " T " WHERE " COND FILTER ORDER " LIMIT " TAKE ")"
#define PAGE(SH, F, ORDER, TAKE, LIM, OFF)                                                                  \
    "SELECT * FROM (" SH(F, ORDER, TAKE) " UNION ALL " HALF(LONG, F, ORDER, TAKE) ") u" ORDER " LIMIT " LIM \
                                                                                  " OFFSET " OFF
// Within the first rows from either end, where the grid opens and where a jump to
// the end lands, the halves take a fixed number: the server's plan then no longer
// depends on the bound LIMIT and OFFSET, so it is made once and kept instead of
// made again at every call (more than the reading costs). The halves stop
// reading as soon as the page is full. Not for a find: its rows may lie far
// apart in the order, and every row taken past the page is a walk through the
// index, which costs more than a plan made again.
#define NEAR_END_ROWS 256
#define TEXT_OF(n) #n
#define NUMBER_TEXT(n) TEXT_OF(n)
constexpr int64_t kNearEndRows = NEAR_END_ROWS;
#define ANY_TAKE(a, b) "$" a "::bigint+$" b "::bigint"

Sql fetchSql(int v, bool fromEnd, bool nearAnEnd) {
#define PAGE_UP(SH, F, a, b, c, d) PAGE(SH, F, ORDER_UP, ANY_TAKE(a, b), "$" a, "$" b)
#define PAGE_DOWN(SH, F, a, b, c, d) PAGE(SH, F, ORDER_DOWN, ANY_TAKE(a, b), "$" a, "$" b)
#define NEAR_UP(SH, F, a, b, c, d) PAGE(SH, F, ORDER_UP, NUMBER_TEXT(NEAR_END_ROWS), "$" a, "$" b)
#define NEAR_DOWN(SH, F, a, b, c, d) PAGE(SH, F, ORDER_DOWN, NUMBER_TEXT(NEAR_END_ROWS), "$" a, "$" b)
    static constexpr std::array<Sql, kFilterVariants> forward = {VARIANTS(PAGE_UP)};
    static constexpr std::array<Sql, kFilterVariants> backward = {VARIANTS(PAGE_DOWN)};
    static constexpr std::array<Sql, kFilterVariants> nearStart = {VARIANTS(NEAR_UP)};
    static constexpr std::array<Sql, kFilterVariants> nearEnd = {VARIANTS(NEAR_DOWN)};
    if (nearAnEnd) return fromEnd ? nearEnd[v] : nearStart[v];
    return fromEnd ? backward[v] : forward[v];
}

// The rows after (brand, model, 编号) = (b, m, i) in display order.
#define AFTER(b, m, i) " AND (" B C "," M C "," ID ")>(" b "," m "," i ")"
#define NEXT(SH, F, b, m, i, LIM)                                             \
    "SELECT * FROM (" SH(F AFTER(b, m, i), ORDER_UP, LIM) " UNION ALL " HALF( \
        LONG, F AFTER(b, m, i), ORDER_UP, LIM) ") u" ORDER_UP " LIMIT " LIM

Sql nextSql(int v) {
#define NEXT_VARIANT(SH, F, a, b, c, d) NEXT(SH, F, "$" a, "$" b, "$" c, "$" d)
    static constexpr std::array<Sql, kFilterVariants> sql = {VARIANTS(NEXT_VARIANT)};
    return sql[v];
}

// A display without a find that holds no row too long for the order index, read
// in chunks: the first rows, and the rows after (b, m, i), straight from the
// index, in its order, with nothing to merge and sort again.
constexpr int kShortOnlyVariants = 4;
#define ANY_LONG_ROW(F) "SELECT " ANY_LONG(F)
Sql anyLongSql(int v) {
    static constexpr std::array<Sql, kShortOnlyVariants> sql = {
        ANY_LONG_ROW(FILTER_0), ANY_LONG_ROW(FILTER_1), ANY_LONG_ROW(FILTER_2), ANY_LONG_ROW(FILTER_3)};
    return sql[v];
}
Sql firstShortSql(int v) {
#define FIRST_SHORT(SH, F, a, b, c, d) SH(F, ORDER_UP, "$" a)
    static constexpr std::array<Sql, kShortOnlyVariants> sql = {PLAIN_VARIANTS(FIRST_SHORT)};
    return sql[v];
}
Sql nextShortSql(int v) {
#define NEXT_SHORT(SH, F, a, b, c, d) SH(F AFTER("$" a, "$" b, "$" c), ORDER_UP, "$" d)
    static constexpr std::array<Sql, kShortOnlyVariants> sql = {PLAIN_VARIANTS(NEXT_SHORT)};
    return sql[v];
}

// The display's records counted by one column's value, [field][filter variant].
#define VALUE_COUNT(F, name) "SELECT " GPS_PG_QUOTED(name) ",count(*) FROM " T " WHERE true" F " GROUP BY 1"
#define VALUE_COUNTS(name, n)                \
    {VALUE_COUNT(FILTER_0, name),            \
     VALUE_COUNT(FILTER_1, name),            \
     VALUE_COUNT(FILTER_2, name),            \
     VALUE_COUNT(FILTER_3, name),            \
     VALUE_COUNT(FOUND("1"), name),          \
     VALUE_COUNT(FILTER_1 FOUND("2"), name), \
     VALUE_COUNT(FILTER_2 FOUND("2"), name), \
     VALUE_COUNT(FILTER_3 FOUND("3"), name)},

Sql valueCountSql(int field, int v) {
    static constexpr Sql sql[kFieldCount][kFilterVariants] = {GPS_COLUMNS(VALUE_COUNTS, )};
    return sql[field][v];
}

#define COLUMN_DEFINITION(name, n) GPS_PG_QUOTED(name) " text NOT NULL DEFAULT ''"

#define IMPORTED(name, n) "t." GPS_PG_QUOTED(name)
#define SAME_AS_IMPORTED(name, n) GPS_PG_QUOTED(name) "=t." GPS_PG_QUOTED(name)

}  // namespace

ServerCatalogue::ServerCatalogue(QByteArray conninfo, PgConnection conn)
    : conninfo_(std::move(conninfo)), conn_(std::move(conn)) {}

std::unique_ptr<ServerCatalogue> ServerCatalogue::connect(const QByteArray& conninfo) {
    std::unique_ptr<ServerCatalogue> db(new ServerCatalogue(conninfo, PgConnection::open(conninfo)));
    db->checkShape();
    db->rights_ = db->readRights(db->conn_);
    return db;
}

std::unique_ptr<Catalogue> ServerCatalogue::openAnother() const {
    return connect(conninfo_);
}

PgConnection& ServerCatalogue::live() {
    if (conn_.isBroken()) {
        conn_ = PgConnection::open(conninfo_);
        // The login's rights may have changed while it was away.
        rights_ = readRights(conn_);
    }
    return conn_;
}

ServerCatalogue::Rights ServerCatalogue::readRights(PgConnection& c) {
    const PgResult res = c.exec(
        "SELECT coalesce(has_table_privilege(g,'SELECT'),false),"
        " coalesce(has_table_privilege(g,'INSERT') AND has_function_privilege(to_regprocedure($2),'EXECUTE')"
        " AND has_table_privilege(to_regclass($3),'UPDATE'),false),"
        " coalesce(has_table_privilege(g,'INSERT') AND has_table_privilege(g,'UPDATE')"
        " AND has_table_privilege(g,'DELETE'),false),"
        " coalesce(has_table_privilege(to_regclass($4),'SELECT'),false)"
        " FROM (SELECT to_regclass($1) g) s",
        PgParams()
            .add(QStringLiteral(T))
            .add(QStringLiteral(SUBMIT_SIGNATURE))
            .add(QStringLiteral(LOCK_TABLE))
            .add(QStringLiteral(HISTORY)));
    Rights r;
    r.read = res.bytes(0, 0) == "t";
    r.submit = res.bytes(0, 1) == "t";
    r.edit = res.bytes(0, 2) == "t";
    r.restore = r.edit && res.bytes(0, 3) == "t";
    return r;
}

void ServerCatalogue::refreshRights() {
    rights_ = readRights(live());
}

void ServerCatalogue::checkShape() {
    // The columns of the GPS that unqualified statements reach (the search path's),
    // with whether each has a type the catalogue can use.
    const Sql columnsSql =
        "SELECT a.attname, CASE WHEN a.attname = $2 THEN a.atttypid = ANY ('{int8,int4}'::regtype[])"
        " ELSE a.atttypid = ANY ('{text,varchar}'::regtype[]) END"
        " FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid"
        " WHERE a.attrelid = to_regclass($1) AND c.relkind IN ('r','p') AND a.attnum > 0 AND NOT a.attisdropped";
    const QString table = QStringLiteral(T);
    const QString id = idColumnName();
    auto present = [&] {
        QStringList usable;
        bool any = false;
        const PgResult res = conn_.exec(columnsSql, PgParams().add(table).add(id));
        for (int i = 0; i < res.rows(); ++i) {
            any = true;
            if (res.bytes(i, 1) == "t") usable << res.text(i, 0);
        }
        return std::pair(any, usable);
    };
    auto [exists, usable] = present();
    if (!exists) {
        // An empty database: the first program to come makes the table, all in one
        // transaction. Of two at once, the second fails on the names the first made,
        // and finds the table there.
        madeOrFoundMade(
            [&] {
                // The sequence is named, not left to the server to choose: of two
                // programs making the table at once, the second would otherwise find the
                // first's name taken and make "GPS_编号_seq1".
                conn_.execOnce("CREATE TABLE " T "(" ID
                               " bigint GENERATED ALWAYS AS IDENTITY (SEQUENCE NAME \"GPS_编号_seq\")"
                               " PRIMARY KEY," GPS_COLUMNS(COLUMN_DEFINITION, ",") ")");
                // With its indexes at once, so a table is never seen without them.
                for (const ServerSchemaStep& step : kServerSteps) step.apply(conn_);
                recordSchemaVersion(conn_);
            },
            [&] { return present().first; });
        std::tie(exists, usable) = present();
    }
    QStringList missing;
    if (!usable.contains(id)) missing << id;
    missing << missingFields(usable);
    if (!missing.isEmpty()) throw notACatalogue(missing);
    // 修改 and 删除 find a record by 编号: a table where it is not a key on its own
    // (a primary key or a unique index of that column alone) is not a catalogue.
    const Sql keySql =
        "SELECT EXISTS (SELECT 1 FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid"
        " AND a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass($1) AND i.indisunique AND i.indisvalid"
        " AND i.indnkeyatts = 1 AND i.indpred IS NULL AND i.indexprs IS NULL AND a.attname = $2)";
    if (conn_.exec(keySql, PgParams().add(table).add(id)).bytes(0, 0) != "t") {
        throw notACatalogue({id});
    }
    // A table this role may not even read is no catalogue for it.
    if (conn_.exec("SELECT has_table_privilege(to_regclass($1), 'SELECT')", PgParams().add(table))
            .bytes(0, 0) != "t") {
        throw CatalogueError(Kind::ServerNoPermission, table);
    }
    // Only the owner may change the table's schema; another login works with what
    // the owner's program made (a table of an earlier build without history until
    // the owner's first start of this build).
    const bool owner =
        conn_
            .exec("SELECT pg_has_role((SELECT relowner FROM pg_class WHERE oid = to_regclass($1)), 'USAGE')",
                  PgParams().add(table))
            .bytes(0, 0) == "t";
    if (!owner) return;
    auto current = [&] { return schemaVersion(conn_) >= kServerSchemaVersion; };
    if (!current()) {
        madeOrFoundMade(
            [&] {
                // One program at a time (the lock shuts out every writer for the
                // moment of the steps), and the version read again under it: another
                // program may just have done them.
                conn_.execOnce(IMPORT_LOCK);
                const int from = schemaVersion(conn_);
                for (const ServerSchemaStep& step : kServerSteps) {
                    if (step.version > from) step.apply(conn_);
                }
                recordSchemaVersion(conn_);
            },
            current);
    }
    // The roles' rights are the administrator's to change at any time (roles made
    // later, rights changed by hand): checked at every start, not by version.
    auto grantsCurrent = [&] {
        return conn_
                   .exec(GRANTS_CURRENT, PgParams()
                                             .add(QStringLiteral(SUBMIT_SIGNATURE))
                                             .add(QStringLiteral(ADDED_FUNCTION))
                                             .add(QStringLiteral(CHANGED_FUNCTION))
                                             .add(QStringLiteral(REMOVED_FUNCTION)))
                   .bytes(0, 0) == "t";
    };
    if (!grantsCurrent()) madeOrFoundMade([&] { grantRights(); }, grantsCurrent);
}

void ServerCatalogue::grantRights() {
    grantRoles(conn_);
}

void ServerCatalogue::madeOrFoundMade(const std::function<void()>& make, const std::function<bool()>& made) {
    try {
        PgTransaction tx(conn_);
        make();
        tx.commit();
    } catch (const CatalogueError& e) {
        // Another program made them at the same time and committed first: ours is
        // undone, theirs is there.
        if (e.kind() == Kind::ConnectionLost || conn_.isBroken() || !made()) throw;
    }
}

// Skips from one name to the next over the order index instead of reading every
// row; numbered as found, so the skip-scan's own order stands without sorting the
// names again. The few rows too long for the index (LONG) are merged in by a sort,
// only when there are any.
#define SKIP_SCAN(COL, FILTER)                                               \
    "WITH RECURSIVE s(x, n) AS ("                                            \
    " (SELECT " COL C ", 1 FROM " T " WHERE " SHORT FILTER                   \
    " ORDER BY 1 LIMIT 1)"                                                   \
    " UNION ALL"                                                             \
    " SELECT (SELECT " COL C " FROM " T " WHERE " SHORT FILTER " AND " COL C \
    " > s.x ORDER BY 1 LIMIT 1),"                                            \
    " s.n + 1 FROM s WHERE s.x IS NOT NULL)"
// The short rows' names, each with whether any long row passes the filter: one
// round trip when none does (nearly always).
#define SKIP_SCAN_ONLY(COL, FILTER) \
    SKIP_SCAN(COL, FILTER) " SELECT x, " ANY_LONG(FILTER) " FROM s WHERE x IS NOT NULL ORDER BY n"
#define SKIP_SCAN_AND_LONG(COL, FILTER) \
    SKIP_SCAN(COL, FILTER)              \
    " SELECT x FROM s WHERE x IS NOT NULL UNION SELECT " COL C " FROM " T " WHERE " LONG FILTER " ORDER BY 1"

namespace {

// Names read with their long rows' mark: those names when no long row passes,
// else the names read again with the long rows' among them. No name at all
// may also mean only long rows.
QStringList namesOrWithLong(PgConnection& c, Sql shortOnly, Sql withLong, const PgParams& p) {
    PgResult res = c.exec(shortOnly, p);
    if (res.rows() == 0 || res.bytes(0, 1) == "t") res = c.exec(withLong, p);
    QStringList out;
    for (int i = 0; i < res.rows(); ++i) out << res.text(i, 0);
    return out;
}

}  // namespace

QStringList ServerCatalogue::brands() {
    return namesOrWithLong(live(), SKIP_SCAN_ONLY(B, ""), SKIP_SCAN_AND_LONG(B, ""), PgParams());
}

// A brand's models, read over the order index a batch of entries at a time, each
// batch starting after the last model of the one before: a model with thousands of
// records costs a batch, and a brand whose every record is a model of its own a
// descent per batch instead of one per model. Numbered as read; a model's copies
// in a batch come together and only the first is sent (equal under the
// deterministic collation means equal bytes).
#define MODEL_BATCH "64"
#define MODELS_IN_BATCHES \
    "WITH RECURSIVE s(a, n) AS ("                                                                         \
    " (SELECT array_agg(x), 1 FROM (SELECT " M C " AS x FROM " T " WHERE " SHORT BRAND_IS                 \
    " ORDER BY 1 LIMIT " MODEL_BATCH                                                                      \
    ") f)"                                                                                                \
    " UNION ALL"                                                                                          \
    " SELECT (SELECT array_agg(x) FROM (SELECT " M C " AS x FROM " T " WHERE " SHORT BRAND_IS " AND " M C \
    " > s.a[array_upper(s.a, 1)] ORDER BY 1 LIMIT " MODEL_BATCH                                           \
    ") f), s.n + 1"                                                                                       \
    " FROM s WHERE s.a IS NOT NULL)"                                                                      \
    " SELECT u.x, " ANY_LONG(BRAND_IS) " FROM s, unnest(s.a) WITH ORDINALITY AS u(x, k) WHERE u.x IS NOT NULL" \
    " AND (u.k = 1 OR u.x <> s.a[u.k - 1]) ORDER BY s.n, u.k"

QStringList ServerCatalogue::models(const QString& brand) {
    return namesOrWithLong(live(), MODELS_IN_BATCHES, SKIP_SCAN_AND_LONG(M, BRAND_IS), PgParams().add(brand));
}

int64_t ServerCatalogue::totalCount() {
    // Other programs write all the time: counted every time.
    return live().exec(countSql(0)).int64(0, 0);
}

int64_t ServerCatalogue::count(const QueryFilter& filter) {
    PgParams p;
    addFilter(p, filter);
    return live().exec(countSql(variantOf(filter)), p).int64(0, 0);
}

namespace {

// Rows offset..offset+limit of the display, from either end.
PgResult readPage(PgConnection& c, const QueryFilter& filter, int64_t offset, int limit, bool fromEnd) {
    PgParams p;
    addFilter(p, filter);
    p.add(int64_t{limit}).add(offset);
    const bool nearEnd = !filter.found && offset >= 0 && limit >= 0 && offset + limit <= kNearEndRows;
    return c.exec(fetchSql(variantOf(filter), fromEnd, nearEnd), p);
}

}  // namespace

std::vector<StoredRecord> ServerCatalogue::fetch(const QueryFilter& filter, int64_t offset, int limit,
                                                 bool fromEnd) {
    return readRows(readPage(live(), filter, offset, limit, fromEnd));
}

namespace {

// A statement sent and not yet received: taken and dropped on every way out, so
// the connection is free again.
struct Pending {
    PgConnection& conn;
    bool sent = false;
    ~Pending() {
        if (!sent) return;
        try {
            conn.receive();
        } catch (const CatalogueError&) {
            // The next statement meets what went wrong.
        }
    }
};

}  // namespace

void ServerCatalogue::scan(const QueryFilter& filter, int chunkRows, const Chunk& chunk) {
    PgConnection& c = live();
    const int v = variantOf(filter);
    // Most displays hold no row too long for the order index. Asked once: a long
    // row another desk writes meanwhile is missed, as is any row written behind
    // the reading, and it shows at the next display. A find keeps the merged
    // reading, whose found rows are ordered again after they are taken by number.
    bool shortOnly = false;
    PgParams filtered;
    addFilter(filtered, filter);
    if (v < kShortOnlyVariants) shortOnly = c.exec(anyLongSql(v), filtered).bytes(0, 0) == "f";
    PgResult res = shortOnly ? c.exec(firstShortSql(v), PgParams(filtered).add(int64_t{chunkRows}))
                             : readPage(c, filter, 0, chunkRows, false);
    // Each chunk's successor is asked for before the chunk is handed on, so the
    // server reads it while the caller writes.
    Pending pending{c};
    while (res.rows() > 0) {
        const bool more = res.rows() == chunkRows;
        if (more) {
            const int last = res.rows() - 1;
            PgParams p(filtered);
            p.add(res.text(last, 1)).add(res.text(last, 2)).add(res.int64(last, 0)).add(int64_t{chunkRows});
            c.send(shortOnly ? nextShortSql(v) : nextSql(v), p);
            pending.sent = true;
        }
        if (!chunk(readRows(res)) || !more) return;
        pending.sent = false;
        res = c.receive();
    }
}

std::vector<Catalogue::ValueCount> ServerCatalogue::valueCounts(const QueryFilter& filter, int field) {
    if (field < 0 || field >= kFieldCount) return {};
    PgParams p;
    addFilter(p, filter);
    const PgResult res = live().exec(valueCountSql(field, variantOf(filter)), p);
    QHash<QString, int64_t> counts;
    for (int i = 0; i < res.rows(); ++i) counts.insert(res.text(i, 0), res.int64(i, 1));
    return sortedCounts(counts);
}

bool ServerCatalogue::contains(const DeviceRecord& record) {
    // A record the server cannot hold is not held.
    if (!storable(record)) return false;
    const PgResult res =
        live().exec("SELECT 1 FROM " T " WHERE " RECORD_HASH "=" PARAM_HASH " AND " SAME_AS_PARAMS " LIMIT 1",
                    recordParams(record));
    return res.rows() > 0;
}

ServerCatalogue::Submitted ServerCatalogue::submit(const DeviceRecord& record) {
    requireStorable(record);
    // Two programs submitting this record wait for each other on its lock, and the
    // second then finds the first's row. An import shuts submissions out until it
    // is done, so neither misses the other's records.
    for (int attempt = 1;; ++attempt) {
        PgConnection& c = live();
        try {
            const PgResult res =
                c.exec("SELECT " SUBMIT_FUNCTION "(" GPS_PG_PARAM_LIST ")", recordParams(record));
            return res.bytes(0, 0) == "t" ? Submitted::Stored : Submitted::Duplicate;
        } catch (const CatalogueError& e) {
            // Undone whole by the server for a clash with another transaction (a
            // deadlock, or a serialization failure in a caller's transaction of a
            // stricter level): on its own it is simply tried again.
            if (e.kind() != Kind::Conflict || c.inTransaction() || attempt == 3) throw;
        }
    }
}

int64_t ServerCatalogue::insert(const DeviceRecord& record) {
    requireStorable(record);
    return live()
        .exec("INSERT INTO " T "(" GPS_PG_COLUMN_LIST ") VALUES(" GPS_PG_PARAM_LIST ") RETURNING " ID,
              recordParams(record))
        .int64(0, 0);
}

std::optional<StoredRecord> ServerCatalogue::record(int64_t id) {
    const PgResult res = live().exec("SELECT " ALL_COLUMNS " FROM " T " WHERE " ID "=$1", PgParams().add(id));
    if (res.rows() == 0) return std::nullopt;
    return StoredRecord{res.int64(0, 0), readRecord(res, 0, 1)};
}

#define UPDATE_ROW \
    "UPDATE " T " SET " GPS_COLUMNS(GPS_COLUMN_PG_EQUALS_PARAM, ",") " WHERE " ID "=$" GPS_AFTER_FIELDS

bool ServerCatalogue::update(int64_t id, const DeviceRecord& record) {
    requireStorable(record);
    PgParams p = recordParams(record);
    p.add(id);
    PgConnection& c = live();
    ServerWrite write(c);
    const int64_t rows = c.exec(UPDATE_ROW, p).affected();
    requireOneRecord(rows, true);
    write.commit();
    return rows == 1;
}

ServerCatalogue::Updated ServerCatalogue::update(int64_t id, const DeviceRecord& expected,
                                                 const DeviceRecord& record) {
    requireStorable(record);
    PgConnection& c = live();
    ServerWrite write(c);
    // The row stays locked from this read to the commit: a second desk's 修改 or
    // 删除 of it waits, then finds it changed.
    const PgResult now =
        c.exec("SELECT " GPS_PG_COLUMN_LIST " FROM " T " WHERE " ID "=$1 FOR UPDATE", PgParams().add(id));
    requireOneRecord(now.rows(), true);
    if (now.rows() == 0 || readRecord(now, 0, 0) != expected) return Updated::Changed;
    PgParams p = recordParams(record);
    p.add(id);
    requireOneRecord(c.exec(UPDATE_ROW, p).affected(), true);
    write.commit();
    return Updated::Written;
}

bool ServerCatalogue::remove(int64_t id) {
    PgConnection& c = live();
    ServerWrite write(c);
    const int64_t rows = c.exec("DELETE FROM " T " WHERE " ID "=$1", PgParams().add(id)).affected();
    requireOneRecord(rows, true);
    write.commit();
    return rows == 1;
}

Catalogue::Appended ServerCatalogue::appendMissing(RecordSource& source, const ImportProgress& progress) {
    Appended out;
    PgConnection& c = live();
    // One transaction: whatever fails, the source's reading or the server's
    // writing, nothing of it stays.
    ServerWrite write(c);
    // The bar in units of the source's size: sent to the server, then stored (the
    // slices, each a statement that tests and inserts, cost about twice the copy
    // a record).
    constexpr int64_t kStoreUnitsPerSize = 2;
    const int64_t size = std::max<int64_t>(source.size(), 1);
    const int64_t units = size + kStoreUnitsPerSize * size;
    progress.reportStep(ImportStep::Reading, 0, units);
    c.execOnce("CREATE TEMP TABLE gps_import(ord bigint PRIMARY KEY," GPS_COLUMNS(COLUMN_DEFINITION,
                                                                                  ",") ") ON COMMIT DROP");
    // The source in its order, in one stream.
    const int64_t n = c.copyIn("COPY gps_import(ord," GPS_PG_COLUMN_LIST ") FROM STDIN", [&](PgCopyIn& sink) {
        DeviceRecord r;
        std::array<QByteArray, kFieldCount> utf8;
        std::array<std::string_view, kFieldCount> fields;
        for (int64_t ord = 1; source.next(r); ++ord) {
            for (size_t k = 0; k < kFieldCount; ++k) {
                utf8[k] = r[k].toUtf8();
                fields[k] = std::string_view(utf8[k].constData(), static_cast<size_t>(utf8[k].size()));
            }
            sink.row(ord, fields.data(), kFieldCount);
            if (ord % 1024 == 0) {
                progress.reportStep(ImportStep::Reading, std::clamp<int64_t>(source.position(), 0, size),
                                    units);
            }
        }
    });
    out.records = n;
    if (n == 0) return out;
    // Repeats found and the lock taken have no position to tell.
    progress.reportStep(ImportStep::Comparing);
    c.execOnce("ANALYZE gps_import");
    // Repeats inside the source: the first of each stays. Grouped by a hash of the
    // rows, so a record repeated any number of times costs no more than as many
    // different ones.
    c.execOnce(
        "CREATE TEMP TABLE gps_first ON COMMIT DROP AS SELECT min(ord) AS ord FROM gps_import"
        " GROUP BY " GPS_PG_COLUMN_LIST);
    c.execOnce("ALTER TABLE gps_first ADD PRIMARY KEY (ord)");
    c.execOnce("ANALYZE gps_first");
    // From here to the commit no other writer comes between the test for what the
    // server holds and the insert.
    c.execOnce(IMPORT_LOCK);
    // Slices in source order, so the progress moves while the records go in.
    const int64_t slice = std::max<int64_t>(1000, n / 20 + 1);
    const int64_t storeUnits = kStoreUnitsPerSize * size;
    for (int64_t from = 0; from < n; from += slice) {
        progress.reportStep(ImportStep::Storing, size + storeUnits * std::min(from, n) / n, units);
        const PgResult taken = c.exec(
            "WITH pick AS MATERIALIZED ("
            " SELECT t.ord," GPS_COLUMNS(IMPORTED, ",") " FROM gps_first f JOIN gps_import t ON t.ord = f.ord"
            " WHERE f.ord > $1 AND f.ord <= $2"
            " AND NOT EXISTS (SELECT 1 FROM " T " WHERE " RECORD_HASH "=hashtextextended(" GPS_COLUMNS(
                IMPORTED, SEPARATOR) ",0) AND " GPS_COLUMNS(SAME_AS_IMPORTED, " AND ") ")),"
            " ins AS (INSERT INTO " T "(" GPS_PG_COLUMN_LIST ") SELECT " GPS_PG_COLUMN_LIST
            " FROM pick ORDER BY ord)"
            " SELECT ord FROM pick ORDER BY ord",
            PgParams().add(from).add(from + slice));
        for (int i = 0; i < taken.rows(); ++i) {
            ++out.taken;
            progress.reportTaken(taken.int64(i, 0), n);
        }
    }
    progress.reportStep(ImportStep::Saving);
    write.commit();
    return out;
}

namespace {

#define HISTORY_ROWS                                                                          \
    "SELECT \"序号\"," ID                                                                     \
    ",\"操作\",to_char(\"时间\" AT TIME ZONE 'UTC','YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')," \
    "\"用户\"," GPS_PG_COLUMN_LIST " FROM " HISTORY

std::vector<HistoryEntry> readEntries(const PgResult& res) {
    std::vector<HistoryEntry> out;
    out.reserve(static_cast<size_t>(res.rows()));
    RecordValues shared;
    for (int i = 0; i < res.rows(); ++i) {
        HistoryEntry e;
        e.sequence = res.int64(i, 0);
        e.id = res.int64(i, 1);
        e.operation = res.text(i, 2);
        e.time = res.text(i, 3);
        e.user = res.text(i, 4);
        e.fields = readRecord(res, i, 5, &shared);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

std::vector<HistoryEntry> ServerCatalogue::history(int64_t id) {
    return readEntries(
        live().exec(HISTORY_ROWS " WHERE " ID "=$1 ORDER BY \"序号\" DESC", PgParams().add(id)));
}

std::vector<HistoryEntry> ServerCatalogue::deletedRecords(int limit) {
    return readEntries(live().exec(HISTORY_ROWS " WHERE \"操作\"='删除' ORDER BY \"序号\" DESC LIMIT $1",
                                   PgParams().add(int64_t{limit})));
}

ServerCatalogue::Restored ServerCatalogue::restoreVersion(int64_t id, const DeviceRecord& version) {
    requireStorable(version);
    PgConnection& c = live();
    ServerWrite write(c);
    c.execOnce(IMPORT_LOCK);
    const PgResult now = c.exec("SELECT 1 FROM " T " WHERE " ID "=$1", PgParams().add(id));
    requireOneRecord(now.rows(), true);
    if (now.rows() == 0) return Restored::Gone;
    if (contains(version)) return Restored::Duplicate;
    c.execOnce(RESTORE_MARK);
    PgParams p = recordParams(version);
    p.add(id);
    requireOneRecord(c.exec(UPDATE_ROW, p).affected(), false);
    c.execOnce(RESTORE_UNMARK);
    write.commit();
    return Restored::Stored;
}

ServerCatalogue::Restored ServerCatalogue::restoreDeleted(const DeviceRecord& record, int64_t* id) {
    requireStorable(record);
    PgConnection& c = live();
    ServerWrite write(c);
    c.execOnce(IMPORT_LOCK);
    if (contains(record)) return Restored::Duplicate;
    c.execOnce(RESTORE_MARK);
    const int64_t stored =
        c.exec("INSERT INTO " T "(" GPS_PG_COLUMN_LIST ") VALUES(" GPS_PG_PARAM_LIST ") RETURNING " ID,
               recordParams(record))
            .int64(0, 0);
    c.execOnce(RESTORE_UNMARK);
    write.commit();
    if (id) *id = stored;
    return Restored::Stored;
}

}  // namespace gps
