#include "spreadsheet_source.h"

#include "csv_source.h"
#include "xlsx_source.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace gps {

namespace {

using Kind = CatalogueError::Kind;

// A name in the first row less the blanks around it, a stray U+FEFF among them
// (a byte-order mark written twice).
QString bareName(const QString& name) {
    QString out = name.trimmed();
    while (out.startsWith(QChar(0xFEFF))) out = out.mid(1).trimmed();
    return out;
}

int fieldIndex(const QString& name) {
    const auto& names = fieldNames();
    for (int i = 0; i < kFieldCount; ++i) {
        if (names[static_cast<size_t>(i)] == name) return i;
    }
    return -1;
}

// The file's first bytes, after the checks every kind shares.
QByteArray firstBytes(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) throw CatalogueError(Kind::NoSuchFile, path);
    if (info.size() == 0) throw CatalogueError(Kind::EmptyFile, path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw CatalogueError(
            f.error() == QFileDevice::PermissionsError ? Kind::NoPermission : Kind::CannotOpen,
            f.errorString());
    }
    return f.read(8);
}

}  // namespace

SheetColumns::SheetColumns(const std::vector<QString>& names) {
    std::array<bool, kFieldCount> seen{};
    bool anyKnown = false;
    for (const QString& n : names) anyKnown = anyKnown || isKnownName(bareName(n));
    // A first row of no field names at all is no device table (or no text).
    if (!anyKnown)
        throw CatalogueError(Kind::NotASpreadsheet, QStringLiteral("no field names in the first row"));
    for (const QString& n : names) {
        const QString name = bareName(n);
        // A column without a name is a gap left empty, as are the cells a
        // spreadsheet writes right of the last name up to the widest row it held.
        if (name.isEmpty()) {
            fieldOf_.push_back(kUnnamed);
            continue;
        }
        if (name == idColumnName()) {
            fieldOf_.push_back(kSkipped);
            continue;
        }
        const int field = fieldIndex(name);
        if (field < 0) throw CatalogueError(Kind::UnknownColumn, name);
        if (seen[static_cast<size_t>(field)]) throw CatalogueError(Kind::DoubledColumn, name);
        seen[static_cast<size_t>(field)] = true;
        fieldOf_.push_back(field);
    }
    for (int required : {0, 1}) {
        if (!seen[static_cast<size_t>(required)])
            throw CatalogueError(Kind::MissingColumn, fieldNames()[static_cast<size_t>(required)]);
    }
}

bool SheetColumns::isKnownName(const QString& text) {
    const QString name = bareName(text);
    return name == idColumnName() || fieldIndex(name) >= 0;
}

bool SheetColumns::fits(int column) const {
    return column >= 0 && static_cast<size_t>(column) < fieldOf_.size() &&
           fieldOf_[static_cast<size_t>(column)] != kUnnamed;
}

bool SheetColumns::fill(const std::vector<QString>& cells, DeviceRecord& record, const QString& row) const {
    bool any = false;
    for (size_t c = 0; c < cells.size(); ++c) {
        if (cells[c].isEmpty()) continue;
        if (!fits(static_cast<int>(c))) throw CatalogueError(Kind::TooManyCells, row);
        // A row with nothing but its 编号 holds no record either.
        any = any || fieldOf_[c] >= 0;
    }
    if (!any) return false;
    for (QString& v : record) v.clear();
    for (size_t c = 0; c < cells.size() && c < fieldOf_.size(); ++c) {
        if (fieldOf_[c] >= 0) record[static_cast<size_t>(fieldOf_[c])] = cells[c];
    }
    return true;
}

SpreadsheetKind spreadsheetKind(const QString& path) {
    const QByteArray head = firstBytes(path);
    if (head.startsWith(QByteArrayLiteral("PK\x03\x04"))) {
        if (!isXlsxWorkbook(path))
            throw CatalogueError(Kind::NotASpreadsheet,
                                 QStringLiteral("a zip archive without xl/workbook.xml"));
        return SpreadsheetKind::Xlsx;
    }
    // The binary workbook of older Excel versions: read as text it would name
    // columns in noise.
    if (head.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")))
        throw CatalogueError(Kind::NotASpreadsheet, QStringLiteral("an OLE2 compound file (xls)"));
    return SpreadsheetKind::Csv;
}

std::unique_ptr<RecordSource> openSpreadsheet(const QString& path) {
    if (spreadsheetKind(path) == SpreadsheetKind::Xlsx) return openXlsx(path);
    return openCsv(path);
}

}  // namespace gps
