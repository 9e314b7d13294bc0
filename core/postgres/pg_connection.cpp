#include "pg_connection.h"

#include "device_record.h"

// The one place that reaches the PostgreSQL client library.
#include <libpq-fe.h>

#include <cstring>
#include <utility>

namespace gps {

namespace {

using Kind = CatalogueError::Kind;

// The server's error class and code (SQLSTATE) as the windows' kind of failure.
Kind kindOf(const char* state) {
    if (!state || std::strlen(state) != 5) return Kind::Engine;
    const std::string_view s(state, 5);
    if (s == "55P03") return Kind::ServerBusy;                // another desk's lock held past lock_timeout
    if (s == "57014") return Kind::ServerTimeout;             // statement_timeout, or cancelled
    if (s == "40001" || s == "40P01") return Kind::Conflict;  // serialization failure, deadlock
    if (s.substr(0, 2) == "08" || s == "57P01" || s == "57P02" || s == "57P03") {
        return Kind::ConnectionLost;
    }
    if (s == "53100") return Kind::DiskFull;
    if (s == "58030") return Kind::Io;
    if (s == "42501") return Kind::ServerNoPermission;
    if (s == "25006") return Kind::ReadOnly;
    if (s == "22021") return Kind::InvalidValue;  // e.g. a U+0000 in a text
    return Kind::Engine;
}

// Every password the connection may have used: the one in the connection string
// and the environment's.
QByteArray passwordIn(const QByteArray& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.constData(), &error);
    PQfreemem(error);
    QByteArray out;
    if (!options) return out;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val) out = o->val;
    }
    PQconninfoFree(options);
    return out;
}

QString withoutSecrets(QString text, const QByteArray& secret) {
    for (const QByteArray& s : {secret, qgetenv("PGPASSWORD")}) {
        if (!s.isEmpty()) text.replace(QString::fromUtf8(s), QStringLiteral("***"));
    }
    return text.trimmed();
}

}  // namespace

PgParams& PgParams::add(const QString& text) {
    return addUtf8(text.toUtf8());
}

PgParams& PgParams::addUtf8(QByteArray utf8) {
    values_.push_back(std::move(utf8));
    nulls_.push_back(false);
    return *this;
}

PgParams& PgParams::add(int64_t number) {
    return addUtf8(QByteArray::number(static_cast<qlonglong>(number)));
}

PgParams& PgParams::addNull() {
    values_.emplace_back();
    nulls_.push_back(true);
    return *this;
}

void PgResult::Free::operator()(pg_result* r) const {
    PQclear(r);
}

int PgResult::rows() const {
    return res_ ? PQntuples(res_.get()) : 0;
}

bool PgResult::isNull(int row, int column) const {
    return PQgetisnull(res_.get(), row, column) != 0;
}

std::string_view PgResult::bytes(int row, int column) const {
    return std::string_view(PQgetvalue(res_.get(), row, column),
                            static_cast<size_t>(PQgetlength(res_.get(), row, column)));
}

QString PgResult::text(int row, int column) const {
    const std::string_view v = bytes(row, column);
    return textFromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

int64_t PgResult::int64(int row, int column) const {
    return std::strtoll(PQgetvalue(res_.get(), row, column), nullptr, 10);
}

int64_t PgResult::affected() const {
    const char* n = res_ ? PQcmdTuples(res_.get()) : nullptr;
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

PgConnection::~PgConnection() {
    if (conn_) PQfinish(conn_);
}

PgConnection::PgConnection(PgConnection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      broken_(std::exchange(other.broken_, false)),
      prepared_(std::move(other.prepared_)),
      secret_(std::move(other.secret_)) {}

PgConnection& PgConnection::operator=(PgConnection&& other) noexcept {
    if (this != &other) {
        if (conn_) PQfinish(conn_);
        conn_ = std::exchange(other.conn_, nullptr);
        broken_ = std::exchange(other.broken_, false);
        prepared_ = std::move(other.prepared_);
        secret_ = std::move(other.secret_);
    }
    return *this;
}

PgConnection PgConnection::open(const QByteArray& conninfo) {
    // The user's string follows the defaults and so overrides them; a dead address
    // gives up after 10 s instead of hanging the window. Texts travel as UTF-8
    // whatever the string says.
    const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", "client_encoding",
                              nullptr};
    const char* values[] = {"10", "gpsdata", conninfo.constData(), "UTF8", nullptr};
    PgConnection c(PQconnectdbParams(keywords, values, 1));
    c.secret_ = passwordIn(conninfo);
    if (!c.conn_) throw CatalogueError(Kind::ServerUnreachable, QStringLiteral("out of memory"));
    if (PQstatus(c.conn_) != CONNECTION_OK) {
        throw CatalogueError(Kind::ServerUnreachable,
                             withoutSecrets(QString::fromUtf8(PQerrorMessage(c.conn_)), c.secret_));
    }
    // The server's notices (a warning as it shuts down) are no business of the
    // windows; by default libpq would print them.
    PQsetNoticeProcessor(
        c.conn_, [](void*, const char*) {}, nullptr);
    // A statement waits for another program's lock as long as one on the file does.
    c.execOnce("SET lock_timeout = 5000");
    // The duplicate rule rests on each statement seeing what committed before it
    // started: READ COMMITTED, whatever the server, the database or the login sets.
    c.execOnce("SET default_transaction_isolation = 'read committed'");
    // Statements here are short or read an index in order: compiling them costs
    // more than it saves.
    c.execOnce("SET jit = off");
    return c;
}

bool PgConnection::isBroken() const {
    return !conn_ || broken_ || PQstatus(conn_) != CONNECTION_OK;
}

bool PgConnection::inTransaction() const {
    if (!conn_) return false;
    const PGTransactionStatusType s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

void PgConnection::fail(pg_result* res) const {
    QString why;
    const char* state = nullptr;
    if (res) {
        state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        why = QString::fromUtf8(PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY));
        if (why.isEmpty()) why = QString::fromUtf8(PQresultErrorMessage(res));
    }
    if (why.isEmpty() && conn_) why = QString::fromUtf8(PQerrorMessage(conn_));
    Kind kind = kindOf(state);
    // An error the server did not send (no SQLSTATE) is the client library's own:
    // the connection broke off, though libpq may still call it open. However the
    // server put it, a connection that is gone is that; the next command opens
    // another.
    if (!state) broken_ = true;
    if (isBroken()) kind = Kind::ConnectionLost;
    why = withoutSecrets(why, secret_);
    PQclear(res);
    throw CatalogueError(kind, why);
}

PgResult PgConnection::checked(pg_result* res) {
    const ExecStatusType s = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_COPY_IN) fail(res);
    PgResult out;
    out.res_.reset(res);
    return out;
}

const std::string& PgConnection::preparedName(Sql sql, int params) {
    if (!conn_) throw CatalogueError(Kind::ConnectionLost, QString());
    auto it = prepared_.find(sql.text());
    if (it == prepared_.end()) {
        const std::string name = "s" + std::to_string(prepared_.size() + 1);
        checked(PQprepare(conn_, name.c_str(), sql.text(), params, nullptr));
        it = prepared_.emplace(sql.text(), name).first;
    }
    return it->second;
}

PgConnection::Bound PgConnection::bind(const PgParams& params) {
    Bound out{std::vector<const char*>(params.values_.size()), std::vector<int>(params.values_.size())};
    for (size_t i = 0; i < out.values.size(); ++i) {
        out.values[i] = params.nulls_[i] ? nullptr : params.values_[i].constData();
        out.lengths[i] = static_cast<int>(params.values_[i].size());
    }
    return out;
}

PgResult PgConnection::exec(Sql sql, const PgParams& params) {
    const std::string& name = preparedName(sql, params.size());
    const Bound bound = bind(params);
    return checked(PQexecPrepared(conn_, name.c_str(), params.size(), bound.values.data(),
                                  bound.lengths.data(), nullptr, 0));
}

void PgConnection::send(Sql sql, const PgParams& params) {
    const std::string& name = preparedName(sql, params.size());
    const Bound bound = bind(params);
    if (!PQsendQueryPrepared(conn_, name.c_str(), params.size(), bound.values.data(), bound.lengths.data(),
                             nullptr, 0)) {
        fail(nullptr);
    }
}

PgResult PgConnection::receive() {
    if (!conn_) throw CatalogueError(Kind::ConnectionLost, QString());
    pg_result* res = PQgetResult(conn_);
    // Up to the end of the statement's results, so the connection is free again.
    while (pg_result* more = PQgetResult(conn_)) PQclear(more);
    return checked(res);
}

void PgConnection::execOnce(Sql sql) {
    if (!conn_) throw CatalogueError(Kind::ConnectionLost, QString());
    checked(PQexecParams(conn_, sql.text(), 0, nullptr, nullptr, nullptr, nullptr, 0));
}

PgCopyIn PgConnection::beginCopy(Sql sql) {
    if (!conn_) throw CatalogueError(Kind::ConnectionLost, QString());
    checked(PQexecParams(conn_, sql.text(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    return PgCopyIn(conn_);
}

void PgConnection::abortCopy(PgCopyIn&) {
    // The server ends the COPY with an error; the transaction around it is undone.
    if (PQputCopyEnd(conn_, "abandoned by the client") == 1) {
        while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    }
}

int64_t PgConnection::endCopy(PgCopyIn& sink) {
    sink.flush();
    if (PQputCopyEnd(conn_, nullptr) != 1) fail(nullptr);
    PgResult last;
    while (PGresult* r = PQgetResult(conn_)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
            fail(r);
        }
        last.res_.reset(r);
    }
    return last.affected();
}

void PgCopyIn::row(int64_t number, const std::string_view* fields, int count) {
    buffer_ += std::to_string(number);
    for (int k = 0; k < count; ++k) {
        buffer_ += '\t';
        for (const char c : fields[k]) {
            switch (c) {
                case '\\':
                    buffer_ += "\\\\";
                    break;
                case '\t':
                    buffer_ += "\\t";
                    break;
                case '\n':
                    buffer_ += "\\n";
                    break;
                case '\r':
                    buffer_ += "\\r";
                    break;
                case '\0':
                    throw CatalogueError(Kind::InvalidValue, QStringLiteral("U+0000"));
                default:
                    buffer_ += c;
            }
        }
    }
    buffer_ += '\n';
    if (buffer_.size() >= (1u << 18)) flush();
}

void PgCopyIn::flush() {
    if (buffer_.empty()) return;
    if (PQputCopyData(conn_, buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
        throw CatalogueError(Kind::ConnectionLost, QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
    }
    buffer_.clear();
}

PgTransaction::PgTransaction(PgConnection& conn) : conn_(conn) {
    conn_.exec("BEGIN ISOLATION LEVEL READ COMMITTED");
}

PgTransaction::~PgTransaction() {
    if (open_ && conn_.inTransaction() && !conn_.isBroken()) {
        try {
            conn_.exec("ROLLBACK");
        } catch (const CatalogueError&) {
        }
    }
}

void PgTransaction::commit() {
    open_ = false;
    // A failing COMMIT leaves nothing behind: the server has undone the transaction.
    conn_.exec("COMMIT");
}

}  // namespace gps
