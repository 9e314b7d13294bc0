/*
 * Pages through the filtered display by position, handing each chunk on until one comes back empty
 * or short, or is refused.
 */
#include "catalogue.h"

namespace gps {

void Catalogue::scan(const QueryFilter& filter, int chunkRows, const Chunk& chunk) {
    for (int64_t offset = 0;; offset += chunkRows) {
        const std::vector<StoredRecord> rows = fetch(filter, offset, chunkRows);
        if (rows.empty() || !chunk(rows) || static_cast<int>(rows.size()) < chunkRows) return;
    }
}

}  // namespace gps
