/*
 * Keeps a version history of table GPS inside the file itself: triggers on insert, update and
 * delete copy the row into GPS_历史 with an operation, a UTC time and a user. A writer marks its
 * writes by putting one row in GPS_写入者 (markWriter) before writing GPS and emptying it after
 * (clearWriter), and the triggers read user and 操作 from that row. Writes by any other tool find
 * the table empty and are logged with an empty user and the default operation. fileHistory and
 * fileDeleted read entries back newest first.
 */
#include "file_history.h"

#include "columns.h"
#include "file_schema.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace gps {

#define HISTORY "GPS_历史"
#define WRITER "GPS_写入者"
#define ID GPS_ID_COLUMN
// No declared type: a value keeps the kind it was stored with in GPS (text, a
// number or bytes another tool wrote), as a restore reads it back.
#define UNTYPED(name, n) name
#define NEW_VALUE(name, n) "NEW." name
#define OLD_VALUE(name, n) "OLD." name
// ISO 8601 UTC with milliseconds, so times sort correctly as text.
#define NOW "strftime('%Y-%m-%dT%H:%M:%fZ','now')"
// What our programs marked; nothing for any other writer.
#define WRITER_USER "ifnull((SELECT 用户 FROM " WRITER " LIMIT 1),'')"
// markWriter stores NULL unless restoring, so ordinary writes fall back to 增加 or 修改, and a restore
// is logged as 恢复.
#define WRITER_OPERATION(otherwise) \
    "ifnull((SELECT 操作 FROM " WRITER " WHERE 操作 IS NOT NULL LIMIT 1),'" otherwise "')"
// ROW is NEW or OLD and VALUE prefixes every device column the same way, so each trigger logs one
// whole version.
#define RECORD_VERSION(OPERATION, ROW, VALUE)                                                             \
    "INSERT INTO " HISTORY "(" ID ",操作,时间,用户," GPS_COLUMN_LIST ") VALUES(" ROW "." ID "," OPERATION \
    "," NOW "," WRITER_USER "," GPS_COLUMNS(VALUE, ",") ");"

void createHistory(Connection& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS " HISTORY "(序号 INTEGER PRIMARY KEY AUTOINCREMENT," ID
        " INTEGER,"
        "操作 TEXT NOT NULL,时间 TEXT NOT NULL,用户 TEXT NOT NULL DEFAULT ''," GPS_COLUMNS(UNTYPED, ",") ")");
    // A record's versions, and the deleted records newest first.
    c.exec("CREATE INDEX IF NOT EXISTS GPS_历史_编号 ON " HISTORY "(" ID ")");
    // A partial index holding only deletions lets fileDeleted's newest-first LIMIT read deleted
    // rows without scanning other versions.
    c.exec("CREATE INDEX IF NOT EXISTS GPS_历史_删除 ON " HISTORY "(序号) WHERE 操作 = '删除'");
    c.exec("CREATE TABLE IF NOT EXISTS " WRITER "(用户 TEXT NOT NULL DEFAULT '',操作 TEXT)");
    c.exec("CREATE TRIGGER IF NOT EXISTS GPS_历史_增加 AFTER INSERT ON " GPS_TABLE
           " BEGIN " RECORD_VERSION(WRITER_OPERATION("增加"), "NEW", NEW_VALUE) " END");
    c.exec("CREATE TRIGGER IF NOT EXISTS GPS_历史_修改 AFTER UPDATE ON " GPS_TABLE
           " BEGIN " RECORD_VERSION(WRITER_OPERATION("修改"), "NEW", NEW_VALUE) " END");
    // A delete logs the OLD values, so the entry keeps the record's last version for restoring.
    c.exec("CREATE TRIGGER IF NOT EXISTS GPS_历史_删除 AFTER DELETE ON " GPS_TABLE
           " BEGIN " RECORD_VERSION("'删除'", "OLD", OLD_VALUE) " END");
}

bool hasHistory(Connection& c) {
    // Decided by the schema version, not by whether the table exists.
    return fileSchemaVersion(c) >= kHistorySchemaVersion;
}

void markWriter(Connection& c, const QString& user, bool restore) {
    // Emptied first so the table holds at most one row, the one the triggers' LIMIT 1 reads.
    c.exec("DELETE FROM " WRITER);
    Statement st = c.prepare("INSERT INTO " WRITER "(用户,操作) VALUES(?1,?2)");
    st.bind(1, user);
    if (restore) {
        st.bind(2, QStringLiteral("恢复"));
    } else {
        st.bindNull(2);
    }
    st.execute();
}

void clearWriter(Connection& c) {
    c.exec("DELETE FROM " WRITER);
}

QString osLoginName() {
#ifdef Q_OS_UNIX
    // The account the program runs as, whatever the environment claims.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    // Used when the account has no passwd entry.
    return qEnvironmentVariable("USER");
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

namespace {

#define HISTORY_ROWS "SELECT 序号," ID ",操作,时间,用户," GPS_COLUMN_LIST " FROM " HISTORY

bool historyTable(Connection& c) {
    Statement st = c.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '" HISTORY "'");
    return st.step();
}

std::vector<HistoryEntry> readEntries(Statement& st) {
    std::vector<HistoryEntry> out;
    while (st.step()) {
        HistoryEntry e;
        e.sequence = st.int64(0);
        e.id = st.int64(1);
        e.operation = st.text(2);
        e.time = st.text(3);
        e.user = st.text(4);
        for (int k = 0; k < kFieldCount; ++k) e.fields[static_cast<size_t>(k)] = st.text(5 + k);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

std::vector<HistoryEntry> fileHistory(Connection& c, int64_t id) {
    // A file without the table, such as one from an earlier build, has no history and yields an
    // empty list.
    if (!historyTable(c)) return {};
    Statement st = c.prepare(HISTORY_ROWS " WHERE " ID " = ?1 ORDER BY 序号 DESC");
    st.bind(1, id);
    return readEntries(st);
}

std::vector<HistoryEntry> fileDeleted(Connection& c, int limit) {
    if (!historyTable(c)) return {};
    Statement st = c.prepare(HISTORY_ROWS " WHERE 操作 = '删除' ORDER BY 序号 DESC LIMIT ?1");
    st.bind(1, int64_t{limit});
    return readEntries(st);
}

}  // namespace gps
