#pragma once

#include "catalogue_error.h"
#include "device_record.h"

#include <QString>
#include <cstdint>

namespace gps {

// Device records read one at a time from a file, however large, in file order.
// Every failure is thrown as CatalogueError; after one the source is spent.
class RecordSource {
public:
    virtual ~RecordSource() = default;

    // The next record, its 16 texts in table order; false after the last one.
    virtual bool next(DeviceRecord& record) = 0;

    // How far reading has come, for a progress bar: position() of size() units
    // (bytes of the text or of the sheets' XML). size() is known once opened.
    virtual int64_t position() const = 0;
    virtual int64_t size() const = 0;

    // Where the record last returned stands, for a message: the row's number as a
    // spreadsheet shows it ("12"), in a workbook after its sheet's name ("数据 2!12").
    virtual QString rowReference() const = 0;
};

}  // namespace gps
