#pragma once

#include "sql_connection.h"

#include "columns.h"

#include <span>

namespace gps {

// The length of fields 3..16 joined, as index GPS_重复检查 holds it. A statement
// must use this very expression for the planner to take the index.
#define GPS_REST_LENGTH "length(" GPS_OTHER_COLUMNS(GPS_COLUMN_NAME, "||") ")"

// The file's schema as a list of steps. PRAGMA user_version is the last step a
// file has had: 0 for a table GPS made by any other tool, 1 for the files of our
// first builds (the table and its indexes, and the kept total gps_total), 2 once
// the history was added. A file is brought up at the first write of this build,
// inside that write's transaction, so opening and reading never write and a file
// that can only be read keeps working at its own step.
struct FileSchemaStep {
    int version;       // user_version once the step is done
    const char* what;  // for diagnostics and the tests' names
    void (*apply)(Connection& conn);
    Sql record;  // sets user_version to `version` (a pragma takes no bound value)
};

// Every step, in order; each may run on a file that already has part of it (IF
// NOT EXISTS), as a file another tool changed might.
std::span<const FileSchemaStep> fileSchemaSteps();

// The step this build brings every file it writes to.
inline constexpr int kFileSchemaVersion = 3;

int fileSchemaVersion(Connection& conn);

// Runs the steps the file lacks and records the last one, inside the caller's
// write transaction. A file of a later build (a higher user_version) is left as
// it is.
void upgradeFileSchema(Connection& conn);

// A new catalogue: table GPS and every step, in one transaction.
void createSchema(Connection& conn);

}  // namespace gps
