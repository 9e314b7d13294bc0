#include "device_record.h"

#include "columns.h"

namespace gps {

const std::array<QString, kFieldCount>& fieldNames() {
    static const std::array<QString, kFieldCount> names = [] {
        const QStringList list = QString::fromUtf8(GPS_COLUMN_LIST).split(QLatin1Char(','));
        Q_ASSERT(list.size() == kFieldCount);
        std::array<QString, kFieldCount> out;
        for (int i = 0; i < kFieldCount; ++i) out[i] = list[i];
        return out;
    }();
    return names;
}

const QString& idColumnName() {
    static const QString name = QString::fromUtf8(GPS_ID_COLUMN);
    return name;
}

}  // namespace gps
