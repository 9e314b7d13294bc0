#pragma once

#include <QString>
#include <stdexcept>

namespace gps {

// What went wrong, as a kind the windows turn into their own words, plus the
// underlying detail (the engine's or the server's text, or the names involved).
// The core reports every failure this one way.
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
        Engine,           // anything else: the detail says what
    };

    CatalogueError(Kind kind, QString detail)
        : std::runtime_error(detail.toStdString()), kind_(kind), detail_(std::move(detail)) {}

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }

private:
    Kind kind_;
    QString detail_;
};

}  // namespace gps
