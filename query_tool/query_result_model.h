#pragma once

#include "catalogue.h"

#include <QAbstractTableModel>
#include <QCache>
#include <memory>
#include <utility>
#include <vector>

namespace gps::query {

// The result grid's model: column 0 is the hidden 编号, columns 1..16 the device
// fields. It knows the exact row count and reads rows by position a page at a
// time into a bounded cache, so a million-row result shows at once and never
// holds every row.
class QueryResultModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kPageRows = 128;
    static constexpr int kMaxPages = 64;

    explicit QueryResultModel(QObject* parent = nullptr);

    using Page = std::vector<StoredRecord>;
    // Page `index` of `filter`'s `rowCount` rows, as the model reads it; for reading
    // pages ahead on another thread. Throws CatalogueError.
    static Page readPage(Catalogue& catalogue, const QueryFilter& filter, int64_t rowCount, int64_t index);

    // Shows the rows of `filter`, of which there are `rowCount`; `pages` (by page
    // number) were read ahead.
    void setQuery(Catalogue* catalogue, const QueryFilter& filter, int64_t rowCount,
                  std::vector<std::pair<int64_t, Page>> pages = {});
    void clear();
    // While paused, only rows read before are shown: nothing is read from the
    // catalogue, so a paint never waits for another connection's lock nor uses the
    // catalogue while another thread does. Rows left out meanwhile are shown after.
    void setReadsPaused(bool paused);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // 编号 of a row, 0 when the row cannot be read.
    int64_t recordId(int row) const;

    // The display shown: its filter, and whether rows come from a catalogue at all.
    const QueryFilter& filter() const { return filter_; }
    bool isQueried() const { return catalogue_ != nullptr; }

    // Rows first..last of each span (inclusive, ascending, not overlapping) in
    // order, as the grid shows them: pages read before are used as they are, the
    // others read without displacing them. Rows past the end of the result are
    // left out. Throws CatalogueError when a page cannot be read.
    using Span = std::pair<int, int>;
    std::vector<StoredRecord> records(const std::vector<Span>& spans) const;

    // Rows read from the catalogue since the last setQuery/clear (for benchmarks).
    int64_t rowsRead() const { return rowsRead_; }
    size_t cachedPages() const { return static_cast<size_t>(pages_.size()); }

private:
    const StoredRecord* row(int row) const;
    const Page* page(int64_t index) const;
    // Reads a page from the catalogue; throws CatalogueError.
    std::unique_ptr<Page> readPage(int64_t index) const;

    Catalogue* catalogue_ = nullptr;
    QueryFilter filter_;
    int64_t rows_ = 0;
    // Pages by number, each costing 1: the least recently used goes first.
    mutable QCache<int64_t, Page> pages_{kMaxPages};
    mutable int64_t rowsRead_ = 0;
    bool readsPaused_ = false;
    mutable bool leftOut_ = false;  // a row was asked for while paused
};

}  // namespace gps::query
