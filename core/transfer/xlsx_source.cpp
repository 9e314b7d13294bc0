#include "xlsx_source.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>
#include <unzip.h>

namespace gps {

namespace {

using Kind = CatalogueError::Kind;
using Token = QXmlStreamReader::TokenType;

CatalogueError damaged(const QString& why) {
    return CatalogueError(Kind::NotASpreadsheet, why);
}

CatalogueError systemError(int err) {
    const bool noRoom = err == ENOSPC || err == EDQUOT || err == EFBIG;
    return CatalogueError(noRoom ? Kind::DiskFull : Kind::Io, qt_error_string(err));
}

// The archive, one entry open at a time.
class Zip {
public:
    explicit Zip(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        zip_ = unzOpen64(name.constData());
        if (!zip_) throw damaged(QStringLiteral("not a readable zip archive"));
    }
    ~Zip() { unzClose(zip_); }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    // Makes `entry` the current one; false when the archive has no such entry.
    bool locate(const QString& entry) { return unzLocateFile(zip_, entry.toUtf8().constData(), 1) == UNZ_OK; }

    int64_t sizeOf(const QString& entry) {
        if (!locate(entry)) return -1;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return -1;
        return static_cast<int64_t>(info.uncompressed_size);
    }

    unzFile handle() const { return zip_; }

private:
    unzFile zip_ = nullptr;
};

// One XML entry of the archive, inflated a piece at a time as the reader asks.
class XmlEntry {
public:
    XmlEntry(Zip& zip, QString name) : zip_(zip), name_(std::move(name)) {
        if (!zip_.locate(name_)) throw damaged(QStringLiteral("no %1 in the archive").arg(name_));
        if (unzOpenCurrentFile(zip_.handle()) != UNZ_OK)
            throw damaged(QStringLiteral("%1 cannot be opened").arg(name_));
        open_ = true;
    }
    ~XmlEntry() {
        if (open_) unzCloseCurrentFile(zip_.handle());
    }
    XmlEntry(const XmlEntry&) = delete;
    XmlEntry& operator=(const XmlEntry&) = delete;

    Token next() {
        for (;;) {
            const Token t = xml_.readNext();
            if (t != Token::Invalid) return t;
            if (xml_.error() != QXmlStreamReader::PrematureEndOfDocumentError || !open_)
                throw damaged(QStringLiteral("%1: %2").arg(name_, xml_.errorString()));
            feed();
        }
    }

    // Every token up to the end of the document.
    template <typename F>
    void each(F&& f) {
        for (Token t = next(); t != Token::EndDocument; t = next()) f(t);
    }

    QXmlStreamReader& xml() { return xml_; }
    int64_t consumed() const { return consumed_; }
    const QString& name() const { return name_; }

private:
    void feed() {
        constexpr int kChunk = 1 << 16;
        QByteArray chunk(kChunk, Qt::Uninitialized);
        const int n = unzReadCurrentFile(zip_.handle(), chunk.data(), kChunk);
        if (n < 0) throw damaged(QStringLiteral("%1: inflating failed (%2)").arg(name_).arg(n));
        if (n == 0) {
            open_ = false;
            if (unzCloseCurrentFile(zip_.handle()) != UNZ_OK)
                throw damaged(QStringLiteral("%1: checksum mismatch").arg(name_));
            return;  // the reader now reports the document's early end
        }
        chunk.truncate(n);
        consumed_ += n;
        xml_.addData(chunk);
    }

    Zip& zip_;
    QString name_;
    QXmlStreamReader xml_;
    bool open_ = false;
    int64_t consumed_ = 0;
};

bool isHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A cell text as written: _xHHHH_ stands for the UTF-16 code unit HHHH (how control
// characters, and an underscore that would read as such an escape, are written).
QString unescaped(const QString& s) {
    qsizetype i = s.indexOf(QLatin1String("_x"));
    if (i < 0) return s;
    QString out = s.left(i);
    out.reserve(s.size());
    for (; i < s.size(); ++i) {
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && isHex(s[i + 2]) && isHex(s[i + 3]) &&
            isHex(s[i + 4]) && isHex(s[i + 5]) && s[i + 6] == u'_') {
            out += QChar(static_cast<char16_t>(s.mid(i + 2, 4).toUShort(nullptr, 16)));
            i += 6;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A temporary file that is written once and then read at any offset, through a
// small window. It has no name, so nothing is left behind however the program ends.
class SpillFile {
public:
    SpillFile() {
        const QByteArray folder = QFile::encodeName(QDir::tempPath());
#ifdef O_TMPFILE
        fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
        if (fd_ < 0) {
            QByteArray name = folder + "/gps-sheet-XXXXXX";
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(name.constData());
        }
        if (fd_ < 0) throw CatalogueError(Kind::CannotOpen, qt_error_string(errno));
    }
    ~SpillFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    void append(const void* data, size_t n) {
        const char* p = static_cast<const char*>(data);
        pending_.insert(pending_.end(), p, p + n);
        size_ += static_cast<int64_t>(n);
        if (pending_.size() >= kWriteBuffer) flush();
    }

    void flush() {
        const char* p = pending_.data();
        size_t left = pending_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw systemError(errno);
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        pending_.clear();
    }

    int64_t size() const {
        return size_;
    }

    // After flush(): `n` bytes from `offset` into `out`.
    void read(int64_t offset, size_t n, char* out) {
        if (offset < windowStart_ || offset + static_cast<int64_t>(n) > windowStart_ + windowSize_) {
            if (n > kWindow) {
                readAt(offset, n, out);
                return;
            }
            window_.resize(kWindow);
            windowStart_ = offset;
            windowSize_ = readAt(offset, kWindow, window_.data(), true);
            if (windowSize_ < static_cast<int64_t>(n))
                throw damaged(QStringLiteral("temporary file cut short"));
        }
        std::memcpy(out, window_.data() + (offset - windowStart_), n);
    }

private:
    static constexpr size_t kWriteBuffer = 1 << 20;
    static constexpr size_t kWindow = 1 << 16;

    int64_t readAt(int64_t offset, size_t n, char* out, bool shortOk = false) {
        size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                throw systemError(errno);
            }
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        if (done < n && !shortOk) throw damaged(QStringLiteral("temporary file cut short"));
        return static_cast<int64_t>(done);
    }

    int fd_ = -1;
    std::vector<char> pending_;
    int64_t size_ = 0;
    std::vector<char> window_;
    int64_t windowStart_ = 0;
    int64_t windowSize_ = 0;
};

// The workbook's shared strings, by number. A table of usual size is kept in
// memory; past a bound (a sheet written by another program may hold millions) all
// of them move to a temporary file, with the offsets where each ends in a second
// one, and are read back as cells ask for them. Recently read short strings are
// kept in a small cache, as a column's values repeat.
class SharedStrings {
public:
    void add(const QString& s) {
        if (!spilled_ && (arena_.size() + s.size() > kArenaChars || ends_.size() >= kInMemoryStrings))
            spill();
        if (spilled_) {
            append(s);
        } else {
            arena_ += s;
            ends_.push_back(static_cast<uint32_t>(arena_.size()));
        }
        ++count_;
    }

    void finish() {
        if (!spilled_) return;
        data_->flush();
        index_->flush();
    }

    QString at(int64_t i) {
        if (i < 0 || i >= count_) throw damaged(QStringLiteral("shared string %1 of %2").arg(i).arg(count_));
        if (!spilled_) {
            const uint32_t start = i == 0 ? 0 : ends_[static_cast<size_t>(i - 1)];
            return arena_.mid(start, ends_[static_cast<size_t>(i)] - start);
        }
        Cached& slot = cache_[static_cast<size_t>(i) % cache_.size()];
        if (slot.index == i) return slot.text;
        uint64_t bounds[2] = {0, 0};
        if (i == 0)
            index_->read(0, sizeof(uint64_t), reinterpret_cast<char*>(&bounds[1]));
        else
            index_->read((i - 1) * int64_t(sizeof(uint64_t)), sizeof bounds, reinterpret_cast<char*>(bounds));
        if (bounds[1] < bounds[0] || bounds[1] > static_cast<uint64_t>(data_->size()))
            throw damaged(QStringLiteral("temporary file damaged"));
        QString text(static_cast<qsizetype>((bounds[1] - bounds[0]) / sizeof(char16_t)), Qt::Uninitialized);
        data_->read(static_cast<int64_t>(bounds[0]), static_cast<size_t>(bounds[1] - bounds[0]),
                    reinterpret_cast<char*>(text.data()));
        if (text.size() <= kCachedChars) slot = {i, text};
        return text;
    }

    int64_t count() const { return count_; }
    bool spilled() const { return spilled_; }

private:
    static constexpr qsizetype kArenaChars = 2 << 20;  // 4 MiB of UTF-16
    static constexpr size_t kInMemoryStrings = 1 << 18;
    static constexpr qsizetype kCachedChars = 256;

    void append(const QString& s) {
        data_->append(s.constData(), static_cast<size_t>(s.size()) * sizeof(char16_t));
        const uint64_t end = static_cast<uint64_t>(data_->size());
        index_->append(&end, sizeof end);
    }

    void spill() {
        data_.emplace();
        index_.emplace();
        spilled_ = true;
        uint32_t start = 0;
        for (const uint32_t end : ends_) {
            append(arena_.mid(start, end - start));
            start = end;
        }
        arena_ = QString();
        ends_ = std::vector<uint32_t>();
    }

    QString arena_;
    std::vector<uint32_t> ends_;
    bool spilled_ = false;
    std::optional<SpillFile> data_;
    std::optional<SpillFile> index_;
    int64_t count_ = 0;
    struct Cached {
        int64_t index = -1;
        QString text;
    };
    std::array<Cached, 4096> cache_;
};

// Whether a number format shows a date or a time: a y, m, d, h or s outside quoted
// text, escapes and [colour] or [condition] brackets; [h], [mm], [ss] are elapsed
// time.
bool isDateFormatCode(const QString& code) {
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"') {
            const qsizetype close = code.indexOf(u'"', i + 1);
            if (close < 0) return false;
            i = close;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i + 1);
            if (close < 0) return false;
            const QString inside = code.mid(i + 1, close - i - 1).toLower();
            if (!inside.isEmpty() &&
                (inside.count(u'h') == inside.size() || inside.count(u'm') == inside.size() ||
                 inside.count(u's') == inside.size()))
                return true;
            i = close;
        } else {
            const QChar l = c.toLower();
            if (l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's') return true;
        }
    }
    return false;
}

// The built-in number formats that show dates or times (14–22, 45–47), and those a
// Chinese, Japanese or Korean Excel uses for its own date forms (27–36, 50–58).
bool isBuiltInDateFormat(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// A number as a spreadsheet's General format shows it, without losing a digit:
// whole numbers below 10^15 in their digits, others in the shortest form that reads
// back as the same number, with an exponent as "1E+20".
QString numberText(const QString& v) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d)) return v;
    if (d == 0) return QStringLiteral("0");
    if (std::trunc(d) == d && std::fabs(d) < 1e15) return QString::number(static_cast<qint64>(d));
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    QString out = QString::fromLatin1(buf, r.ptr - buf);
    out.replace(u'e', u'E');
    return out;
}

QString twoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// A date cell's serial number as "YYYY-MM-DD", with " HH:MM:SS" when it holds a
// time of day, or the time alone for a time without a date; "" when out of range.
QString dateText(double serial, bool date1904) {
    if (!(serial >= 0 && serial < 2958466)) return {};
    const auto seconds = static_cast<int64_t>(std::llround(serial * 86400.0));
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    const QString time = twoDigits(int(rest / 3600)) + u':' + twoDigits(int(rest / 60 % 60)) + u':' +
                         twoDigits(int(rest % 60));
    QString date;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(days).toString(Qt::ISODate);
    } else if (days == 0) {
        return time;
    } else if (days == 60) {
        date = QStringLiteral("1900-02-29");  // the day the 1900 date system counts though it never was
    } else {
        date = QDate(1899, 12, days < 60 ? 31 : 30).addDays(days).toString(Qt::ISODate);
    }
    return rest == 0 ? date : date + u' ' + time;
}

// A date written as text (a cell of type "d"): its ISO 8601 form as above.
QString isoDateText(const QString& v) {
    QString t = v;
    if (t.endsWith(u'Z')) t.chop(1);
    const qsizetype dot = t.indexOf(u'.');
    if (dot > 0) t.truncate(dot);
    const qsizetype tee = t.indexOf(u'T');
    if (tee < 0) return t;
    const QString date = t.left(tee);
    QString time = t.mid(tee + 1);
    if (time.size() == 5) time += QStringLiteral(":00");
    if (time == QLatin1String("00:00:00")) return date;
    return date.isEmpty() ? time : date + u' ' + time;
}

// "BC12" → column 54 (0-based), or -1.
int columnOf(const char* ref) {
    int col = 0;
    const char* p = ref;
    for (; *p >= 'A' && *p <= 'Z'; ++p) {
        col = col * 26 + (*p - 'A' + 1);
        if (col > 16384) return -1;
    }
    return p == ref ? -1 : col - 1;
}

constexpr size_t kMaxCellBytes = 1 << 20;

// One cell of a sheet row as written: its column, type, style and the text of its
// value (<v>, or an inline string's <t> runs) as UTF-8.
struct RawCell {
    enum class Type { Number, Shared, Inline, Formula, Boolean, Error, Date };
    int column = 0;
    Type type = Type::Number;
    int style = -1;
    std::string value;
};

// The element's or attribute's name less its namespace prefix, if any.
const char* localName(const XML_Char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// An XML entry of the archive parsed with expat as it is inflated: the sheets and
// the shared strings hold nearly all of a workbook's bytes, and expat reads them
// some twice as fast as Qt's stream reader. The owner sets the handlers, with
// itself as user data, and calls step() until it returns false. A handler may
// suspend the parser (XML_StopParser(parser, XML_TRUE)), so that step() returns
// and the next one resumes, or fail(): no exception may pass through the parser.
class ExpatEntry {
public:
    ExpatEntry(Zip& zip, QString part) : zip_(zip), part_(std::move(part)) {
        if (!zip_.locate(part_)) throw damaged(QStringLiteral("no %1 in the archive").arg(part_));
        if (unzOpenCurrentFile(zip_.handle()) != UNZ_OK)
            throw damaged(QStringLiteral("%1 cannot be opened").arg(part_));
        open_ = true;
        parser_ = XML_ParserCreate(nullptr);
        if (!parser_) {
            unzCloseCurrentFile(zip_.handle());
            throw systemError(ENOMEM);
        }
    }
    ~ExpatEntry() {
        XML_ParserFree(parser_);
        if (open_) unzCloseCurrentFile(zip_.handle());
    }
    ExpatEntry(const ExpatEntry&) = delete;
    ExpatEntry& operator=(const ExpatEntry&) = delete;

    XML_Parser parser() const { return parser_; }

    // Parses on up to a suspension or through the next piece; false once the
    // document has ended.
    bool step() {
        XML_Status status;
        if (suspended_) {
            status = XML_ResumeParser(parser_);
        } else if (finalFed_) {
            return false;
        } else {
            constexpr int kChunk = 1 << 16;
            void* buffer = XML_GetBuffer(parser_, kChunk);
            if (!buffer) throw systemError(ENOMEM);
            const int n = unzReadCurrentFile(zip_.handle(), buffer, kChunk);
            if (n < 0) throw damaged(QStringLiteral("%1: inflating failed (%2)").arg(part_).arg(n));
            if (n == 0) {
                finalFed_ = true;
                open_ = false;
                if (unzCloseCurrentFile(zip_.handle()) != UNZ_OK)
                    throw damaged(QStringLiteral("%1: checksum mismatch").arg(part_));
            }
            consumed_ += n;
            status = XML_ParseBuffer(parser_, n, n == 0);
        }
        if (failure_) throw *failure_;
        if (status == XML_STATUS_ERROR) {
            throw damaged(QStringLiteral("%1: %2 (line %3)")
                              .arg(part_, QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser_))))
                              .arg(XML_GetCurrentLineNumber(parser_)));
        }
        suspended_ = status == XML_STATUS_SUSPENDED;
        return suspended_ || !finalFed_;
    }

    // From a handler: stops the parser; step() throws `error`.
    void fail(CatalogueError error) {
        if (!failure_) failure_ = std::move(error);
        XML_StopParser(parser_, XML_FALSE);
    }
    bool failed() const { return failure_.has_value(); }

    int64_t consumed() const { return consumed_; }
    const QString& part() const { return part_; }

private:
    Zip& zip_;
    QString part_;
    XML_Parser parser_ = nullptr;
    bool open_ = false;
    bool finalFed_ = false;
    bool suspended_ = false;
    int64_t consumed_ = 0;
    std::optional<CatalogueError> failure_;
};

// A worksheet's rows, one at a time: the parser is suspended after each row, so no
// more than one row waits in memory.
class SheetStream {
public:
    SheetStream(Zip& zip, const QString& part) : entry_(zip, part) {
        XML_SetUserData(entry_.parser(), this);
        XML_SetElementHandler(entry_.parser(), &SheetStream::onStart, &SheetStream::onEnd);
        XML_SetCharacterDataHandler(entry_.parser(), &SheetStream::onText);
    }

    // The next row; false at the sheet's end.
    bool next() {
        ready_ = false;
        count_ = 0;
        for (;;) {
            const bool more = entry_.step();
            if (ready_) return true;
            if (!more) return false;
        }
    }

    int64_t row() const { return row_; }
    size_t count() const { return count_; }
    const RawCell& cell(size_t i) const { return cells_[i]; }
    int64_t consumed() const { return entry_.consumed(); }

private:
    static const char* attribute(const XML_Char** atts, const char* name) {
        for (; atts[0]; atts += 2) {
            if (std::strcmp(localName(atts[0]), name) == 0) return atts[1];
        }
        return nullptr;
    }

    static void XMLCALL onStart(void* data, const XML_Char* qualified, const XML_Char** atts) {
        auto* self = static_cast<SheetStream*>(data);
        const char* name = localName(qualified);
        if (std::strcmp(name, "sheetData") == 0) {
            self->inSheetData_ = true;
        } else if (!self->inSheetData_) {
            return;
        } else if (std::strcmp(name, "row") == 0) {
            self->inRow_ = true;
            self->column_ = -1;
            self->count_ = 0;
            const char* r = attribute(atts, "r");
            int64_t number = 0;
            const bool ok = r && std::from_chars(r, r + std::strlen(r), number).ec == std::errc();
            self->row_ = ok ? number : self->row_ + 1;
        } else if (std::strcmp(name, "c") == 0 && self->inRow_) {
            const char* ref = attribute(atts, "r");
            const int at = ref ? columnOf(ref) : self->column_ + 1;
            if (at < 0) {
                self->entry_.fail(
                    damaged(QStringLiteral("%1: cell %2").arg(self->entry_.part(), QString::fromUtf8(ref))));
                return;
            }
            self->column_ = at;
            if (self->count_ == self->cells_.size()) self->cells_.emplace_back();
            RawCell& c = self->cells_[self->count_++];
            c.column = at;
            c.value.clear();
            c.type = typeOf(attribute(atts, "t"));
            const char* style = attribute(atts, "s");
            int s = -1;
            if (style) std::from_chars(style, style + std::strlen(style), s);
            c.style = s;
            self->inCell_ = true;
        } else if (std::strcmp(name, "v") == 0) {
            self->inText_ = self->inCell_;
        } else if (std::strcmp(name, "is") == 0) {
            ++self->inline_;
        } else if (std::strcmp(name, "rPh") == 0) {
            ++self->phonetic_;
        } else if (std::strcmp(name, "t") == 0) {
            self->inText_ = self->inCell_ && self->inline_ > 0 && self->phonetic_ == 0;
        }
    }

    static void XMLCALL onEnd(void* data, const XML_Char* qualified) {
        auto* self = static_cast<SheetStream*>(data);
        const char* name = localName(qualified);
        if (std::strcmp(name, "sheetData") == 0) {
            self->inSheetData_ = false;
        } else if (std::strcmp(name, "v") == 0 || std::strcmp(name, "t") == 0) {
            self->inText_ = false;
        } else if (std::strcmp(name, "is") == 0) {
            --self->inline_;
        } else if (std::strcmp(name, "rPh") == 0) {
            --self->phonetic_;
        } else if (std::strcmp(name, "c") == 0) {
            self->inCell_ = false;
        } else if (std::strcmp(name, "row") == 0 && self->inRow_) {
            self->inRow_ = false;
            self->ready_ = true;
            XML_StopParser(self->entry_.parser(), XML_TRUE);
        }
    }

    static void XMLCALL onText(void* data, const XML_Char* s, int n) {
        auto* self = static_cast<SheetStream*>(data);
        if (!self->inText_ || self->count_ == 0) return;
        std::string& value = self->cells_[self->count_ - 1].value;
        // A cell holds at most 32767 characters, some 230 KB with every one
        // escaped; a longer one is no spreadsheet's and is not gathered.
        if (value.size() + static_cast<size_t>(n) > kMaxCellBytes) {
            self->entry_.fail(damaged(QStringLiteral("%1: a cell over 1 MiB").arg(self->entry_.part())));
            return;
        }
        value.append(s, static_cast<size_t>(n));
    }

    static RawCell::Type typeOf(const char* t) {
        using T = RawCell::Type;
        if (!t || std::strcmp(t, "n") == 0) return T::Number;
        if (std::strcmp(t, "s") == 0) return T::Shared;
        if (std::strcmp(t, "inlineStr") == 0) return T::Inline;
        if (std::strcmp(t, "str") == 0) return T::Formula;
        if (std::strcmp(t, "b") == 0) return T::Boolean;
        if (std::strcmp(t, "e") == 0) return T::Error;
        if (std::strcmp(t, "d") == 0) return T::Date;
        return T::Number;
    }

    ExpatEntry entry_;
    bool ready_ = false;
    bool inSheetData_ = false;
    bool inRow_ = false;
    bool inCell_ = false;
    bool inText_ = false;
    int inline_ = 0;
    int phonetic_ = 0;
    int column_ = -1;
    int64_t row_ = 0;
    std::vector<RawCell> cells_;  // reused row after row, so their texts keep their room
    size_t count_ = 0;
};

// The table of shared strings: each <si>'s text, its runs' <t> joined, a reading
// aid (<rPh>) left out.
class SharedStringsReader {
public:
    SharedStringsReader(Zip& zip, const QString& part, SharedStrings& out) : entry_(zip, part), out_(out) {
        XML_SetUserData(entry_.parser(), this);
        XML_SetElementHandler(entry_.parser(), &SharedStringsReader::onStart, &SharedStringsReader::onEnd);
        XML_SetCharacterDataHandler(entry_.parser(), &SharedStringsReader::onText);
    }

    void read() {
        while (entry_.step()) {
        }
        out_.finish();
    }

private:
    static void XMLCALL onStart(void* data, const XML_Char* qualified, const XML_Char**) {
        auto* self = static_cast<SharedStringsReader*>(data);
        const char* name = localName(qualified);
        if (std::strcmp(name, "si") == 0)
            self->text_.clear();
        else if (std::strcmp(name, "rPh") == 0)
            ++self->phonetic_;
        else if (std::strcmp(name, "t") == 0)
            self->inText_ = self->phonetic_ == 0;
    }

    static void XMLCALL onEnd(void* data, const XML_Char* qualified) {
        auto* self = static_cast<SharedStringsReader*>(data);
        const char* name = localName(qualified);
        if (std::strcmp(name, "si") == 0) {
            if (self->entry_.failed()) return;
            try {
                self->out_.add(unescaped(textFromUtf8(self->text_.data(), qsizetype(self->text_.size()))));
            } catch (const CatalogueError& e) {
                self->entry_.fail(e);  // the temporary file could not be written
            }
        } else if (std::strcmp(name, "rPh") == 0) {
            --self->phonetic_;
        } else if (std::strcmp(name, "t") == 0) {
            self->inText_ = false;
        }
    }

    static void XMLCALL onText(void* data, const XML_Char* s, int n) {
        auto* self = static_cast<SharedStringsReader*>(data);
        if (!self->inText_) return;
        if (self->text_.size() + static_cast<size_t>(n) > kMaxCellBytes) {
            self->entry_.fail(damaged(QStringLiteral("%1: a string over 1 MiB").arg(self->entry_.part())));
            return;
        }
        self->text_.append(s, static_cast<size_t>(n));
    }

    ExpatEntry entry_;
    SharedStrings& out_;
    std::string text_;
    int phonetic_ = 0;
    bool inText_ = false;
};

// The targets of a part's relationships, by Id, resolved against folder "xl/".
QHash<QString, std::pair<QString, QString>> relationships(Zip& zip) {
    QHash<QString, std::pair<QString, QString>> out;  // Id → (type's last word, entry)
    const QString rels = QStringLiteral("xl/_rels/workbook.xml.rels");
    if (!zip.locate(rels)) return out;
    XmlEntry x(zip, rels);
    x.each([&](Token t) {
        if (t != Token::StartElement || x.xml().name() != QLatin1String("Relationship")) return;
        const auto a = x.xml().attributes();
        if (a.value(QLatin1String("TargetMode")) == QLatin1String("External")) return;
        const QString type = a.value(QLatin1String("Type")).toString();
        QString target = a.value(QLatin1String("Target")).toString();
        target = target.startsWith(u'/') ? target.mid(1) : QDir::cleanPath(QStringLiteral("xl/") + target);
        out.insert(a.value(QLatin1String("Id")).toString(), {type.mid(type.lastIndexOf(u'/') + 1), target});
    });
    return out;
}

class XlsxSource final : public RecordSource {
public:
    explicit XlsxSource(const QString& path) : zip_(path) {
        if (!zip_.locate(QStringLiteral("xl/workbook.xml")))
            throw damaged(QStringLiteral("a zip archive without xl/workbook.xml"));
        const auto rels = relationships(zip_);
        readWorkbook(rels);
        QString stringsPart = QStringLiteral("xl/sharedStrings.xml");
        QString stylesPart = QStringLiteral("xl/styles.xml");
        for (const auto& [type, target] : rels) {
            if (type == QLatin1String("sharedStrings")) stringsPart = target;
            if (type == QLatin1String("styles")) stylesPart = target;
        }
        if (zip_.locate(stylesPart)) readStyles(stylesPart);
        if (zip_.locate(stringsPart)) readSharedStrings(stringsPart);
        for (const Sheet& s : sheets_) {
            const int64_t n = zip_.sizeOf(s.part);
            if (n < 0) throw damaged(QStringLiteral("no %1 in the archive").arg(s.part));
            size_ += n;
        }
        if (sheets_.empty()) throw damaged(QStringLiteral("a workbook without a worksheet"));
        // The first row is read now, so a file that is no device table says so
        // before anything is stored.
        startSheet(0);
        while (sheet_ && !columns_) {
            if (!findHeader()) endSheet();
        }
    }

    bool next(DeviceRecord& record) override {
        for (;;) {
            if (!sheet_) return false;
            if (!columns_ && !findHeader()) {
                endSheet();
                continue;
            }
            if (!readRawRow()) {
                endSheet();
                continue;
            }
            if (columns_->fill(cells_, record, rowReference())) return true;
        }
    }

    // The archive's sizes are its own word: a damaged one may under-state them.
    int64_t position() const override { return std::min(size_, done_ + (sheet_ ? sheet_->consumed() : 0)); }
    int64_t size() const override { return size_; }
    QString rowReference() const override {
        return current_ < sheets_.size() ? sheets_[current_].name + u'!' + QString::number(row_) : QString();
    }

private:
    struct Sheet {
        QString name;
        QString part;
    };

    void readWorkbook(const QHash<QString, std::pair<QString, QString>>& rels) {
        XmlEntry x(zip_, QStringLiteral("xl/workbook.xml"));
        x.each([&](Token t) {
            if (t != Token::StartElement) return;
            const auto a = x.xml().attributes();
            if (x.xml().name() == QLatin1String("workbookPr")) {
                const auto v = a.value(QLatin1String("date1904"));
                date1904_ = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (x.xml().name() == QLatin1String("sheet")) {
                QString id;
                for (const QXmlStreamAttribute& at : a) {
                    if (at.name() == QLatin1String("id") && !at.namespaceUri().isEmpty())
                        id = at.value().toString();
                }
                const auto it = rels.find(id);
                // Chart and dialog sheets hold no rows.
                if (it == rels.end() || it->first != QLatin1String("worksheet")) return;
                sheets_.push_back({a.value(QLatin1String("name")).toString(), it->second});
            }
        });
    }

    void readStyles(const QString& part) {
        XmlEntry x(zip_, part);
        QHash<int, bool> customDate;
        bool inCellXfs = false;
        x.each([&](Token t) {
            const QStringView name = x.xml().name();
            if (t == Token::EndElement && name == QLatin1String("cellXfs")) inCellXfs = false;
            if (t != Token::StartElement) return;
            const auto a = x.xml().attributes();
            if (name == QLatin1String("numFmt")) {
                customDate.insert(a.value(QLatin1String("numFmtId")).toInt(),
                                  isDateFormatCode(a.value(QLatin1String("formatCode")).toString()));
            } else if (name == QLatin1String("cellXfs")) {
                inCellXfs = true;
            } else if (name == QLatin1String("xf") && inCellXfs) {
                const int id = a.value(QLatin1String("numFmtId")).toInt();
                const auto custom = customDate.constFind(id);
                dateStyles_.push_back(custom != customDate.cend() ? *custom : isBuiltInDateFormat(id));
            }
        });
    }

    void readSharedStrings(const QString& part) { SharedStringsReader(zip_, part, strings_).read(); }

    void startSheet(size_t index) {
        current_ = index;
        row_ = 0;
        columns_.reset();
        sheet_.emplace(zip_, sheets_[index].part);
    }

    void endSheet() {
        done_ += sheet_->consumed();
        sheet_.reset();
        if (current_ + 1 < sheets_.size()) startSheet(current_ + 1);
    }

    // Reads the sheet's rows up to its first that is not empty, which names its
    // columns; false when the sheet has none.
    bool findHeader() {
        while (readRawRow()) {
            for (const QString& c : cells_) {
                if (!c.isEmpty()) {
                    columns_.emplace(cells_);
                    return true;
                }
            }
        }
        return false;
    }

    // The next row of the sheet into cells_, by column; false at the sheet's end.
    bool readRawRow() {
        cells_.clear();
        if (!sheet_->next()) return false;
        row_ = sheet_->row();
        for (size_t i = 0; i < sheet_->count(); ++i) {
            const RawCell& c = sheet_->cell(i);
            place(c.column,
                  cellText(c.type, c.style, textFromUtf8(c.value.data(), qsizetype(c.value.size()))));
        }
        return true;
    }

    void place(int col, QString text) {
        if (text.isEmpty()) return;
        // Right of the named columns a value is refused at once: no row grows to a
        // sheet's 16384 columns in memory.
        if (columns_ && !columns_->fits(col)) throw CatalogueError(Kind::TooManyCells, rowReference());
        if (static_cast<size_t>(col) >= cells_.size()) cells_.resize(static_cast<size_t>(col) + 1);
        cells_[static_cast<size_t>(col)] = std::move(text);
    }

    QString cellText(RawCell::Type type, int style, const QString& v) {
        using T = RawCell::Type;
        if (type == T::Shared) {
            if (v.isEmpty()) return {};
            bool ok = false;
            const int64_t i = v.trimmed().toLongLong(&ok);
            if (!ok) throw damaged(QStringLiteral("shared string number %1").arg(v));
            return strings_.at(i);
        }
        if (type == T::Inline || type == T::Formula) return unescaped(v);
        if (type == T::Boolean) {
            if (v.isEmpty()) return {};
            return v.trimmed() == QLatin1String("1") || v.trimmed() == QLatin1String("true")
                       ? QStringLiteral("TRUE")
                       : QStringLiteral("FALSE");
        }
        if (type == T::Error) return v;
        if (type == T::Date) return isoDateText(v.trimmed());
        if (v.isEmpty()) return {};
        if (style >= 0 && static_cast<size_t>(style) < dateStyles_.size() &&
            dateStyles_[static_cast<size_t>(style)]) {
            bool ok = false;
            const double serial = v.toDouble(&ok);
            const QString date = ok ? dateText(serial, date1904_) : QString();
            if (!date.isEmpty()) return date;
        }
        return numberText(v);
    }

    Zip zip_;
    std::vector<Sheet> sheets_;
    std::vector<bool> dateStyles_;  // per cell style (xf): whether it shows a date or time
    bool date1904_ = false;
    SharedStrings strings_;
    int64_t size_ = 0;
    int64_t done_ = 0;

    size_t current_ = 0;
    std::optional<SheetStream> sheet_;
    int64_t row_ = 0;
    std::optional<SheetColumns> columns_;
    std::vector<QString> cells_;
};

}  // namespace

bool isXlsxWorkbook(const QString& path) {
    Zip zip(path);
    return zip.locate(QStringLiteral("xl/workbook.xml"));
}

std::unique_ptr<RecordSource> openXlsx(const QString& path) {
    return std::make_unique<XlsxSource>(path);
}

}  // namespace gps
