/*
 * Runs an import of a collected file into a master catalogue and sums up the result as an
 * ImportOutcome. sourceWorthOpening checks the path before anything is opened. importFile then
 * asks whether the source is the master itself, opens the source with the key, and hands its
 * records to appendMissing. A CatalogueError from any of these steps becomes a status in the
 * outcome rather than escaping.
 */
#include "record_import.h"

#include "collected_source.h"

#include <QFileInfo>

namespace gps {

bool sourceWorthOpening(const QString& sourcePath, ImportOutcome& out) {
    const QFileInfo info(sourcePath);
    if (sourcePath.isEmpty() || !info.exists() || !info.isFile()) {
        out.status = ImportOutcome::Status::InvalidFile;
        return false;
    }
    if (info.size() == 0) {
        out.status = ImportOutcome::Status::NotOpen;
        return false;
    }
    return true;
}

ImportOutcome importFile(Catalogue& master, const QString& sourcePath, const QByteArray& key,
                         const ImportProgress& progress) {
    using S = ImportOutcome::Status;
    ImportOutcome out;
    progress.reportStep(ImportStep::Opening);
    try {
        if (master.keptIn(sourcePath)) {
            // Every record of the master is in the master.
            out.status = master.totalCount() == 0 ? S::Empty : S::NothingNew;
            return out;
        }
    } catch (const CatalogueError& e) {
        out.status = S::Failed;
        out.error = e;
        return out;
    }
    if (!sourceWorthOpening(sourcePath, out)) return out;

    std::unique_ptr<RecordSource> source;
    bool keyed = false;
    try {
        source = CollectedFileSource::open(sourcePath, key, &keyed);
    } catch (const CatalogueError& e) {
        // A file that opens with the key but cannot be read as a catalogue is
        // refused in words of its own.
        out.status = keyed ? S::Failed : S::NotOpen;
        out.error = e;
        return out;
    }
    if (source->size() == 0) {
        out.status = S::Empty;
        return out;
    }
    try {
        const Catalogue::Appended done = master.appendMissing(*source, progress);
        out.taken = done.taken;
        // Checked in order: 0 records read gives Empty; 5 records with 0 taken gives NothingNew; 5
        // records with 3 taken gives Imported.
        out.status = done.records == 0 ? S::Empty : done.taken > 0 ? S::Imported : S::NothingNew;
    } catch (const CatalogueError& e) {
        out.status = S::Failed;
        out.error = e;
        // Zeroed so that a failed append reports nothing stored.
        out.taken = 0;
    }
    return out;
}

}  // namespace gps
