/*
 * Wraps the SQLCipher engine's C interface for the rest of the program. Connection owns a database
 * handle: it opens and keys the file, runs statements once, or prepares them into Statement
 * objects that bind 1-based parameters, step through rows and read 0-based columns. Value keeps
 * one column value as the engine stored it, so it can be compared or bound again unchanged.
 * Transaction begins on construction and rolls back on destruction unless committed. Every failing
 * engine call ends in fail(), which throws a CatalogueError whose kind comes from the result code.
 */
#include "sql_connection.h"

#include "device_record.h"

// The one place that reaches the engine; only here is it built with its codec.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace gps {

namespace {

// Masking with 0xff drops the extended part that open() switches on. For example,
// SQLITE_IOERR_READ (266) masks to 10, SQLITE_IOERR, and reads as Io. Any code not listed becomes
// Engine.
CatalogueError::Kind kindOf(int code) {
    using K = CatalogueError::Kind;
    switch (code & 0xff) {
        case SQLITE_FULL:
            return K::DiskFull;
        case SQLITE_IOERR:
            return K::Io;
        case SQLITE_READONLY:
            return K::ReadOnly;
        case SQLITE_CANTOPEN:
            return K::CannotOpen;
        case SQLITE_PERM:
            return K::NoPermission;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return K::Busy;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return K::Corrupt;
        default:
            return K::Engine;
    }
}

// Always throws, so callers such as step() need no return after it.
[[noreturn]] void fail(int code, const QString& engineText) {
    throw CatalogueError(kindOf(code), engineText);
}

}  // namespace

Connection::~Connection() {
    close();
}

// The source is left with a null handle, so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

// Closes its own handle before taking the other's. A self-move is skipped so the handle is not
// closed under itself.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

// Setting the handle to null makes a second close, or the destructor after close(), do nothing.
void Connection::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Connection Connection::open(const QString& path, Mode mode, const QByteArray& key) {
    // SQLITE_OPEN_URI lets the path be a file: URI. SQLITE_OPEN_NOMUTEX leaves the connection
    // unserialized, so one thread at a time must use it.
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Mode::ReadWrite:
            flags |= SQLITE_OPEN_READWRITE;
            break;
        case Mode::ReadWriteCreate:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            break;
        case Mode::ReadOnly:
            flags |= SQLITE_OPEN_READONLY;
            break;
    }
    sqlite3* db = nullptr;
    const QByteArray utf8 = path.toUtf8();
    int rc = sqlite3_open_v2(utf8.constData(), &db, flags, nullptr);
    // The handle is wrapped before rc is checked, because sqlite3_open_v2 can return a handle even
    // on failure; the wrapper closes it when fail() throws.
    Connection conn(db);
    if (rc != SQLITE_OK) {
        // The engine gives no handle only when it could not allocate one.
        const QString why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        fail(rc, why);
    }
    sqlite3_extended_result_codes(db, 1);
    // With no key the file is opened without keying. A wrong key is not noticed here, only when
    // the first statement reads the file.
    if (!key.isEmpty()) {
        rc = sqlite3_key_v2(db, "main", key.constData(), static_cast<int>(key.size()));
        if (rc != SQLITE_OK) conn.raise(rc);
    }
    return conn;
}

void Connection::raise(int code) const {
    // Without a handle there is no connection message, so the generic text for the code is used.
    fail(code, db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(code)));
}

void Connection::exec(Sql sql) {
    char* err = nullptr;
    // sqlite3_exec runs every statement in the text in turn. The engine allocates its error
    // message, and it is freed before the throw.
    const int rc = sqlite3_exec(db_, sql.text(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString why = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(err);
        fail(rc, why);
    }
}

Statement Connection::prepare(Sql sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length -1 reads the text up to its NUL. Only the first statement is compiled.
    const int rc = sqlite3_prepare_v2(db_, sql.text(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) raise(rc);
    return Statement(db_, stmt);
}

int64_t Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}
int Connection::changes() const {
    return sqlite3_changes(db_);
}
int64_t Connection::totalChanges() const {
    return sqlite3_total_changes(db_);
}
void Connection::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(db_, milliseconds);
}
bool Connection::inTransaction() const {
    // The engine leaves autocommit only while a BEGIN is active. A closed connection counts as not
    // in a transaction.
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

static void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) fail(rc, QString::fromUtf8(sqlite3_errmsg(db)));
}

Statement& Statement::bind(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes the engine copy the bytes; `utf8` is a local that is gone when bind
    // returns.
    check(db_,
          sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

// asBlob chooses the storage class. Text bytes are bound as given, with no UTF-8 check.
Statement& Statement::bind(int index, const QByteArray& value, bool asBlob) {
    if (asBlob) {
        check(db_, sqlite3_bind_blob(stmt_, index, value.constData(), static_cast<int>(value.size()),
                                     SQLITE_TRANSIENT));
    } else {
        check(db_, sqlite3_bind_text(stmt_, index, value.constData(), static_cast<int>(value.size()),
                                     SQLITE_TRANSIENT));
    }
    return *this;
}

Statement& Statement::bind(int index, int64_t value) {
    check(db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

namespace {
sqlite3_value* engineValue(void* v) {
    return static_cast<sqlite3_value*>(v);
}
void* copyOf(void* v) {
    return v ? sqlite3_value_dup(engineValue(v)) : nullptr;
}
}  // namespace

// sqlite3_value_free accepts null, which is what an empty Value holds.
Value::~Value() {
    sqlite3_value_free(engineValue(v_));
}
Value::Value(const Value& other) : v_(copyOf(other.v_)) {}
Value& Value::operator=(const Value& other) {
    if (this != &other) {
        sqlite3_value_free(engineValue(v_));
        v_ = copyOf(other.v_);
    }
    return *this;
}
Value::Value(Value&& other) noexcept : v_(std::exchange(other.v_, nullptr)) {}
Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        sqlite3_value_free(engineValue(v_));
        v_ = std::exchange(other.v_, nullptr);
    }
    return *this;
}

// Types must match first, so integer 5 and text "5" differ even where a column's affinity would
// compare them equal. Doubles are compared bit for bit, so 0.0 and -0.0 differ.
bool Value::sameAs(const Value& other) const {
    sqlite3_value* a = engineValue(v_);
    sqlite3_value* b = engineValue(other.v_);
    const int ta = a ? sqlite3_value_type(a) : SQLITE_NULL;
    const int tb = b ? sqlite3_value_type(b) : SQLITE_NULL;
    if (ta != tb) return false;
    switch (ta) {
        case SQLITE_NULL:
            return true;
        case SQLITE_INTEGER:
            return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        case SQLITE_FLOAT: {
            const double x = sqlite3_value_double(a);
            const double y = sqlite3_value_double(b);
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: {
            // Text as its stored UTF-8, a blob as its bytes.
            const void* pa =
                ta == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
            // The byte count is read after the text or blob pointer, as the engine requires. The
            // na == 0 guard covers an empty blob, whose pointer may be null.
            const int na = sqlite3_value_bytes(a);
            const void* pb =
                ta == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
            const int nb = sqlite3_value_bytes(b);
            return na == nb && (na == 0 || std::memcmp(pa, pb, static_cast<size_t>(na)) == 0);
        }
    }
}

Value Statement::value(int column) const {
    Value out;
    // A column's value is only valid until the next step or reset; the duplicate outlives both.
    out.v_ = sqlite3_value_dup(sqlite3_column_value(stmt_, column));
    return out;
}

Statement& Statement::bind(int index, const Value& value) {
    // An empty Value, such as a default-constructed one, binds NULL.
    if (value.v_) {
        check(db_, sqlite3_bind_value(stmt_, index, engineValue(value.v_)));
    } else {
        check(db_, sqlite3_bind_null(stmt_, index));
    }
    return *this;
}

Statement& Statement::bindNull(int index) {
    check(db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Keep the engine's message before reset() clears it.
    const QString why = QString::fromUtf8(sqlite3_errmsg(db_));
    // The reset puts a failed statement back at its start, so it can be stepped again or
    // finalized.
    sqlite3_reset(stmt_);
    fail(rc, why);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // Bindings are cleared as well, so a reused statement starts with every parameter NULL rather
    // than with the last call's values.
    sqlite3_clear_bindings(stmt_);
}

QString Statement::text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return QString();
    // The length is taken from the engine, so text holding a NUL byte is kept whole.
    return textFromUtf8(p, sqlite3_column_bytes(stmt_, column));
}

int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}
bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
bool Statement::isText(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_TEXT;
}
std::string_view Statement::utf8(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return {};
    return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}
int Statement::columnCount() const {
    return sqlite3_column_count(stmt_);
}

Transaction::Transaction(Connection& conn, bool immediate) : conn_(conn) {
    // BEGIN IMMEDIATE takes the write lock at once, so a busy lock fails here and not part-way
    // through the writes. A plain BEGIN defers locking until first access.
    if (immediate) {
        conn_.exec("BEGIN IMMEDIATE");
    } else {
        conn_.exec("BEGIN");
    }
}

Transaction::~Transaction() {
    // Rolls back only when not committed and the engine still holds a transaction, since some
    // errors end it on their own. A failed rollback is swallowed because a destructor must not
    // throw.
    if (open_ && conn_.inTransaction()) {
        try {
            conn_.exec("ROLLBACK");
        } catch (const CatalogueError&) {
        }
    }
}

void Transaction::commit() {
    try {
        conn_.exec("COMMIT");
        open_ = false;
    } catch (const CatalogueError&) {
        // A commit that failed (disk full) leaves the transaction open: undo it.
        if (conn_.inTransaction()) {
            try {
                conn_.exec("ROLLBACK");
            } catch (const CatalogueError&) {
            }
        }
        // open_ is cleared on both paths so the destructor does not roll back a second time. The
        // commit's own error is then rethrown.
        open_ = false;
        throw;
    }
}

}  // namespace gps
