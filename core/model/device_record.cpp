/*
 * Provides the shared helpers of the device record model: column names split once from the column
 * list, compile-time checks that that list, its numbers and kFieldCount agree, ASCII-only folding
 * for finds, and UTF-8 decoding that keeps a leading U+FEFF. ColumnValues builds on that decoding
 * and hands back an earlier QString for bytes already decoded in the same reading.
 */
#include "device_record.h"

#include "columns.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>

namespace gps {

namespace {
// The column list, its parameter numbers and kFieldCount agree, or nothing builds: a
// column added to one and not the others fails here, not at run time.
consteval int number(const char* s) {
    // Reads the digit string as a decimal number, with no sign and no check of the characters:
    // "12" gives 1·10 + 2 = 12.
    int n = 0;
    for (; *s; ++s) n = n * 10 + (*s - '0');
    return n;
}
consteval int columnsListed() {
    int n = 0;
#define GPS_COUNT_COLUMN(name, k) ++n;
    GPS_COLUMNS(GPS_COUNT_COLUMN, )
#undef GPS_COUNT_COLUMN
    return n;
}
consteval bool numberedInOrder() {
    int i = 0;
    bool ok = true;
#define GPS_CHECK_NUMBER(name, k) ok = ok && number(k) == ++i;
    GPS_COLUMNS(GPS_CHECK_NUMBER, )
#undef GPS_CHECK_NUMBER
    return ok;
}
static_assert(columnsListed() == kFieldCount, "GPS_COLUMNS and kFieldCount differ");
static_assert(numberedInOrder(), "GPS_COLUMNS' parameter numbers are not 1..kFieldCount in order");
static_assert(number(GPS_AFTER_FIELDS) == kFieldCount + 1, "GPS_AFTER_FIELDS is not kFieldCount + 1");
static_assert(number(GPS_TWO_AFTER_FIELDS) == kFieldCount + 2, "GPS_TWO_AFTER_FIELDS is not kFieldCount + 2");
}  // namespace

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

QString foldedForFind(QString text) {
    // Only A–Z change, by the fixed ASCII distance: 'M' (77) becomes 'm' (109), and every other
    // character stays as it is.
    for (QChar& c : text) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

QString textFromUtf8(const char* bytes, qsizetype size) {
    // EF BB BF is U+FEFF in UTF-8. ConvertInitialBom makes the decoder keep it as a character
    // instead of skipping it.
    if (size >= 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF') {
        QStringDecoder keepingMark(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return keepingMark(QByteArrayView(bytes, size));
    }
    return QString::fromUtf8(bytes, size);
}

namespace {

// Length, first and last eight bytes: values picked from a list differ in them,
// and so do numbered ones.
uint64_t fingerprint(std::string_view bytes) {
    uint64_t head = 0, tail = 0;
    if (!bytes.empty()) std::memcpy(&head, bytes.data(), std::min<size_t>(bytes.size(), 8));
    if (bytes.size() > 8) std::memcpy(&tail, bytes.data() + bytes.size() - 8, 8);
    return head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ (static_cast<uint64_t>(bytes.size()) << 56);
}

}  // namespace

QString ColumnValues::text(std::string_view bytes) {
    const auto decoded = [&] { return textFromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); };
    // Past kShared misses, the column counts as mostly distinct, so each value is decoded with no
    // search.
    if (misses_ > kShared) return decoded();
    const uint64_t print = fingerprint(bytes);
    for (const Entry& e : entries_) {
        if (e.print == print && e.bytes == bytes) return e.text;
    }
    QString text = decoded();
    if (entries_.size() < kShared) {
        if (entries_.empty()) entries_.reserve(kShared);
        entries_.push_back({print, std::string(bytes), text});
    } else {
        // The store is full, so the value is returned unshared. Once 32 entries are kept, the 33rd
        // unseen value lifts misses_ past kShared, and later calls skip the search.
        ++misses_;
    }
    return text;
}

const QString& idColumnName() {
    static const QString name = QString::fromUtf8(GPS_ID_COLUMN);
    return name;
}

}  // namespace gps
