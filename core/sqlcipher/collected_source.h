#pragma once

#include "record_source.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
#include <string_view>

namespace gps {

// A collected file (a catalogue file written by a collector) read as device
// records, in file order (by rowid), read-only: the chosen file is never changed.
// It carries its key, so whoever stores its records needs no password of its own.
class CollectedFileSource : public RecordSource {
public:
    // Opens the file with `key`, checks table GPS and counts its records. Throws
    // CatalogueError: NotACatalogue when table GPS or device columns are missing,
    // another kind (Corrupt, CannotOpen, …) when it does not open with the key or
    // cannot be read. `keyed`, when given, tells whether it had opened with the key.
    static std::unique_ptr<CollectedFileSource> open(const QString& path, const QByteArray& key,
                                                     bool* keyed = nullptr);
    ~CollectedFileSource() override;

    bool next(DeviceRecord& record) override;
    // Records: those returned so far of those the file held when opened.
    int64_t position() const override { return position_; }
    int64_t size() const override { return rows_; }
    // The record's 编号 in the file (its rowid).
    QString rowReference() const override;

    // Where the file is and its key, for a catalogue that reads the file itself.
    const QString& path() const { return path_; }
    const QByteArray& key() const { return key_; }

private:
    struct Reader;
    CollectedFileSource(QString path, QByteArray key, std::unique_ptr<Reader> reader, int64_t rows);

    QString path_;
    QByteArray key_;
    std::unique_ptr<Reader> reader_;
    int64_t rows_ = 0;
    int64_t position_ = 0;
    int64_t rowid_ = 0;
};

}  // namespace gps
