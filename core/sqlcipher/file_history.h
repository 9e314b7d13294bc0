#pragma once

#include "catalogue.h"
#include "sql_connection.h"

#include <QString>
#include <vector>

namespace gps {

// The file's record of every change to table GPS: table GPS_历史, kept by
// triggers in the file itself, so any SQLCipher tool's writes are recorded too.
// Our programs say who writes (and whether a write is a 恢复) through the
// one-row table GPS_写入者, set and cleared inside their own write transaction;
// another writer finds it empty and is recorded with an empty 用户.

// The schema step that brought the history (see file_schema.h).
constexpr int kHistorySchemaVersion = 2;

// Creates the history table, the writer table and the triggers, inside the
// caller's write transaction: schema step 2. Records already stored get no
// history rows.
void createHistory(Connection& conn);
// Whether the file has reached the history's schema step.
bool hasHistory(Connection& conn);

// Our programs' write, inside the caller's write transaction: the triggers record
// `user` and, with `restore`, 恢复 instead of 增加 or 修改. Cleared before the commit.
void markWriter(Connection& conn, const QString& user, bool restore = false);
void clearWriter(Connection& conn);

// The name the operating system knows the user by, for 用户.
QString osLoginName();

// Versions of record `id`, newest first; and deleted records (their 删除 rows),
// newest first, at most `limit`. Empty when the file has no history yet.
std::vector<HistoryEntry> fileHistory(Connection& conn, int64_t id);
std::vector<HistoryEntry> fileDeleted(Connection& conn, int limit);

}  // namespace gps
