/*
 * Describes the 16 device fields as the two windows present them: the input and frame object
 * names, text or list, and whether a field must be filled, with the message shown when it is
 * empty. choiceList builds a list field's choices from a table made once, starting with the empty
 * entry and leaving out the one entry a window lacks. entryRuleFailure walks the catalogue in
 * table order and reports the first required field left empty.
 */
#include "field_catalogue.h"

#include <limits>

namespace gps {

namespace {
using K = FieldDefinition::Kind;

// Shared by both internal-volume fields (positions 9 and 10); built once, at first use.
const QStringList& internalVolumeNames() {
    static const QStringList names = {
        QStringLiteral("FLASH"),      QStringLiteral("MassStorage"),   QStringLiteral("My Flash Disk"),
        QStringLiteral("My Storage"), QStringLiteral("NAND"),          QStringLiteral("nandflash"),
        QStringLiteral("NandFlash"),  QStringLiteral("ResidentFlash"), QStringLiteral("ResidentFlash2")};
    return names;
}

const QStringList& externalVolumeNames() {
    static const QStringList names = {
        QStringLiteral("CF Storage"),  QStringLiteral("CJTCAB"),      QStringLiteral("MMC_Storage"),
        QStringLiteral("SD Card"),     QStringLiteral("SD-MMC Card"), QStringLiteral("SDMEM"),
        QStringLiteral("SDMMC"),       QStringLiteral("SDMMC DISK"),  QStringLiteral("Storage Card"),
        QStringLiteral("StorageCard"), QStringLiteral("USB Disk"),    QStringLiteral("USBDisk"),
        QStringLiteral("存储卡"),      QStringLiteral("儲存卡")};
    return names;
}

// Entries after the empty one, as the collection window has them, plus the
// entries one window lacks.
struct Choices {
    QStringList entries;
    // The one entry the Editor window leaves out, or empty when it shows them all.
    QString notInEditor;
    QString notInCollector;
};

const std::array<Choices, kFieldCount>& allChoices() {
    // Indexed from 0, so t[2] is position 3. Positions 1 and 2 are text fields and keep an empty
    // entry list.
    static const std::array<Choices, kFieldCount> table = [] {
        std::array<Choices, kFieldCount> t;
        t[2].entries = {QStringLiteral("车机"), QStringLiteral("手持机")};
        t[3].entries = {QStringLiteral("MTK"),    QStringLiteral("爱培科"), QStringLiteral("华阳"),
                        QStringLiteral("美赛达"), QStringLiteral("诺威达"), QStringLiteral("三星"),
                        QStringLiteral("远峰"),   QStringLiteral("掌讯")};
        t[3].notInEditor = QStringLiteral("华阳");
        t[4].entries = {QStringLiteral("3.5寸"), QStringLiteral("4.3寸"), QStringLiteral("4.8寸"),
                        QStringLiteral("5.0寸"), QStringLiteral("6.0寸"), QStringLiteral("6.2寸"),
                        QStringLiteral("6.5寸"), QStringLiteral("7.0寸"), QStringLiteral("8.0寸")};
        t[4].notInEditor = QStringLiteral("4.8寸");
        t[5].entries = {QStringLiteral("320 x 240"), QStringLiteral("400 x 234"), QStringLiteral("400 x 240"),
                        QStringLiteral("480 x 234"), QStringLiteral("480 x 272"), QStringLiteral("640 x 480"),
                        QStringLiteral("800 x 480")};
        t[6].entries = {QStringLiteral("32M"), QStringLiteral("64M"), QStringLiteral("128M"),
                        QStringLiteral("256M")};
        t[7].entries = {QStringLiteral("128M"), QStringLiteral("256M"), QStringLiteral("512M"),
                        QStringLiteral("1G"),   QStringLiteral("2G"),   QStringLiteral("4G"),
                        QStringLiteral("8G"),   QStringLiteral("16G")};
        t[8].entries = internalVolumeNames();
        // The comparison is exact, so the collector drops "nandflash" but keeps "NandFlash".
        // Position 10, which uses the same names, keeps both in either window.
        t[8].notInCollector = QStringLiteral("nandflash");
        t[9].entries = internalVolumeNames();
        t[10].entries = externalVolumeNames();
        t[11].entries = externalVolumeNames();
        t[12].entries = {QStringLiteral("WindowsCE 4.2"), QStringLiteral("WindowsCE 5.0"),
                         QStringLiteral("WindowsCE 6.0")};
        // COM1 to COM9, in that order.
        for (int i = 1; i <= 9; ++i) t[13].entries << QStringLiteral("COM%1").arg(i);
        t[14].entries = {QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"),
                         QStringLiteral("38400"), QStringLiteral("57600")};
        t[15].entries = {QStringLiteral("SD卡"), QStringLiteral("TF卡")};
        return t;
    }();
    return table;
}

}  // namespace

// Row k holds position k, in table order; entryRuleFailure relies on this to index a record by
// position − 1.
const std::array<FieldDefinition, kFieldCount>& fieldCatalogue() {
    // Sized by its rows: a field left out fails the build below instead of reading
    // as an empty row.
    static constexpr auto catalogue = std::to_array<FieldDefinition>({
        {1, "Sbpp", "Frame1", K::Text, true, "请输入设备品牌！"},
        {2, "Sbxh", "Frame2", K::Text, true, "请输入设备型号！"},
        {3, "Sblx", "Frame3", K::List, false, nullptr},
        {4, "Sbfa", "Frame4", K::List, false, nullptr},
        {5, "Pmcc", "Frame5", K::List, true, "请选择屏幕尺寸！"},
        {6, "Fbl", "Frame6", K::List, true, "请选择分辨率！"},
        {7, "Xtnc", "Frame7", K::List, false, nullptr},
        {8, "Nzrl", "Frame8", K::List, false, nullptr},
        {9, "Nzkm1", "Frame9", K::List, false, nullptr},
        {10, "Nzkm2", "Frame10", K::List, false, nullptr},
        {11, "Wzkm1", "Frame11", K::List, true, "请选择外置卡名1！"},
        {12, "Wzkm2", "Frame12", K::List, false, nullptr},
        {13, "Xtbb", "Frame13", K::List, true, "请选择系统版本！"},
        {14, "Gpsdk", "Frame15", K::List, true, "请选择GPS端口！"},
        {15, "Gpsdksl", "Frame16", K::List, true, "请选择GPS端口速率！"},
        {16, "Wzklx", "Frame14", K::List, false, nullptr},
    });
    static_assert(catalogue.size() == kFieldCount, "a field's row is missing or doubled");
    return catalogue;
}

QStringList choiceList(int index, FieldWindow window) {
    // index is 0-based (position − 1) and must lie in 0..15. A text field's index yields only the
    // empty entry.
    const Choices& c = allChoices()[index];
    QStringList out{QString()};
    const QString& lacking = window == FieldWindow::Editor ? c.notInEditor : c.notInCollector;
    for (const QString& e : c.entries) {
        // An empty lacking means the window drops nothing. For position 4, the Editor gets eight
        // entries (the empty one and seven of eight), while the Collector gets all nine.
        if (lacking.isEmpty() || e != lacking) out << e;
    }
    return out;
}

std::optional<QString> entryRuleFailure(const DeviceRecord& record) {
    // Catalogue order decides which message wins: a record missing both brand and model reports
    // the brand's message.
    for (const FieldDefinition& f : fieldCatalogue()) {
        // Only an exactly empty text fails, so a field of spaces passes. Fields that are not
        // required, such as position 3, are never examined.
        if (f.required && record[f.position - 1].isEmpty()) {
            return QString::fromUtf8(f.emptyMessage);
        }
    }
    return std::nullopt;
}

}  // namespace gps
