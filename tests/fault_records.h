#pragma once

#include "device_record.h"
#include "test_support.h"

#include <QString>

// Records the fault tests and their helper process agree on, each one telling by
// its values alone which write it came from.
namespace gps::fault {

// Record i of a collected file: every field names i, so a torn row cannot match.
inline DeviceRecord sourceRecord(int i) {
    DeviceRecord r;
    for (int k = 0; k < kFieldCount; ++k) r[k] = QStringLiteral("s%1-%2").arg(i).arg(k);
    return r;
}

// Submission i through the collection window; list fields hold entries its lists offer.
inline DeviceRecord submittedRecord(int i) {
    return test::sampleRecord(QStringLiteral("采集%1").arg(i), QStringLiteral("S%1").arg(i));
}

// Row `id` as rewritten in round v (round 0 is how it was first stored).
inline DeviceRecord version(int id, int v) {
    DeviceRecord r;
    for (int k = 0; k < kFieldCount; ++k) r[k] = QStringLiteral("r%1v%2f%3").arg(id).arg(v).arg(k);
    return r;
}

}  // namespace gps::fault
