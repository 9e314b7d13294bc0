/*
 * Opens a catalogue through the SQLite C API alone and reads and changes its GPS table the way a
 * separate program would. Each failing open, prepare or write throws std::runtime_error carrying
 * the engine's message. The object owns its handle, closes it on destruction and cannot be copied.
 */
#pragma once

#include "device_record.h"

#include <QByteArray>
#include <QString>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace gps::test {

// Another SQLCipher program on a catalogue file, through the engine's C API only:
// it knows the key and the cipher settings, and nothing of our code.
class OtherTool {
public:
    // Opens without SQLITE_OPEN_CREATE, so a missing file fails instead of being created.
    OtherTool(const QString& path, const QByteArray& key) {
        check(sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr));
        check(sqlite3_key_v2(db_, "main", key.constData(), static_cast<int>(key.size())));
        exec("PRAGMA cipher_page_size = 4096; PRAGMA kdf_iter = 64000;");
        // A writer's lock held by someone else is waited on for up to 5 s instead of failing at
        // once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~OtherTool() { sqlite3_close_v2(db_); }
    OtherTool(const OtherTool&) = delete;
    OtherTool& operator=(const OtherTool&) = delete;

    void exec(const char* sql) {
        // Runs one or more statements separated by semicolons. The engine's message is copied
        // before it is freed, with "?" when none was given.
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string why = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(why);
        }
    }
    void insert(const DeviceRecord& r) {
        sqlite3_stmt* st = nullptr;
        // 编号 is not listed, so the engine assigns it. The 16 placeholders take r's fields in
        // order.
        check(sqlite3_prepare_v2(db_,
                                 "INSERT INTO GPS(设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,"
                                 "系统内存,内置容量,内置卡名1,内置卡名2,外置卡名1,外置卡名2,系统版本,"
                                 "GPS端口,GPS端口速率,外置卡类型) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                                 -1, &st, nullptr));
        for (int i = 0; i < kFieldCount; ++i) {
            const QByteArray v = r[i].toUtf8();
            // SQLITE_TRANSIENT makes the engine copy each value, since `v` ends with each pass of
            // the loop.
            sqlite3_bind_text(st, i + 1, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        // The statement is finalized before the check, so a throw cannot leak it.
        if (rc != SQLITE_DONE) check(rc);
    }
    // Removes the `n` records with the highest numbers.
    void removeNewest(int n) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(
            db_, "DELETE FROM GPS WHERE 编号 IN (SELECT 编号 FROM GPS ORDER BY 编号 DESC LIMIT ?)", -1, &st,
            nullptr));
        sqlite3_bind_int(st, 1, n);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) check(rc);
    }
    int64_t count(const char* sql = "SELECT count(*) FROM GPS") {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr));
        // Returns the first column of the query's first row, and -1 when the query yields no row
        // or its step fails.
        int64_t n = -1;
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    }

private:
    void check(int rc) {
        // Only SQLITE_OK passes, so callers test for SQLITE_DONE first and hand anything else
        // here.
        if (rc != SQLITE_OK) throw std::runtime_error(db_ ? sqlite3_errmsg(db_) : "open failed");
    }
    sqlite3* db_ = nullptr;
};

}  // namespace gps::test
