#pragma once

#include "catalogue.h"
#include "table_export.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace gps {

// How an export ended; its count is the rows written. A failure's error tells the
// display's reading from the file's writing: the latter's carry place().file.
enum class ExportStatus {
    Exported,   // the file is in place; count says how many rows
    Empty,      // the display holds no rows: no file was written
    Cancelled,  // no file was written, a file at the target is unchanged
    Failed,     // error says why; likewise nothing written
};
using ExportOutcome = Outcome<ExportStatus>;

// One export of a display to a CSV or xlsx file, run on a thread of its own with
// its own connection, so the window that started it keeps painting. The display
// is read in short chunks in the grid's order, each on its own, so no lock is held
// for long and memory stays flat; the rows go through TableExport, so the target
// changes only when everything was written.
class ExportJob : public QObject {
    Q_OBJECT

public:
    // Rows read at a time.
    static constexpr int kChunkRows = 1000;

    // `source` must outlive the job; the job opens its own connection to it.
    // `expectedRows` is the display's row count as last seen, for the progress.
    ExportJob(const Catalogue& source, QueryFilter filter, int64_t expectedRows, ExportFormat format,
              QString targetPath, std::vector<ExportColumn> columns, QObject* parent = nullptr);
    // Cancels a running export and waits for it to stop.
    ~ExportJob() override;

    void start();
    bool isRunning() const;
    // From any thread. Stops the export within a chunk unless the file is already
    // being completed (see finishing()).
    void cancel();
    // Valid once finished() has been emitted.
    const ExportOutcome& outcome() const { return outcome_; }

Q_SIGNALS:
    // The share of the expected rows written so far, whenever the figure moves.
    void progressed(int percent);
    // Every row is written; the file is being completed and put in place, which
    // can no longer be cancelled.
    void finishing();
    void finished();

private:
    void run();
    ExportOutcome exportRows(Catalogue& source);

    const Catalogue& source_;
    QueryFilter filter_;
    int64_t expectedRows_;
    ExportFormat format_;
    QString targetPath_;
    std::vector<ExportColumn> columns_;
    std::atomic<bool> cancelled_{false};
    ExportOutcome outcome_;
    std::unique_ptr<QThread> thread_;
};

}  // namespace gps
