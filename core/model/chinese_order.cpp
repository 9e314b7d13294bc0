#include "chinese_order.h"

#include <QCollatorSortKey>
#include <QLocale>
#include <algorithm>
#include <numeric>
#include <vector>

namespace gps {

namespace {

// UTF-16 order puts a character past U+FFFF before U+E000..U+FFFF; code points do
// not, and the server (UTF-8 bytes) breaks ties by code point.
bool codePointLess(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        const bool xs = QChar::isSurrogate(x), ys = QChar::isSurrogate(y);
        if (xs != ys) return xs ? false : true;
        return x < y;
    }
    return a.size() < b.size();
}

}  // namespace

ChineseOrder::ChineseOrder() : collator_(QLocale(QLocale::Chinese, QLocale::China)) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setNumericMode(true);
}

bool ChineseOrder::less(const QString& a, const QString& b) const {
    const int c = collator_.compare(a, b);
    return c != 0 ? c < 0 : codePointLess(a, b);
}

std::vector<qsizetype> ChineseOrder::order(const QStringList& list) const {
    // One sort key a name instead of a collation run per comparison.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<size_t>(list.size()));
    for (const QString& s : list) keys.push_back(collator_.sortKey(s));
    std::vector<qsizetype> at(static_cast<size_t>(list.size()));
    std::iota(at.begin(), at.end(), 0);
    std::stable_sort(at.begin(), at.end(), [&](qsizetype x, qsizetype y) {
        const int c = keys[static_cast<size_t>(x)].compare(keys[static_cast<size_t>(y)]);
        return c != 0 ? c < 0 : codePointLess(list[x], list[y]);
    });
    return at;
}

QStringList ChineseOrder::sorted(QStringList list) const {
    QStringList out;
    out.reserve(list.size());
    for (qsizetype i : order(list)) out << list[i];
    return out;
}

}  // namespace gps
