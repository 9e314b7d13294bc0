/*
 * Serves the result grid's rows by position from one catalogue query, reading them a page of
 * kPageRows at a time into an LRU cache of at most kMaxPages pages. setQuery resets the model with
 * the exact count and any pages read ahead; data and recordId go through row and page, which read
 * a missing page on demand unless reads are paused. A page refused while paused sets leftOut_, and
 * unpausing emits dataChanged so the views ask again. records gathers spans for copying or export
 * without disturbing the cache.
 */
#include "query_result_model.h"

#include <algorithm>
#include <memory>

namespace gps::query {

QueryResultModel::QueryResultModel(QObject* parent) : QAbstractTableModel(parent) {}

void QueryResultModel::setQuery(Catalogue* catalogue, const QueryFilter& filter, int64_t rowCount,
                                std::vector<std::pair<int64_t, Page>> pages) {
    beginResetModel();
    catalogue_ = catalogue;
    filter_ = filter;
    rows_ = rowCount;
    pages_.clear();
    // Pages read ahead count as read, so rowsRead covers every row fetched for this query.
    rowsRead_ = 0;
    for (auto& [index, rows] : pages) {
        rowsRead_ += static_cast<int64_t>(rows.size());
        pages_.insert(index, new Page(std::move(rows)));
    }
    endResetModel();
}

void QueryResultModel::setReadsPaused(bool paused) {
    readsPaused_ = paused;
    if (paused || !leftOut_) return;
    leftOut_ = false;
    // The views ask again for what they were refused.
    if (rows_ > 0) Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(rows_) - 1, kFieldCount));
}

void QueryResultModel::clear() {
    // With no catalogue, page() returns null for every page, so all cells are empty and isQueried
    // is false.
    setQuery(nullptr, QueryFilter{}, 0);
}

int QueryResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_);
}

int QueryResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kFieldCount + 1;
}

QVariant QueryResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return QString();  // the blank fixed column
    if (section == 0) return idColumnName();
    if (section >= 1 && section <= kFieldCount) return fieldNames()[section - 1];
    return {};
}

QVariant QueryResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const StoredRecord* r = row(index.row());
    if (!r) return {};
    if (index.column() == 0) return QString::number(r->id);
    return r->fields[index.column() - 1];
}

int64_t QueryResultModel::recordId(int rowIndex) const {
    const StoredRecord* r = row(rowIndex);
    return r ? r->id : 0;
}

const StoredRecord* QueryResultModel::row(int rowIndex) const {
    if (rowIndex < 0 || rowIndex >= rows_) return nullptr;
    // Row 300 lies on page 300 / 128 = 2, at position 300 % 128 = 44; a short or unreadable page
    // gives null.
    const auto* p = page(rowIndex / kPageRows);
    const size_t at = static_cast<size_t>(rowIndex % kPageRows);
    if (!p || at >= p->size()) return nullptr;
    return &(*p)[at];
}

QueryResultModel::Page QueryResultModel::readPage(Catalogue& catalogue, const QueryFilter& filter,
                                                  int64_t rowCount, int64_t index) {
    const int64_t first = index * kPageRows;
    const int64_t end = std::min<int64_t>(first + kPageRows, rowCount);
    // A page wholly past the end reads nothing.
    if (end <= first) return {};
    // Read from whichever end is nearer, so the last rows cost no more than the
    // first.
    if (first > rowCount - end) {
        Page rows = catalogue.fetch(filter, rowCount - end, static_cast<int>(end - first), true);
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
    return catalogue.fetch(filter, first, static_cast<int>(end - first));
}

std::unique_ptr<QueryResultModel::Page> QueryResultModel::readPage(int64_t index) const {
    auto rows = std::make_unique<Page>(readPage(*catalogue_, filter_, rows_, index));
    rowsRead_ += static_cast<int64_t>(rows->size());
    return rows;
}

const QueryResultModel::Page* QueryResultModel::page(int64_t index) const {
    // A cached page is returned without touching the catalogue, whether paused or not.
    if (const Page* cached = pages_.object(index)) return cached;
    if (!catalogue_) return nullptr;
    if (readsPaused_) {
        leftOut_ = true;
        return nullptr;
    }
    std::unique_ptr<Page> rows;
    try {
        // A failed read is not cached, so the page is tried again the next time it is asked for.
        rows = readPage(index);
    } catch (const CatalogueError&) {
        // A paint cannot report; the command that meets the damage does.
        return nullptr;
    }
    const Page* kept = rows.get();
    // The new page costs 1, within kMaxPages, so it stays cached and `kept` remains valid; the
    // least recently used page may be evicted instead.
    pages_.insert(index, rows.release());
    return kept;
}

std::vector<StoredRecord> QueryResultModel::records(const std::vector<Span>& spans) const {
    std::vector<StoredRecord> out;
    if (!catalogue_) return out;
    std::unique_ptr<Page> uncached;
    int64_t uncachedIndex = -1;
    for (const auto& [first, last] : spans) {
        // Negative starts are clamped to row 0 and rows past the result's end are skipped.
        for (int64_t r = std::max(first, 0); r <= last && r < rows_; ++r) {
            const int64_t index = r / kPageRows;
            const Page* p = pages_.object(index);
            if (!p) {
                // Only the last uncached page is kept and never inserted into pages_, so rows the
                // grid shows are not evicted; with ascending spans each such page is read once per
                // run of its rows.
                if (index != uncachedIndex) {
                    uncached = readPage(index);
                    uncachedIndex = index;
                }
                p = uncached.get();
            }
            const size_t at = static_cast<size_t>(r % kPageRows);
            if (at < p->size()) out.push_back((*p)[at]);
        }
    }
    return out;
}

}  // namespace gps::query
