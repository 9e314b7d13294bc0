#include "import_job.h"

#include "record_import.h"

#include <QThread>
#include <algorithm>

namespace gps {

ImportJob::ImportJob(const Catalogue& master, QString sourcePath, QByteArray key, QObject* parent)
    : QObject(parent), master_(master), sourcePath_(std::move(sourcePath)), key_(std::move(key)) {}

ImportJob::~ImportJob() {
    if (thread_) thread_->wait();
}

void ImportJob::start() {
    thread_.reset(QThread::create([this] { run(); }));
    // Delivered on this object's thread once run() has returned, so the outcome
    // is complete when finished() is seen.
    connect(thread_.get(), &QThread::finished, this, &ImportJob::finished);
    thread_->start();
}

bool ImportJob::isRunning() const {
    return thread_ && thread_->isRunning();
}

void ImportJob::run() {
    std::unique_ptr<Catalogue> master;
    try {
        // Reads only where the catalogue is and its key, which never change.
        master = master_.openAnother();
    } catch (const CatalogueError& e) {
        outcome_ = ImportOutcome::failed(e);
        return;
    }
    int lastPercent = -2;
    ImportProgress progress;
    progress.step = [&](ImportStep, int64_t done, int64_t total) {
        const int percent = total > 0 ? static_cast<int>(std::min(done, total) * 100 / total) : -1;
        if (percent == lastPercent) return;
        lastPercent = percent;
        Q_EMIT progressed(percent);
    };
    outcome_ = importFile(*master, sourcePath_, key_, progress);
}

}  // namespace gps
