#pragma once

#include "catalogue_error.h"
#include "sql_text.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace gps {

class Statement;

// A column's value kept as stored (text, number, bytes or NULL), to be bound again
// exactly: a value another tool stored as a number or as bytes still finds its row.
class Value {
public:
    Value() = default;
    ~Value();
    Value(const Value& other);
    Value& operator=(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    // The same kind and the same bytes (or number): a value as stored, told apart
    // from one that only compares equal under a collation or affinity.
    bool sameAs(const Value& other) const;

private:
    friend class Statement;
    void* v_ = nullptr;  // the engine's value; its type stays out of this header
};

// One SQLCipher connection. Move-only; closes on destruction.
class Connection {
public:
    enum class Mode { ReadWrite, ReadWriteCreate, ReadOnly };

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens and keys the file; throws CatalogueError. Nothing is read or written yet.
    static Connection open(const QString& path, Mode mode, const QByteArray& key);

    bool isOpen() const { return db_ != nullptr; }
    void close();

    void exec(Sql sql);
    // exec() under the name both backends' connections give a statement run once.
    void execOnce(Sql sql) { exec(sql); }
    Statement prepare(Sql sql);
    int64_t lastInsertRowId() const;
    int changes() const;
    // Rows changed by this connection since it opened.
    int64_t totalChanges() const;
    bool inTransaction() const;
    // How long a statement waits for another program's lock before failing busy.
    void setBusyTimeout(int milliseconds);

    [[noreturn]] void raise(int code) const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// A prepared statement with 1-based parameter binding and 0-based columns.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& value);
    Statement& bind(int index, const QByteArray& blobOrText, bool asBlob = false);
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, const Value& value);
    Statement& bindNull(int index);

    // True while a row is available.
    bool step();
    void reset();
    void execute() {
        step();
        reset();
    }

    QString text(int column) const;  // NULL reads as ""
    int64_t int64(int column) const;
    Value value(int column) const;
    bool isNull(int column) const;
    bool isText(int column) const;
    // The column's UTF-8 bytes without a copy; valid until the next step or reset.
    std::string_view utf8(int column) const;
    int columnCount() const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed; a failed commit is rolled back too, so a file is
// never left with half of a change.
class Transaction {
public:
    explicit Transaction(Connection& conn, bool immediate = true);
    ~Transaction();
    void commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Connection& conn_;
    bool open_ = true;
};

}  // namespace gps
