/*
 * Supplies the column names of table "GPS" that follow 编号, built once and shared by reference, in
 * the order DeviceRecord positions use.
 */
#include "device_record.h"

namespace gps {

const std::array<QString, kFieldCount>& fieldNames() {
    // A function-local static is initialised once, thread-safely, on the first call, so the
    // returned reference stays valid for the rest of the program.
    static const std::array<QString, kFieldCount> names = {
        QStringLiteral("设备品牌"),  QStringLiteral("设备型号"),  QStringLiteral("设备类型"),
        QStringLiteral("设备方案"),  QStringLiteral("屏幕尺寸"),  QStringLiteral("分辨率"),
        QStringLiteral("系统内存"),  QStringLiteral("内置容量"),  QStringLiteral("内置卡名1"),
        QStringLiteral("内置卡名2"), QStringLiteral("外置卡名1"), QStringLiteral("外置卡名2"),
        QStringLiteral("系统版本"),  QStringLiteral("GPS端口"),   QStringLiteral("GPS端口速率"),
        QStringLiteral("外置卡类型"),
    };
    return names;
}

}  // namespace gps
