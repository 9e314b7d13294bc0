/*
 * Holds the record's field names, split once from the column list, the id column's name, and the
 * UTF-8 decoding of stored bytes.
 */
#include "device_record.h"

#include "columns.h"

#include <QStringDecoder>

namespace gps {

const std::array<QString, kFieldCount>& fieldNames() {
    // Built once, on the first call; the list must split into exactly kFieldCount names.
    static const std::array<QString, kFieldCount> names = [] {
        const QStringList list = QString::fromUtf8(GPS_COLUMN_LIST).split(QLatin1Char(','));
        Q_ASSERT(list.size() == kFieldCount);
        std::array<QString, kFieldCount> out;
        for (int i = 0; i < kFieldCount; ++i) out[i] = list[i];
        return out;
    }();
    return names;
}

QString textFromUtf8(const char* bytes, qsizetype size) {
    if (size >= 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF') {
        // A leading UTF-8 byte-order mark becomes U+FEFF here rather than being skipped.
        QStringDecoder keepingMark(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return keepingMark(QByteArrayView(bytes, size));
    }
    return QString::fromUtf8(bytes, size);
}

const QString& idColumnName() {
    static const QString name = QString::fromUtf8(GPS_ID_COLUMN);
    return name;
}

}  // namespace gps
