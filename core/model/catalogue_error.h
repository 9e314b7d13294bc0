#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace gps {

// What went wrong, as a kind the windows turn into their own words, plus the
// underlying detail (the engine's or the server's text, or the names involved).
//
// The core reports failures one way: it throws CatalogueError. A job that can end
// in several ways that are not failures (nothing new to import, an empty display,
// a cancel) returns an Outcome (outcome.h), whose `error` holds the CatalogueError
// that ended it when it failed; nothing else stands for a failure.
class CatalogueError : public std::runtime_error {
public:
    enum class Kind {
        NoSuchFile,     // nothing at the path, or not a regular file
        EmptyFile,      // a file of zero bytes
        NotACatalogue,  // no table GPS (detail empty) or missing columns (detail: the names)
        Corrupt,        // damaged, or keyed with another password
        DiskFull,
        Io,  // a failing read or write (often a full disk)
        ReadOnly,
        CannotOpen,  // the file or its folder cannot be opened or written
        NoPermission,
        Busy,                // another program holds the lock past the wait
        ServerUnreachable,   // the database server cannot be reached or refuses the login
        ConnectionLost,      // the connection to the server broke off; the next command reconnects
        InvalidValue,        // a text the server cannot store (one holding U+0000)
        ServerNoPermission,  // the server refused: this login lacks the right
        ServerBusy,          // another desk's lock on the server held past the wait
        ServerTimeout,       // the server cancelled a statement that ran too long
        Conflict,      // the server undid a transaction that clashed with another (serialization, deadlock)
        NotOneRecord,  // a write by 编号 would touch another count of rows than one: undone
        // A spreadsheet chosen for import (CSV or xlsx); nothing of it is stored.
        NotASpreadsheet,  // neither an xlsx workbook nor CSV text with field names, or damaged (detail: why)
        UnknownColumn,    // the first row names a column that is no field (detail: the name, trimmed)
        DoubledColumn,    // a field named twice in the first row (detail: the name)
        MissingColumn,    // no 设备品牌 or no 设备型号 column (detail: the name)
        UnclosedQuote,    // a quote never closed (detail: the row, "12", or "sheet!12" in a workbook)
        TooManyCells,     // a value in no named column (detail: the row)
        UnreadableText,   // bytes that are no text of the file's encoding (detail: the row)
        // An export's target: nothing is written, a file already there stays as it
        // was. Its failures carry place().file; with it CannotOpen means no file can
        // be made there (folder missing or not writable, or the target a folder),
        // DiskFull and Io a failing write of it.
        CellTooLong,  // xlsx: a value longer than a cell holds (place: its record and field)
        Engine,       // anything else: the detail says what
    };

    // Where a failure lies when that is not the catalogue: the file being written
    // (an export's target) and, where one value is the cause, the brand and model
    // of its record and the field (0..15) holding it.
    struct Place {
        QString file;
        QString brand;
        QString model;
        int field = -1;
    };

    CatalogueError(Kind kind, QString detail, std::optional<Place> place = std::nullopt)
        : std::runtime_error(detail.toStdString()),
          kind_(kind),
          detail_(std::move(detail)),
          place_(std::move(place)) {}

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    const std::optional<Place>& place() const { return place_; }
    // A failure of the file an export writes, not of the catalogue it reads.
    bool inWrittenFile() const { return place_ && !place_->file.isEmpty(); }

private:
    Kind kind_;
    QString detail_;
    std::optional<Place> place_;
};

}  // namespace gps
