#pragma once

#include "catalogue_error.h"
#include "sql_text.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace gps {

// A write of a catalogue, on either backend: its own transaction, or, inside one
// the caller holds, a savepoint in it, so that a write undone takes back only
// itself and the caller's commit or rollback decides the rest. `Connection` tells
// inTransaction() and runs a statement once with execOnce(); `Transaction` is its
// transaction, rolled back unless committed.
template <typename Connection, typename Transaction>
class WriteScope {
public:
    explicit WriteScope(Connection& c) : conn_(c) {
        if (c.inTransaction()) {
            c.execOnce("SAVEPOINT gps_write");
            joined_ = true;
        } else {
            own_.emplace(c);
        }
    }
    ~WriteScope() {
        // A transaction the engine or the server ended already (a full disk, a
        // lost connection) has nothing left to take back.
        if (!joined_ || done_ || !conn_.inTransaction()) return;
        try {
            conn_.execOnce("ROLLBACK TO gps_write");
            conn_.execOnce("RELEASE gps_write");
        } catch (const CatalogueError&) {
        }
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    void commit() {
        done_ = true;
        if (own_) {
            own_->commit();
        } else {
            conn_.execOnce("RELEASE gps_write");
        }
    }

private:
    Connection& conn_;
    bool joined_ = false;
    bool done_ = false;
    std::optional<Transaction> own_;
};

// A write by 编号 reaches one record, or none where that is fine (deleted
// meanwhile). Any other count means 编号 is no longer the table's key (another
// tool rebuilt it): thrown before the scope commits, so the write is undone.
inline void requireOneRecord(int64_t changed, bool noneIsFine) {
    if (changed == 1 || (changed == 0 && noneIsFine)) return;
    throw CatalogueError(CatalogueError::Kind::NotOneRecord, QString::number(changed));
}

}  // namespace gps
