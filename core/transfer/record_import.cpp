#include "record_import.h"

#include "collected_source.h"
#include "spreadsheet_source.h"

#include <QFileInfo>

namespace gps {

namespace {

// How an import of the chosen file ends before the file is opened: the path names
// no file, or an empty one. Nothing when it is worth opening.
std::optional<ImportStatus> endingUnopened(const QString& sourcePath) {
    const QFileInfo info(sourcePath);
    if (sourcePath.isEmpty() || !info.exists() || !info.isFile()) return ImportStatus::InvalidFile;
    if (info.size() == 0) return ImportStatus::NotOpen;
    return std::nullopt;
}

}  // namespace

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
        return ImportOutcome::failed(e);
    }
    if (const std::optional<ImportStatus> ending = endingUnopened(sourcePath)) {
        out.status = *ending;
        return out;
    }

    // The kind is told by the content: a collected file is encrypted, so neither a
    // zip nor text. It is tried first; a file that does not open with the key, or
    // holds no table GPS, is tried as a spreadsheet, and when it is none either the
    // collected file's answer stands.
    std::unique_ptr<RecordSource> source;
    bool keyed = false;
    try {
        auto collected = CollectedFileSource::open(sourcePath, key, &keyed);
        if (collected->size() == 0) {
            out.status = S::Empty;
            return out;
        }
        source = std::move(collected);
    } catch (const CatalogueError& e) {
        // A table GPS lacking some columns is a collected file of the wrong shape.
        const bool hasTable =
            keyed && e.kind() == CatalogueError::Kind::NotACatalogue && !e.detail().isEmpty();
        if (!hasTable) {
            try {
                source = openSpreadsheet(sourcePath);
            } catch (const CatalogueError& sheet) {
                // A first row of field names made it a spreadsheet, whose fault is
                // told; a file that could not be read, or is no spreadsheet either,
                // keeps the collected file's answer.
                using K = CatalogueError::Kind;
                const K k = sheet.kind();
                if (k == K::UnknownColumn || k == K::DoubledColumn || k == K::MissingColumn ||
                    k == K::UnclosedQuote || k == K::TooManyCells || k == K::UnreadableText) {
                    return ImportOutcome::failed(sheet);
                }
            }
        }
        if (!source) {
            // A file that opens with the key but cannot be read as a catalogue is
            // refused in words of its own.
            out.status = keyed ? S::Failed : S::NotOpen;
            out.error = e;
            return out;
        }
    }
    try {
        const Catalogue::Appended done = master.appendMissing(*source, progress);
        out.count = done.taken;
        out.status = done.records == 0 ? S::Empty : done.taken > 0 ? S::Imported : S::NothingNew;
    } catch (const CatalogueError& e) {
        out = ImportOutcome::failed(e);
    }
    return out;
}

}  // namespace gps
