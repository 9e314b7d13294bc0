#pragma once

#include <QCollator>
#include <QString>
#include <QStringList>
#include <vector>

namespace gps {

// The order Chinese users read lists in: ICU's Chinese collation (pinyin for Han)
// as QCollator gives it for zh_CN, ignoring letter case, with numbers compared as
// numbers (K20 before K100). Names equal under it ("ABC", "abc") follow code-point
// order, so the order is total and the same on every run.
class ChineseOrder {
public:
    ChineseOrder();

    bool less(const QString& a, const QString& b) const;
    // Sorts and returns the list.
    QStringList sorted(QStringList list) const;
    // The positions of `list` in this order; equal names keep their places.
    std::vector<qsizetype> order(const QStringList& list) const;

private:
    QCollator collator_;
};

}  // namespace gps
