/*
 * Turns a CatalogueError into the one-line Chinese reason a message box shows. describe first lets
 * a failure of a file being written keep file wording. When the subject is the programs' own
 * catalogue and a server is chosen, it then uses server wording for the kinds a server raises.
 * Everything else falls through to one wording per kind. The error's detail is either appended in
 * full-width parentheses by withDetail or spliced in as a column, row or field. errorBoxText and
 * connectionErrorText add the fixed opening words around such a reason.
 */
#include "error_texts.h"

#include "program_catalogue.h"
#include "table_export.h"

#include <QStringList>
#include <optional>

namespace gps {

namespace {

// simplified() trims the detail and turns every run of whitespace, line breaks included, into one
// space. For example, "disk\n  full " gives why + "（disk full）". A blank detail leaves why alone.
QString withDetail(const QString& why, const QString& detail) {
    // The server's details come over several lines; a box's reason is one.
    const QString oneLine = detail.simplified();
    return oneLine.isEmpty() ? why : why + QStringLiteral("（") + oneLine + QStringLiteral("）");
}

// A spreadsheet row as its reader names it: "12", or "数据 2!12" in a workbook.
QString rowWords(const QString& reference) {
    // The last '!' splits the sheet from the row, so a sheet name that itself contains '!' stays
    // whole. "数据 2!12" gives 工作表“数据 2”第 12 行, and "12" gives 第 12 行.
    const qsizetype bang = reference.lastIndexOf(QLatin1Char('!'));
    if (bang < 0) return QStringLiteral("第 %1 行").arg(reference);
    return QStringLiteral("工作表“%1”第 %2 行").arg(reference.left(bang), reference.mid(bang + 1));
}

// Why an export wrote no file: a failure of the file it writes.
std::optional<QString> describeWrittenFile(const CatalogueError& error) {
    using K = CatalogueError::Kind;
    // Only these three kinds get written-file wording. Any other kind returns nullopt, and
    // describe carries on with its general text.
    switch (error.kind()) {
        case K::CannotOpen:
            return withDetail(QStringLiteral("无法在所选位置创建文件（文件夹不存在或不可写入）"),
                              error.detail());
        case K::DiskFull:
            return withDetail(QStringLiteral("磁盘已满，文件未能写入"), error.detail());
        case K::Io:
            return withDetail(QStringLiteral("写入文件失败"), error.detail());
        default:
            return std::nullopt;
    }
}

}  // namespace

// Order matters here. The written-file check comes first, so an export's CannotOpen is not blamed
// on the catalogue. The server block only returns for kinds it names; the rest break out to the
// general switch.
QString describe(const CatalogueError& error, ErrorSubject subject) {
    using K = CatalogueError::Kind;
    const QString& detail = error.detail();
    if (error.inWrittenFile()) {
        if (std::optional<QString> text = describeWrittenFile(error)) return *text;
    }
    // The programs' own catalogue on a server is no file: its failures say so.
    if (subject == ErrorSubject::Catalogue && serverChosen()) {
        switch (error.kind()) {
            case K::NotACatalogue:
                // An empty detail means the table is missing. A detail equal to idColumnName()
                // means the key is wrong. Any other detail is a comma list of names, shown joined
                // by "、": "a,b" becomes a、b.
                if (detail.isEmpty()) return QStringLiteral("数据库服务器上没有可用的数据表“GPS”");
                if (detail == idColumnName())
                    return QStringLiteral("数据库服务器上的数据表“GPS”中，“编号”缺少或不是唯一的主键");
                return QStringLiteral("数据库服务器上的数据表“GPS”不合要求：") +
                       detail.split(QLatin1Char(',')).join(QStringLiteral("、"));
            case K::NoPermission:
            // On a server the file kind and its server counterpart read the same. Outside this
            // block each keeps its own wording below.
            case K::ServerNoPermission:
                return withDetail(QStringLiteral("数据库服务器拒绝了此操作：当前登录没有相应的权限"), detail);
            case K::Busy:
            case K::ServerBusy:
                return withDetail(QStringLiteral("数据正被其他用户写入，等待超时，请稍后再试"), detail);
            case K::ReadOnly:
                return withDetail(QStringLiteral("数据库服务器处于只读状态，无法写入"), detail);
            case K::DiskFull:
                return withDetail(QStringLiteral("数据库服务器磁盘已满，数据未能写入"), detail);
            case K::Io:
                return withDetail(QStringLiteral("数据库服务器读写失败，数据未能写入"), detail);
            default:
                break;
        }
    }
    switch (error.kind()) {
        case K::NoSuchFile:
            return QStringLiteral("无效文件");
        case K::EmptyFile:
            return QStringLiteral("文件为空");
        case K::NotACatalogue: {
            // Only ChosenFile says 所选文件; every other subject says 数据库文件.
            const QString whose = subject == ErrorSubject::ChosenFile ? QStringLiteral("所选文件")
                                                                      : QStringLiteral("数据库文件");
            if (detail.isEmpty()) return whose + QStringLiteral("中没有数据表“GPS”");
            // 修改 and 删除 find a record by its 编号: it must be the table's own key.
            if (detail == idColumnName())
                return whose +
                       QStringLiteral("的数据表“GPS”中，“编号”缺少或不是数据表的主键（INTEGER PRIMARY KEY）");
            return whose + QStringLiteral("的数据表“GPS”缺少字段：") +
                   detail.split(QLatin1Char(',')).join(QStringLiteral("、"));
        }
        case K::DiskFull:
            return withDetail(QStringLiteral("磁盘已满，数据未能写入"), detail);
        case K::Io:
            return withDetail(QStringLiteral("读写数据库文件失败（磁盘可能已满），数据未能写入"), detail);
        case K::ReadOnly:
            return withDetail(QStringLiteral("数据库文件只读，无法写入"), detail);
        case K::CannotOpen:
            return withDetail(QStringLiteral("无法打开数据库文件或在其文件夹中写入（文件夹可能只读）"),
                              detail);
        case K::NoPermission:
            return withDetail(QStringLiteral("没有访问数据库文件的权限"), detail);
        case K::Busy:
            return withDetail(QStringLiteral("数据库文件正被其他程序使用，请稍后再试"), detail);
        case K::ServerUnreachable:
            return withDetail(QStringLiteral("无法连接数据库服务器（服务器未运行、无法访问或拒绝登录）"),
                              detail);
        case K::ConnectionLost:
            return withDetail(QStringLiteral("与数据库服务器的连接已中断（服务器可能已重启），请重试"),
                              detail);
        case K::InvalidValue:
            return withDetail(QStringLiteral("数据中含有数据库服务器无法保存的空字符，数据未能写入"), detail);
        case K::ServerNoPermission:
            return withDetail(QStringLiteral("数据库服务器拒绝了此操作：当前登录没有相应的权限"), detail);
        case K::ServerBusy:
            return withDetail(QStringLiteral("数据正被其他用户写入，等待超时，请稍后再试"), detail);
        case K::ServerTimeout:
            return withDetail(QStringLiteral("数据库服务器执行超时，操作已取消"), detail);
        case K::Conflict:
            return withDetail(QStringLiteral("与其他用户同时进行的操作冲突，未能完成，请重试"), detail);
        case K::NotOneRecord:
            return withDetail(QStringLiteral("数据表中编号不唯一，此操作会改动不止一条记录，已撤销"), detail);
        case K::Corrupt:
            return withDetail(QStringLiteral("数据库文件已损坏或密码不符"), detail);
        case K::NotASpreadsheet:
            return withDetail(QStringLiteral("所选文件不是含有字段名称的 CSV 或 Excel（xlsx）表格，或已损坏"),
                              detail);
        case K::UnknownColumn:
            // For the column kinds the detail is the column's name. For the row kinds that follow,
            // it is the row reference that rowWords reads.
            return QStringLiteral("所选文件第一行中的“%1”不是字段名称").arg(detail);
        case K::DoubledColumn:
            return QStringLiteral("所选文件第一行中字段“%1”出现了不止一次").arg(detail);
        case K::MissingColumn:
            return QStringLiteral("所选文件第一行中缺少字段“%1”").arg(detail);
        case K::UnclosedQuote:
            return QStringLiteral("所选文件%1的引号没有闭合").arg(rowWords(detail));
        case K::TooManyCells:
            return QStringLiteral("所选文件%1有内容在第一行没有列名的列中（单元格多于列名）")
                .arg(rowWords(detail));
        case K::UnreadableText:
            return QStringLiteral("所选文件%1含有无法识别的文字（文件的编码不符）").arg(rowWords(detail));
        case K::CellTooLong: {
            // A missing place becomes a default Place. A field index outside 0 to kFieldCount-1
            // leaves the field name empty, yet the sentence is still built. names[0] and names[1]
            // label the brand and model.
            const CatalogueError::Place place = error.place().value_or(CatalogueError::Place{});
            const auto& names = fieldNames();
            const QString field = place.field >= 0 && place.field < kFieldCount
                                      ? names[static_cast<size_t>(place.field)]
                                      : QString();
            return QStringLiteral(
                       "%1“%2”、%3“%4”的记录中，%5的内容超过 %6 个字符，"
                       "Excel 单元格容纳不下，未导出 Excel 文件。"
                       "请使用“导出 CSV…”，CSV 文件可完整保存该内容")
                .arg(names[0], place.brand, names[1], place.model, field, QString::number(kMaxCellLength));
        }
        // The engine's own text is shown as is, and may be empty.
        case K::Engine:
            return detail;
    }
    // Reached only for a kind value the switch does not name; it falls back to the raw detail.
    return detail;
}

// A Busy file error, for example, becomes "错误：数据库文件正被其他程序使用，请稍后再试".
QString errorBoxText(const QString& description) {
    return QStringLiteral("错误：") + description;
}

// An empty reason leaves only the first line, with no trailing line break.
QString connectionErrorText(const QString& why) {
    const QString first = QStringLiteral("数据库连接错误！");
    return why.isEmpty() ? first : first + QLatin1Char('\n') + why;
}

}  // namespace gps
