/*
 * Plain, backend-neutral forms of Catalogue's members: scan pages through fetch, valueCounts
 * tallies over scan, and the checked update builds on record and update, all of which a backend
 * supplies. sortedCounts orders the tallies, missingFields and notACatalogue turn absent columns
 * into an error, and the history members answer as a catalogue that keeps none.
 */
#include "catalogue.h"

#include "chinese_order.h"

#include <QHash>
#include <algorithm>

namespace gps {

void Catalogue::scan(const QueryFilter& filter, int chunkRows, const Chunk& chunk) {
    for (int64_t offset = 0;; offset += chunkRows) {
        const std::vector<StoredRecord> rows = fetch(filter, offset, chunkRows);
        // With chunkRows 1000 and 2500 rows, offsets 0, 1000 and 2000 are read and the 500-row
        // chunk ends the scan; with exactly 2000 rows the third read comes back empty.
        if (rows.empty() || !chunk(rows) || static_cast<int>(rows.size()) < chunkRows) return;
    }
}

std::vector<Catalogue::ValueCount> Catalogue::valueCounts(const QueryFilter& filter, int field) {
    QHash<QString, int64_t> counts;
    scan(filter, 1000, [&](const std::vector<StoredRecord>& rows) {
        for (const StoredRecord& r : rows) ++counts[r.fields[field]];
        return true;
    });
    return sortedCounts(counts);
}

Catalogue::Updated Catalogue::update(int64_t id, const DeviceRecord& expected, const DeviceRecord& record) {
    const std::optional<StoredRecord> now = this->record(id);
    // A row that is gone, or no longer holds expected, is Changed and left unwritten; so is one
    // deleted between this read and the write.
    if (!now || now->fields != expected) return Updated::Changed;
    return update(id, record) ? Updated::Written : Updated::Changed;
}

std::vector<Catalogue::ValueCount> Catalogue::sortedCounts(const QHash<QString, int64_t>& counts) {
    const ChineseOrder order;
    const QStringList values = order.sorted(counts.keys());
    std::vector<ValueCount> out;
    out.reserve(static_cast<size_t>(values.size()));
    for (const QString& v : values) out.push_back({v, counts.value(v)});
    // Stable, so equal counts keep their Chinese order: a:2, b:2, c:5 gives c, a, b.
    std::stable_sort(out.begin(), out.end(),
                     [](const ValueCount& a, const ValueCount& b) { return a.count > b.count; });
    return out;
}

QStringList missingFields(const QStringList& present) {
    QStringList missing;
    for (const QString& name : fieldNames()) {
        if (!present.contains(name)) missing << name;
    }
    return missing;
}

CatalogueError notACatalogue(const QStringList& missing) {
    // True when every device field is missing, as for a table with only 编号; the detail is then
    // empty.
    const bool noField = std::all_of(fieldNames().begin(), fieldNames().end(),
                                     [&](const QString& name) { return missing.contains(name); });
    return CatalogueError(CatalogueError::Kind::NotACatalogue,
                          noField ? QString() : missing.join(QLatin1Char(',')));
}

bool Catalogue::keptIn(const QString&) const {
    return false;
}

std::vector<HistoryEntry> Catalogue::history(int64_t) {
    return {};
}

std::vector<HistoryEntry> Catalogue::deletedRecords(int) {
    return {};
}

Catalogue::Restored Catalogue::restoreVersion(int64_t, const DeviceRecord&) {
    throw CatalogueError(CatalogueError::Kind::Engine, QStringLiteral("no history kept"));
}

Catalogue::Restored Catalogue::restoreDeleted(const DeviceRecord&, int64_t*) {
    throw CatalogueError(CatalogueError::Kind::Engine, QStringLiteral("no history kept"));
}

}  // namespace gps
