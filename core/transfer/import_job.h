#pragma once

#include "catalogue.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QThread;

namespace gps {

// One import of a collected file into a master, run on a thread of its own with
// its own connections, so the window that started it keeps painting and never
// waits for it. Progress arrives as queued signals, once per percentage step.
class ImportJob : public QObject {
    Q_OBJECT

public:
    // `master` must outlive the job; the job opens its own connection to it.
    ImportJob(const Catalogue& master, QString sourcePath, QByteArray key, QObject* parent = nullptr);
    // Waits for a running import: it is never cut off half-way.
    ~ImportJob() override;

    void start();
    bool isRunning() const;
    // Valid once finished() has been emitted.
    const ImportOutcome& outcome() const { return outcome_; }

Q_SIGNALS:
    // Where the whole import stands, in every step: `percent` of its work, or -1
    // while it does work whose position cannot be told (opening the files and
    // waiting for the master's lock, saving). Sent when the figure changes.
    void progressed(int percent);
    void finished();

private:
    void run();

    const Catalogue& master_;
    QString sourcePath_;
    QByteArray key_;
    ImportOutcome outcome_;
    std::unique_ptr<QThread> thread_;
};

}  // namespace gps
