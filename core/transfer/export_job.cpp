#include "export_job.h"

#include <QThread>
#include <algorithm>

namespace gps {

ExportJob::ExportJob(const Catalogue& source, QueryFilter filter, int64_t expectedRows, ExportFormat format,
                     QString targetPath, std::vector<ExportColumn> columns, QObject* parent)
    : QObject(parent),
      source_(source),
      filter_(std::move(filter)),
      expectedRows_(expectedRows),
      format_(format),
      targetPath_(std::move(targetPath)),
      columns_(std::move(columns)) {}

ExportJob::~ExportJob() {
    if (!thread_) return;
    cancel();
    thread_->wait();
}

void ExportJob::start() {
    thread_.reset(QThread::create([this] { run(); }));
    // Delivered on this object's thread once run() has returned, so the outcome
    // is complete when finished() is seen.
    connect(thread_.get(), &QThread::finished, this, &ExportJob::finished);
    thread_->start();
}

bool ExportJob::isRunning() const {
    return thread_ && thread_->isRunning();
}

void ExportJob::cancel() {
    cancelled_.store(true, std::memory_order_relaxed);
}

void ExportJob::run() {
    try {
        // Reads only where the catalogue is and its key, which never change.
        std::unique_ptr<Catalogue> source = source_.openAnother();
        outcome_ = exportRows(*source);
    } catch (const CatalogueError& e) {
        outcome_ = ExportOutcome::failed(e);
    }
}

ExportOutcome ExportJob::exportRows(Catalogue& source) {
    ExportOutcome out;
    // Made with the first rows, so an empty display leaves no file. Dropped
    // unfinished on every way out, which removes what was written.
    std::unique_ptr<TableExport> file;
    // The file's failure stops the reading, and is thrown once it has stopped.
    std::optional<CatalogueError> writeError;
    int lastPercent = -1;
    source.scan(filter_, kChunkRows, [&](const std::vector<StoredRecord>& rows) {
        if (cancelled_.load(std::memory_order_relaxed)) return false;
        if (rows.empty()) return true;  // the reading is still preparing
        try {
            if (!file) file = std::make_unique<TableExport>(format_, targetPath_, columns_);
            file->addRows(rows);
        } catch (const CatalogueError& e) {
            writeError = e;
            return false;
        }
        if (expectedRows_ > 0) {
            // The display may have grown since it was counted: 99 until the end.
            const int percent =
                static_cast<int>(std::min<int64_t>(99, file->rowsWritten() * 100 / expectedRows_));
            if (percent != lastPercent) {
                lastPercent = percent;
                Q_EMIT progressed(percent);
            }
        }
        return true;
    });
    if (cancelled_.load(std::memory_order_relaxed)) {
        out.status = ExportStatus::Cancelled;
        return out;
    }
    if (writeError) throw *writeError;
    if (!file) {
        out.status = ExportStatus::Empty;
        return out;
    }
    Q_EMIT finishing();
    file->finish();
    out.status = ExportStatus::Exported;
    out.count = file->rowsWritten();
    return out;
}

}  // namespace gps
