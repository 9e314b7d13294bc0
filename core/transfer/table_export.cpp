#include "table_export.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

namespace gps {

using Kind = CatalogueError::Kind;

namespace {

// The writers throw these without a place; TableExport names the target in them.
CatalogueError systemError(int err, Kind otherwise = Kind::Io) {
    const bool noRoom = err == ENOSPC || err == EDQUOT || err == EFBIG;
    return CatalogueError(noRoom ? Kind::DiskFull : otherwise, qt_error_string(err));
}

CatalogueError writeFailed(const QString& detail) {
    return CatalogueError(Kind::Io, detail);
}

// Where running exports note their temporary files, one entry each holding the
// file's path: a program killed in the middle of an export cannot remove its file,
// so the next export or start does (removeStaleExportFiles).
QString runningExportsFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("gps-catalogue/exports"));
}

// True while a program holds the file open for its export (flock goes with the
// process, however it ends).
bool heldByAnExport(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A file beside the target under a hidden temporary name. commit() puts it in the
// target's place in one rename; anything else removes it.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() { discard(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void create(const QString& target) {
        removeStaleExportFiles();
        QFileInfo info(target);
        // Through a link the file it points at is replaced and the link stays.
        if (info.isSymLink() && !info.canonicalFilePath().isEmpty())
            info = QFileInfo(info.canonicalFilePath());
        if (info.isDir()) throw systemError(EISDIR, Kind::CannotOpen);
        folder_ = info.absolutePath();
        target_ = QFile::encodeName(info.absoluteFilePath());
        struct stat old {};
        const bool replacing = ::stat(target_.constData(), &old) == 0;
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const QString name = QStringLiteral(".%1.%2.part").arg(info.fileName(), randomTag());
            path_ = QFile::encodeName(QDir(folder_).filePath(name));
            fd_ = ::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) throw systemError(errno, Kind::CannotOpen);
        exists_ = true;
        // Held for the export's life on a handle of its own (the xlsx writer opens
        // the path itself), and noted, so the file is known as ours while we run.
        lockFd_ = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
        if (lockFd_ >= 0) (void)::flock(lockFd_, LOCK_EX | LOCK_NB);
        note();
        // The replacement keeps the old file's permissions; a new file gets the umask's.
        if (replacing) (void)::fchmod(fd_, old.st_mode & 07777);
    }

    void write(const QByteArray& bytes) {
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw systemError(errno);
            }
            p += n;
            left -= n;
        }
    }

    // For a writer that opens the path itself.
    void closeHandle() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void commit() {
        if (fd_ < 0) fd_ = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
        // On disk before it replaces anything, so a crash cannot leave an empty file.
        if (fd_ < 0 || ::fsync(fd_) != 0) throw systemError(errno);
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0 || ::rename(path_.constData(), target_.constData()) != 0) throw systemError(errno);
        exists_ = false;
        release();
    }

    void discard() {
        closeHandle();
        if (exists_) ::unlink(path_.constData());
        exists_ = false;
        release();
    }

    const QByteArray& path() const { return path_; }
    const QString& folder() const { return folder_; }

private:
    static QString randomTag() {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        QString tag;
        for (int i = 0; i < 6; ++i) tag += QLatin1Char(kChars[QRandomGenerator::global()->bounded(36)]);
        return tag;
    }

    void note() {
        const QString folder = runningExportsFolder();
        if (!QDir().mkpath(folder)) return;
        QFile entry(QDir(folder).filePath(QStringLiteral("%1-%2").arg(::getpid()).arg(randomTag())));
        if (entry.open(QIODevice::WriteOnly | QIODevice::NewOnly) && entry.write(path_) == path_.size()) {
            entry_ = entry.fileName();
        } else {
            entry.remove();
        }
    }

    void release() {
        if (!entry_.isEmpty()) QFile::remove(entry_);
        entry_.clear();
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
    }

    QString folder_;
    QByteArray target_;
    QByteArray path_;
    QString entry_;
    int fd_ = -1;
    int lockFd_ = -1;
    bool exists_ = false;
};

}  // namespace

void removeStaleExportFiles() {
    const QDir folder(runningExportsFolder());
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile f(entry.filePath());
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray part = f.read(1 << 16);
        f.close();
        // Only a temporary file of an export, by its name, and only when no
        // running export holds it.
        const QString name = QFileInfo(QFile::decodeName(part)).fileName();
        const bool ours = name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".part"));
        if (!ours || part.isEmpty()) {
            f.remove();
            continue;
        }
        if (heldByAnExport(part)) continue;
        ::unlink(part.constData());
        f.remove();
    }
}

namespace {

// CSV and clipboard text ----------------------------------------------------------

bool runsAsFormula(QChar first) {
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
           first == u'\r';
}

// The guard is an apostrophe, which a reader of the file takes off before such a
// character. A value that itself starts with apostrophes before one gets the guard
// too, so that the apostrophe taken off is ours and not the value's.
bool needsGuard(const QString& value) {
    qsizetype i = 0;
    while (i < value.size() && value[i] == u'\'') ++i;
    return i < value.size() && runsAsFormula(value[i]);
}

// A spreadsheet that guesses the separator of a CSV (LibreOffice's import takes comma,
// semicolon and tab at once) would split an unquoted value at ';' or a tab: such a
// value is quoted too, which RFC 4180 allows. Pasted text is split at tabs alone.
bool needsQuotes(QChar c, QChar separator) {
    if (c == separator || c == u'"' || c == u'\r' || c == u'\n') return true;
    return separator == u',' && (c == u';' || c == u'\t');
}

void appendField(QString& out, const QString& value, QChar separator, bool guardFormulas) {
    const bool guard = guardFormulas && needsGuard(value);
    bool quote = false;
    for (QChar c : value) {
        if (needsQuotes(c, separator)) {
            quote = true;
            break;
        }
    }
    if (!quote) {
        if (guard) out += u'\'';
        out += value;
        return;
    }
    out += u'"';
    if (guard) out += u'\'';
    for (QChar c : value) {
        if (c == u'"') out += u'"';
        out += c;
    }
    out += u'"';
}

template <typename ValueOf>
void appendLine(QString& out, size_t count, ValueOf valueOf, QChar separator, bool guardFormulas) {
    const qsizetype start = out.size();
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += separator;
        appendField(out, valueOf(i), separator, guardFormulas);
    }
    // A line with nothing on it reads back as no row at all.
    if (count > 0 && out.size() == start) out += u"\"\"";
    out += u"\r\n";
}

void appendHeader(QString& out, const std::vector<ExportColumn>& columns, QChar separator,
                  bool guardFormulas) {
    appendLine(
        out, columns.size(), [&](size_t i) -> const QString& { return columns[i].caption; }, separator,
        guardFormulas);
}

void appendRecord(QString& out, const std::vector<ExportColumn>& columns, const StoredRecord& r,
                  QChar separator, bool guardFormulas) {
    appendLine(
        out, columns.size(), [&](size_t i) -> const QString& { return r.fields[columns[i].field]; },
        separator, guardFormulas);
}

}  // namespace

QString clipboardText(const std::vector<ExportColumn>& columns, const std::vector<StoredRecord>& rows) {
    QString out;
    appendHeader(out, columns, u'\t', false);
    for (const StoredRecord& r : rows) appendRecord(out, columns, r, u'\t', false);
    return out;
}

// Each step throws CatalogueError when it fails.
class TableExport::Writer {
public:
    virtual ~Writer() = default;
    virtual void start(const QString& target) = 0;
    virtual void add(const std::vector<StoredRecord>& rows) = 0;
    virtual void finish() = 0;
};

namespace {

class CsvWriter final : public TableExport::Writer {
public:
    explicit CsvWriter(std::vector<ExportColumn> columns) : columns_(std::move(columns)) {}

    void start(const QString& target) override {
        file_.create(target);
        appendHeader(text_, columns_, u',', true);
        file_.write(QByteArrayLiteral("\xEF\xBB\xBF") + text_.toUtf8());
    }

    void add(const std::vector<StoredRecord>& rows) override {
        text_.resize(0);  // keeps the buffer for the next chunk
        for (const StoredRecord& r : rows) appendRecord(text_, columns_, r, u',', true);
        file_.write(text_.toUtf8());
    }

    void finish() override { file_.commit(); }

private:
    std::vector<ExportColumn> columns_;
    TempFile file_;
    QString text_;
};

// xlsx ----------------------------------------------------------------------------

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// libxlsxwriter writes these as _xHHHH_ itself.
bool escapedByLibrary(QChar c) {
    return c.unicode() < 0x20 && c != u'\t' && c != u'\n';
}
// NUL would end its C string; U+FFFE and U+FFFF may not stand in XML.
bool escapedHere(QChar c) {
    return c.unicode() == 0 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF;
}
// Whether the text written from value[i] == '_' on would read "_xHHHH_", which a
// spreadsheet turns into one character.
bool looksEscaped(const QString& value, qsizetype i) {
    if (i + 6 >= value.size() || value[i + 1] != u'x') return false;
    for (qsizetype k = i + 2; k < i + 6; ++k)
        if (!isHexDigit(value[k])) return false;
    const QChar end = value[i + 6];
    return end == u'_' || escapedByLibrary(end) || escapedHere(end);
}

QString escapeSequence(ushort code) {
    return QStringLiteral("_x%1_").arg(QString::number(code, 16).toUpper(), 4, u'0');
}

// The UTF-8 text to hand to libxlsxwriter so that a spreadsheet reads back `value`.
QByteArray cellText(const QString& value) {
    bool plain = true;
    for (QChar c : value) {
        if (c == u'_' || escapedHere(c)) {
            plain = false;
            break;
        }
    }
    if (plain) return value.toUtf8();
    QString out;
    out.reserve(value.size() + 14);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (escapedHere(c))
            out += escapeSequence(c.unicode());
        else if (c == u'_' && looksEscaped(value, i))
            out += escapeSequence(u'_');
        else
            out += c;
    }
    return out.toUtf8();
}

bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Columns of the longest line, East Asian characters counting two.
int displayWidth(const QString& value) {
    int widest = 0;
    int line = 0;
    for (char32_t c : value.toUcs4()) {
        if (c == U'\n' || c == U'\r') {
            line = 0;
            continue;
        }
        line += isWide(c) ? 2 : 1;
        widest = std::max(widest, line);
    }
    return widest;
}

constexpr int kWidthSampleRows = 200;
constexpr double kMinWidth = 8;
constexpr double kMaxWidth = 60;
// Room at close for a sheet's head and tail around its rows, and for the largest
// fixed part of the package (the theme, some 7 KB).
constexpr uint64_t kAssemblyMargin = 64 * 1024;

class XlsxWriter final : public TableExport::Writer {
public:
    XlsxWriter(std::vector<ExportColumn> columns, ExportOptions options)
        : columns_(std::move(columns)), options_(options), widths_(columns_.size(), 0) {
        options_.rowsPerSheet = std::clamp<int64_t>(options_.rowsPerSheet, 1, kMaxSheetDataRows);
    }

    ~XlsxWriter() override {
        if (workbook_) lxw_workbook_free(workbook_);  // writes nothing
    }

    void start(const QString& target) override {
        file_.create(target);
        file_.closeHandle();
        // The row data waits in files beside the target, on the disk that must hold
        // the result anyway; libxlsxwriter removes their names at once.
        tmpdir_ = QFile::encodeName(file_.folder());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = tmpdir_.data();
        workbook_ = workbook_new_opt(file_.path().constData(), &options);
        if (!workbook_) throw writeFailed(QStringLiteral("workbook_new_opt failed"));
        bold_ = workbook_add_format(workbook_);
        format_set_bold(bold_);
        text_ = workbook_add_format(workbook_);
        format_set_num_format(text_, "@");  // what is typed in later stays text too
        for (size_t i = 0; i < columns_.size(); ++i) widths_[i] = displayWidth(columns_[i].caption);
        newSheet();
    }

    void add(const std::vector<StoredRecord>& rows) override {
        for (const StoredRecord& r : rows) {
            if (rowsInSheet_ == options_.rowsPerSheet) newSheet();
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (r.fields[columns_[i].field].size() > kMaxCellLength) throw tooLong(r, columns_[i].field);
            }
            Sheet& sheet = sheets_.back();
            const lxw_row_t row = static_cast<lxw_row_t>(rowsInSheet_ + 1);
            uint64_t bound = 64;
            bool wrote = false;
            for (size_t i = 0; i < columns_.size(); ++i) {
                const QString& value = r.fields[columns_[i].field];
                if (value.isEmpty()) continue;  // an empty cell is no cell
                const QByteArray bytes = cellText(value);
                writeCell(sheet.worksheet, row, static_cast<lxw_col_t>(i), bytes, r, columns_[i].field);
                bound += static_cast<uint64_t>(bytes.size()) * 7 + 64;
                wrote = true;
            }
            if (wrote) sheet.pendingBound = bound;
            // Writing a row sends the one before it to the sheet's file.
            if (std::ferror(sheet.worksheet->optimize_tmpfile)) throw systemError(errno != 0 ? errno : EIO);
            if (sampledRows_ < kWidthSampleRows) {
                for (size_t i = 0; i < columns_.size(); ++i)
                    widths_[i] = std::max(widths_[i], displayWidth(r.fields[columns_[i].field]));
                ++sampledRows_;
            }
            ++rowsInSheet_;
        }
        flushSheet(sheets_.back());
    }

    void finish() override {
        for (Sheet& sheet : sheets_) {
            flushSheet(sheet);
            for (size_t i = 0; i < columns_.size(); ++i) {
                const double width = std::clamp(widths_[i] + 2.0, kMinWidth, kMaxWidth);
                worksheet_set_column(sheet.worksheet, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i),
                                     width, text_);
            }
        }
        checkFileSizeLimit();
        errno = 0;
        const lxw_error e = workbook_close(workbook_);
        const int err = errno;
        workbook_ = nullptr;
        if (e != LXW_NO_ERROR) {
            const CatalogueError system = err != 0 ? systemError(err) : writeFailed({});
            const QString library = QString::fromUtf8(lxw_strerror(e));
            throw CatalogueError(system.kind(), system.detail().isEmpty()
                                                    ? library
                                                    : library + QStringLiteral(": ") + system.detail());
        }
        file_.commit();
    }

private:
    struct Sheet {
        lxw_worksheet* worksheet = nullptr;
        uint64_t pendingBound = 0;  // most bytes the row still held in memory can take
    };

    // One data cell, in the text format, so that what is typed into it later stays
    // text as well. The value's length was checked already; the text handed on can
    // be longer (each _xHHHH_ look-alike or NUL costs six more characters), which
    // the library would refuse by its own count. Such a cell is written with a
    // stand-in, and the stand-in's text replaced by the real one, escaped as the
    // library escapes it, before the row goes to the sheet's file.
    // `r` and `field` are the value's record and field, for the error.
    void writeCell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const QByteArray& bytes,
                   const StoredRecord& r, int field) const {
        const bool fits = lxw_utf8_strlen(bytes.constData()) <= static_cast<size_t>(kMaxCellLength);
        const lxw_error e = worksheet_write_string(ws, row, col, fits ? bytes.constData() : "_", text_);
        if (e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) throw tooLong(r, field);
        if (e != LXW_NO_ERROR) throw writeFailed(QString::fromUtf8(lxw_strerror(e)));
        if (fits) return;
        // Constant memory keeps the row being written in the sheet's array of cells.
        lxw_cell* cell = ws->array ? ws->array[col] : nullptr;
        if (!cell || cell->type != INLINE_STRING_CELL || cell->row_num != row)
            throw writeFailed(QStringLiteral("no inline cell for a long value"));
        char* text = lxw_has_control_characters(bytes.constData())
                         ? lxw_escape_control_characters(bytes.constData())
                         : strdup(bytes.constData());
        if (!text) throw systemError(ENOMEM);
        std::free(cell->u.string);  // the library frees the cell's text with free()
        cell->u.string = text;
    }

    static CatalogueError tooLong(const StoredRecord& r, int field) {
        return CatalogueError(Kind::CellTooLong, {},
                              CatalogueError::Place{{}, r.fields[0], r.fields[1], field});
    }

    void newSheet() {
        if (!sheets_.empty()) flushSheet(sheets_.back());
        QString name = QStringLiteral("数据");
        if (!sheets_.empty()) name += u' ' + QString::number(sheets_.size() + 1);
        errno = 0;
        lxw_worksheet* ws = workbook_add_worksheet(workbook_, name.toUtf8().constData());
        if (!ws || !ws->optimize_tmpfile) {
            throw errno != 0 ? systemError(errno)
                             : writeFailed(QStringLiteral("workbook_add_worksheet failed"));
        }
        worksheet_freeze_panes(ws, 1, 0);
        Sheet sheet;
        sheet.worksheet = ws;
        sheet.pendingBound = 64;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const QByteArray bytes = cellText(columns_[i].caption);
            worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), bytes.constData(), bold_);
            sheet.pendingBound += static_cast<uint64_t>(bytes.size()) * 7 + 64;
        }
        sheets_.push_back(sheet);
        rowsInSheet_ = 0;
    }

    // Puts what the sheet's file holds in its buffer on disk, so a failing write
    // shows now.
    static void flushSheet(Sheet& sheet) {
        FILE* f = sheet.worksheet->optimize_tmpfile;
        errno = 0;
        if (std::fflush(f) != 0 || std::ferror(f)) throw systemError(errno != 0 ? errno : EIO);
    }

    // At close libxlsxwriter copies each sheet's rows into one more file without
    // checking those writes, so a sheet that cannot grow that far under the file size
    // limit would come out cut short yet reported as written. Refuse it before.
    void checkFileSizeLimit() const {
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
        for (const Sheet& sheet : sheets_) {
            const long written = std::ftell(sheet.worksheet->optimize_tmpfile);
            const uint64_t needed =
                static_cast<uint64_t>(std::max(written, 0L)) + sheet.pendingBound + kAssemblyMargin;
            if (written < 0 || needed > limit.rlim_cur) throw systemError(EFBIG);
        }
    }

    std::vector<ExportColumn> columns_;
    ExportOptions options_;
    TempFile file_;
    QByteArray tmpdir_;
    lxw_workbook* workbook_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_format* text_ = nullptr;
    std::vector<Sheet> sheets_;
    int64_t rowsInSheet_ = 0;
    std::vector<int> widths_;
    int sampledRows_ = 0;
};

}  // namespace

TableExport::TableExport(ExportFormat format, const QString& targetPath, std::vector<ExportColumn> columns,
                         ExportOptions options)
    : target_(targetPath) {
    for ([[maybe_unused]] const ExportColumn& c : columns) Q_ASSERT(c.field >= 0 && c.field < kFieldCount);
    if (format == ExportFormat::Csv)
        writer_ = std::make_unique<CsvWriter>(std::move(columns));
    else
        writer_ = std::make_unique<XlsxWriter>(std::move(columns), options);
    try {
        writer_->start(targetPath);
    } catch (const CatalogueError& e) {
        fail(e);
    }
}

TableExport::~TableExport() = default;

void TableExport::addRows(const std::vector<StoredRecord>& rows) {
    if (failure_) throw *failure_;
    if (cancelled_ || finished_) return;
    try {
        writer_->add(rows);
    } catch (const CatalogueError& e) {
        fail(e);
    }
    rows_ += static_cast<int64_t>(rows.size());
}

void TableExport::finish() {
    if (failure_) throw *failure_;
    if (cancelled_ || finished_) return;
    try {
        writer_->finish();
    } catch (const CatalogueError& e) {
        fail(e);
    }
    writer_.reset();
    finished_ = true;
}

void TableExport::cancel() {
    if (finished_ || failure_) return;
    cancelled_ = true;
    writer_.reset();  // removes the temporary file
}

void TableExport::fail(CatalogueError error) {
    CatalogueError::Place place = error.place().value_or(CatalogueError::Place{});
    place.file = target_;
    failure_.emplace(error.kind(), error.detail(), std::move(place));
    writer_.reset();  // removes the temporary file
    throw *failure_;
}

}  // namespace gps
