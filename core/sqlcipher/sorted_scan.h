#pragma once

#include "catalogue.h"
#include "chinese_order.h"
#include "sql_connection.h"

#include <vector>

namespace gps {

// One brand-and-model group of a display, by its values as stored, with its row
// count; a display is its groups in display order, each group's rows by 编号. A
// group without a model is a whole brand, its models in Chinese order: it must
// fit in one run (sortedRunRows()).
struct GroupKeys {
    const Value* brand = nullptr;
    const Value* model = nullptr;
    int64_t rows = 0;
};

// The most rows a whole brand may have to be handed to scanSorted() as one group.
int64_t sortedRunRows();

// Whether a display of `displayRows` out of `tableRows` reads faster by sorting
// (one pass in table order, pages read once) than group by group over the index
// (a page read for nearly every row).
bool worthSorting(int64_t displayRows, int64_t tableRows);

// Whether the display made of `groups` comes in order over the index already: one
// brand-and-model group alone (a device's variants), whose rows the index hands in
// 编号 order, the table's own. Sorting it would only copy it through a file.
bool inIndexOrder(const std::vector<GroupKeys>& groups);

// Hands on every row of the display made of `groups` in display order, in chunks
// of at most `chunkRows`, as Catalogue::scan does. The table is read once in 编号
// order in short statements, no lock held between them, the rows going by group
// into runs in unnamed temporary files; each run is then sorted on its own and
// handed on. Memory stays at a run's size whatever the display's. While reading,
// an empty chunk now and then lets the caller stop.
//
// A row counts for a group when its brand and model match the group's values as
// the engine's IS compares them, as the group-by-group reading does. Rows of
// groups that are not in `groups` (written since the groups were counted) are left
// out.
//
// Done: every row handed on, or the caller stopped. NotPossibleHere: no temporary
// file could be made or written (the temporary folder unusable or full), and no
// row was handed on; the caller reads the display another way. A failure of the
// catalogue, or of reading back what was written, throws CatalogueError.
enum class SortedScan { Done, NotPossibleHere };
SortedScan scanSorted(Connection& conn, const std::vector<GroupKeys>& groups, int chunkRows,
                      const Catalogue::Chunk& chunk, const ChineseOrder& order);

}  // namespace gps
