#include "file_schema.h"

#include "file_history.h"

#include <array>

namespace gps {

#define B GPS_BRAND_COLUMN
#define M GPS_MODEL_COLUMN
#define ID GPS_ID_COLUMN
#define COLUMN_DEFINITION(name, n) name " TEXT NOT NULL DEFAULT ''"

namespace {

void addIndexes(Connection& c) {
    // Serves the brand and model filters, their counts and their ordering (编号
    // follows in the index); narrow, so counting reads few pages.
    c.exec("CREATE INDEX IF NOT EXISTS GPS_品牌型号 ON " GPS_TABLE "(" B ", " M ")");
    // The duplicate test: brand, model and the length of the other 14 fields leave
    // one or two candidates of a brand and model's hundreds, while the index stays
    // narrow, so an import's inserts touch few pages. Not unique: a modify may make
    // two records equal.
    c.exec("CREATE INDEX IF NOT EXISTS GPS_重复检查 ON " GPS_TABLE "(" B ", " M ", " GPS_REST_LENGTH ")");
}

void dropKeptTotal(Connection& c) {
    // Our first builds kept the record count in gps_total and trusted it. It is no
    // longer moved by the writes, so it goes: a build that still reads it then
    // counts instead of showing a stale figure.
    c.exec("DROP TABLE IF EXISTS gps_total");
}

#define STEP(n, what, apply)                        \
    FileSchemaStep {                                \
        n, what, apply, "PRAGMA user_version = " #n \
    }

constexpr std::array kSteps{
    STEP(1, "the order and duplicate-test indexes", addIndexes),
    STEP(2, "the history of every change", createHistory),
    STEP(3, "no kept total", dropKeptTotal),
};

consteval bool numberedInOrder() {
    for (size_t i = 0; i < kSteps.size(); ++i) {
        if (kSteps[i].version != static_cast<int>(i) + 1) return false;
    }
    return kSteps.back().version == kFileSchemaVersion;
}
static_assert(numberedInOrder(), "steps are numbered 1, 2, ... up to this build's version");
static_assert(kSteps[kHistorySchemaVersion - 1].apply == createHistory,
              "the history's step is where it says");

}  // namespace

std::span<const FileSchemaStep> fileSchemaSteps() {
    return kSteps;
}

int fileSchemaVersion(Connection& c) {
    Statement st = c.prepare("PRAGMA user_version");
    return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

void upgradeFileSchema(Connection& c) {
    const int from = fileSchemaVersion(c);
    if (from >= kFileSchemaVersion) return;
    for (const FileSchemaStep& step : kSteps) {
        if (step.version <= from) continue;
        step.apply(c);
        c.exec(step.record);
    }
}

void createSchema(Connection& c) {
    Transaction tx(c);
    c.exec("CREATE TABLE " GPS_TABLE "(" ID
           " INTEGER PRIMARY KEY AUTOINCREMENT," GPS_COLUMNS(COLUMN_DEFINITION, ",") ")");
    upgradeFileSchema(c);
    tx.commit();
}

}  // namespace gps
