// Built only by the statement test: with PASTE_VALUE it must not compile, since a
// statement text pasted together from a value is no compile-time constant.
#include "sql_connection.h"

#include <QString>

void probe(gps::Connection& c, const QString& brand) {
#ifdef PASTE_VALUE
    const QByteArray text = "SELECT * FROM GPS WHERE 设备品牌 = '" + brand.toUtf8() + "'";
    c.exec(text.constData());
#else
    Q_UNUSED(brand);
    c.exec("SELECT * FROM GPS WHERE 设备品牌 = ?1");
#endif
}
