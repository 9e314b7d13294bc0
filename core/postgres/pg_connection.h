#pragma once

#include "catalogue_error.h"
#include "sql_text.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace gps {

// The values of one statement's $1, $2, … in order: texts, numbers or NULL. They
// travel apart from the statement text, never pasted into it.
class PgParams {
public:
    PgParams& add(const QString& text);
    PgParams& addUtf8(QByteArray utf8);
    PgParams& add(int64_t number);
    PgParams& addNull();
    int size() const { return static_cast<int>(values_.size()); }

private:
    friend class PgConnection;
    std::vector<QByteArray> values_;
    std::vector<bool> nulls_;
};

// One statement's rows, all received; values in the server's text form.
class PgResult {
public:
    int rows() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    // The value's bytes without a copy; valid while the result lives.
    std::string_view bytes(int row, int column) const;
    int64_t int64(int row, int column) const;
    // Rows an INSERT, UPDATE or DELETE touched.
    int64_t affected() const;

private:
    friend class PgConnection;
    struct Free {
        void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Free> res_;
};

// Receives the rows of a COPY … FROM STDIN in the COPY text format, buffered into
// large sends.
class PgCopyIn {
public:
    // One row of text fields: tab-separated, escaped as COPY reads them. A text
    // the server cannot store (one holding U+0000) throws InvalidValue.
    void row(int64_t number, const std::string_view* fields, int count);

private:
    friend class PgConnection;
    explicit PgCopyIn(pg_conn* conn) : conn_(conn) {}
    void flush();
    pg_conn* conn_;
    std::string buffer_;
};

// One connection to a PostgreSQL server, the only code that reaches libpq. Move-only;
// closes on destruction. Every failure is thrown as CatalogueError.
class PgConnection {
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(PgConnection&& other) noexcept;
    PgConnection& operator=(PgConnection&& other) noexcept;
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects with a libpq connection string: key=value pairs, a postgresql:// URI
    // or service=…; passwords come the libpq way (~/.pgpass, PGPASSWORD, the service
    // file). A server that cannot be reached or refuses the login throws
    // ServerUnreachable, with libpq's reason stripped of any password.
    static PgConnection open(const QByteArray& conninfo);

    bool isOpen() const { return conn_ != nullptr; }
    // The connection has gone (server restarted, network cut): open another.
    bool isBroken() const;
    bool inTransaction() const;

    // Runs a statement with its values bound, prepared on this connection at its
    // first use and reused afterwards.
    PgResult exec(Sql sql, const PgParams& params = {});
    // Sends a statement as exec() runs it, without waiting for its result, which
    // receive() takes; nothing else may run on the connection in between. The
    // caller works while the server does.
    void send(Sql sql, const PgParams& params);
    PgResult receive();
    // Runs a statement once, unprepared: schema changes and session settings.
    void execOnce(Sql sql);
    // Runs a COPY … FROM STDIN statement, `feed` writing its rows.
    template <typename Feed>
    int64_t copyIn(Sql sql, Feed&& feed) {
        PgCopyIn sink = beginCopy(sql);
        try {
            feed(sink);
        } catch (...) {
            abortCopy(sink);
            throw;
        }
        return endCopy(sink);
    }

private:
    explicit PgConnection(pg_conn* conn) : conn_(conn) {}
    PgResult checked(pg_result* res);
    const std::string& preparedName(Sql sql, int params);
    struct Bound {
        std::vector<const char*> values;
        std::vector<int> lengths;
    };
    static Bound bind(const PgParams& params);
    [[noreturn]] void fail(pg_result* res) const;
    PgCopyIn beginCopy(Sql sql);
    void abortCopy(PgCopyIn& sink);
    int64_t endCopy(PgCopyIn& sink);

    pg_conn* conn_ = nullptr;
    mutable bool broken_ = false;                            // a failure showed the connection gone
    std::unordered_map<const char*, std::string> prepared_;  // statement text → name
    QByteArray secret_;  // the password in the connection string, kept out of messages
};

// A transaction on a server connection: rolled back unless committed.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& conn);
    ~PgTransaction();
    void commit();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;

private:
    PgConnection& conn_;
    bool open_ = true;
};

}  // namespace gps
