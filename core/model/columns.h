#pragma once

// The one list of table GPS's columns. Statement texts are assembled from it by the
// preprocessor, so they stay string literals (see Sql) and no column name is
// spelled twice; the record's field names are split from GPS_COLUMN_LIST.
//
// GPS_COLUMNS(F, SEP) expands to F(name, number) for the 16 device columns in table
// order with SEP between them; number is the column's 1-based position as a string
// literal, for parameter numbers. GPS_OTHER_COLUMNS holds the 14 after brand and
// model.
#define GPS_TABLE "GPS"
#define GPS_ID_COLUMN "编号"
#define GPS_BRAND_COLUMN "设备品牌"
#define GPS_MODEL_COLUMN "设备型号"

// A table, a few columns a line as it reads best; kept out of the formatter.
// clang-format off
#define GPS_OTHER_COLUMNS(F, SEP)                                                           \
    F("设备类型", "3") SEP F("设备方案", "4") SEP F("屏幕尺寸", "5") SEP F("分辨率", "6") SEP \
    F("系统内存", "7") SEP F("内置容量", "8") SEP F("内置卡名1", "9") SEP                     \
    F("内置卡名2", "10") SEP F("外置卡名1", "11") SEP F("外置卡名2", "12") SEP                \
    F("系统版本", "13") SEP F("GPS端口", "14") SEP F("GPS端口速率", "15") SEP                 \
    F("外置卡类型", "16")
// clang-format on

#define GPS_COLUMNS(F, SEP) \
    F(GPS_BRAND_COLUMN, "1") SEP F(GPS_MODEL_COLUMN, "2") SEP GPS_OTHER_COLUMNS(F, SEP)

// Pieces for GPS_COLUMNS.
#define GPS_COLUMN_NAME(name, n) name
#define GPS_COLUMN_EQUALS_PARAM(name, n) name "=?" n
#define GPS_COLUMN_PARAM(name, n) "?" n

// The first parameter number after the 16 fields' ("?" GPS_AFTER_FIELDS, "$" GPS_AFTER_FIELDS);
// checked against the list and kFieldCount when the code is built.
#define GPS_AFTER_FIELDS "17"
// And the one after it.
#define GPS_TWO_AFTER_FIELDS "18"

// "设备品牌,设备型号,…,外置卡类型"
#define GPS_COLUMN_LIST GPS_COLUMNS(GPS_COLUMN_NAME, ",")
// "?1,?2,…,?16"
#define GPS_PARAM_LIST GPS_COLUMNS(GPS_COLUMN_PARAM, ",")

// The same names in PostgreSQL statements: quoted, since the server folds unquoted
// names to lower case, and parameters numbered $n.
#define GPS_PG_QUOTED(name) "\"" name "\""
#define GPS_COLUMN_PG_NAME(name, n) GPS_PG_QUOTED(name)
#define GPS_COLUMN_PG_PARAM(name, n) "$" n
#define GPS_COLUMN_PG_EQUALS_PARAM(name, n) GPS_PG_QUOTED(name) "=$" n

// "\"设备品牌\",…" and "$1,…,$16"
#define GPS_PG_COLUMN_LIST GPS_COLUMNS(GPS_COLUMN_PG_NAME, ",")
#define GPS_PG_PARAM_LIST GPS_COLUMNS(GPS_COLUMN_PG_PARAM, ",")
