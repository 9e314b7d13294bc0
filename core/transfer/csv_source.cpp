#include "csv_source.h"

#include <QFile>
#include <QStringDecoder>
#include <array>
#include <optional>
#include <string>

namespace gps {

namespace {

using Kind = CatalogueError::Kind;

constexpr qint64 kBlockBytes = 1 << 20;
constexpr int64_t kMaxRowBytes = 16 << 20;

enum class Encoding { Utf8, Utf16LE, Utf16BE, Gb18030 };

// No UTF-8 holds this byte: it stands for what cannot be text (an unpaired UTF-16
// surrogate), so the row holding it is refused as unreadable.
constexpr char kNoText = '\xFF';

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Well-formed UTF-8: no stray or missing continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool validUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (end - p <= more) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int k = 2; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += more + 1;
    }
    return true;
}

bool isAscii(const std::string& s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The file as bytes in UTF-8 or GB18030, a block at a time. UTF-16 is turned into
// UTF-8 on the way. Structure (quotes, separators, line ends) is ASCII, and no byte
// of a multi-byte character in either encoding is one of those, so rows and cells
// are split on the bytes and only the cells' texts are decoded.
class ByteStream {
public:
    explicit ByteStream(const QString& path) : file_(path) {
        if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            throw CatalogueError(
                file_.error() == QFileDevice::PermissionsError ? Kind::NoPermission : Kind::CannotOpen,
                file_.errorString());
        }
        size_ = file_.size();
    }

    int64_t size() const { return size_; }

    // Reads from `offset` on (past the byte-order mark).
    void start(qint64 offset, Encoding encoding) {
        encoding_ = encoding;
        if (!file_.seek(offset)) throw CatalogueError(Kind::Io, file_.errorString());
        blockStart_ = blockEnd_ = offset;
        buf_.clear();
        pos_ = 0;
        carry_.clear();
        atEnd_ = false;
    }

    // The next byte, or -1 at the end.
    int get() {
        if (pos_ == buf_.size() && !refill()) return -1;
        return static_cast<unsigned char>(buf_[pos_++]);
    }

    // Bytes of the file read so far.
    int64_t position() const {
        if (buf_.empty()) return blockEnd_;
        return blockStart_ + static_cast<int64_t>((blockEnd_ - blockStart_) * (double(pos_) / buf_.size()));
    }

private:
    bool refill() {
        buf_.clear();
        pos_ = 0;
        while (buf_.empty()) {
            if (atEnd_) return false;
            std::string raw = carry_;
            carry_.clear();
            const size_t had = raw.size();
            raw.resize(had + kBlockBytes);
            const qint64 n = file_.read(raw.data() + had, kBlockBytes);
            if (n < 0) throw CatalogueError(Kind::Io, file_.errorString());
            raw.resize(had + static_cast<size_t>(n));
            blockStart_ = blockEnd_;
            blockEnd_ += n;
            if (n == 0) atEnd_ = true;
            if (encoding_ == Encoding::Utf16LE || encoding_ == Encoding::Utf16BE) {
                fromUtf16(raw);
            } else {
                buf_.swap(raw);
            }
        }
        return true;
    }

    void fromUtf16(const std::string& raw) {
        const bool le = encoding_ == Encoding::Utf16LE;
        size_t i = 0;
        auto unitAt = [&](size_t k) -> char16_t {
            const auto a = static_cast<unsigned char>(raw[k]);
            const auto b = static_cast<unsigned char>(raw[k + 1]);
            return static_cast<char16_t>(le ? (b << 8 | a) : (a << 8 | b));
        };
        buf_.reserve(raw.size() * 3 / 2);
        while (i + 1 < raw.size()) {
            const char16_t u = unitAt(i);
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (i + 3 >= raw.size()) {
                    if (!atEnd_) break;  // its other half comes with the next block
                    buf_.push_back(kNoText);
                    i += 2;
                    continue;
                }
                const char16_t low = unitAt(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    appendUtf8(buf_, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                    i += 4;
                } else {
                    buf_.push_back(kNoText);
                    i += 2;
                }
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                buf_.push_back(kNoText);
                i += 2;
            } else {
                appendUtf8(buf_, u);
                i += 2;
            }
        }
        if (atEnd_ && i < raw.size()) {
            buf_.push_back(kNoText);  // half a code unit
        } else {
            carry_.assign(raw, i, std::string::npos);
        }
    }

    QFile file_;
    int64_t size_ = 0;
    Encoding encoding_ = Encoding::Utf8;
    std::string buf_;
    size_t pos_ = 0;
    std::string carry_;
    qint64 blockStart_ = 0;
    qint64 blockEnd_ = 0;
    bool atEnd_ = false;
};

bool guardedStart(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

bool guarded(const QString& v) {
    if (v.size() < 2 || v[0] != u'\'') return false;
    qsizetype i = 1;
    while (i < v.size() && v[i] == u'\'') ++i;
    return i < v.size() && guardedStart(v[i]);
}

class CsvSource final : public RecordSource {
public:
    explicit CsvSource(const QString& path) : in_(path) {
        char bom[3] = {};
        {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) f.read(bom, 3);
        }
        // The byte-order mark is the file's; a U+FEFF after it is the text's own.
        if (bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF') {
            offset_ = 3;
            encoding_ = Encoding::Utf8;
        } else if (bom[0] == '\xFF' && bom[1] == '\xFE') {
            offset_ = 2;
            encoding_ = Encoding::Utf16LE;
        } else if (bom[0] == '\xFE' && bom[1] == '\xFF') {
            offset_ = 2;
            encoding_ = Encoding::Utf16BE;
        }
        const bool marked = offset_ > 0;
        // The separator is the one that splits the first row into the most field
        // names; without a BOM, a first row that is no UTF-8 is GB18030 (the field
        // names are Chinese, so it tells).
        int best = -1;
        bool firstRowUtf8 = true;
        for (const char sep : {',', ';', '\t'}) {
            in_.start(offset_, encoding_);
            separator_ = sep;
            bool utf8 = true;
            int known = 0;
            try {
                if (!readFirstRow()) throw CatalogueError(Kind::EmptyFile, path);
                for (size_t c = 0; c < count_; ++c) utf8 = utf8 && validUtf8(cells_[c]);
                const Encoding guess = utf8 || marked ? Encoding::Utf8 : Encoding::Gb18030;
                for (size_t c = 0; c < count_; ++c) {
                    if (SheetColumns::isKnownName(decodeAs(cells_[c], guess))) ++known;
                }
            } catch (const CatalogueError& e) {
                // Split this way the first row is no text or never ends: another
                // way tells, or the reading below says why.
                if (e.kind() != Kind::UnclosedQuote && e.kind() != Kind::UnreadableText) throw;
                continue;
            }
            if (known > best) {
                best = known;
                chosen_ = sep;
                firstRowUtf8 = utf8;
            }
        }
        if (!marked && !firstRowUtf8) encoding_ = Encoding::Gb18030;
        separator_ = chosen_;
        row_ = 0;
        skipLf_ = false;
        in_.start(offset_, encoding_);
        // A first row that cannot be read is no table's: a binary file (a catalogue
        // chosen by mistake) ends up here.
        try {
            readFirstRow();
            decodeCells();
        } catch (const CatalogueError& e) {
            if (e.kind() == Kind::UnreadableText)
                throw CatalogueError(Kind::NotASpreadsheet, QStringLiteral("the first row is no text"));
            if (e.kind() == Kind::UnclosedQuote)
                throw CatalogueError(Kind::NotASpreadsheet,
                                     QStringLiteral("a quote in the first row never closed"));
            throw;
        }
        columns_.emplace(values_);
    }

    bool next(DeviceRecord& record) override {
        while (readRow()) {
            decodeCells();
            if (columns_->fill(values_, record, rowReference())) return true;
        }
        return false;
    }

    int64_t position() const override { return in_.position(); }
    int64_t size() const override { return in_.size(); }
    QString rowReference() const override { return QString::number(row_); }

private:
    // Reads rows up to the first that is not blank; false when there is none.
    bool readFirstRow() {
        row_ = 0;
        skipLf_ = false;
        while (readRow()) {
            for (size_t c = 0; c < count_; ++c) {
                if (!cells_[c].empty()) return true;
            }
        }
        return false;
    }

    std::string& newCell() {
        if (count_ == cells_.size()) cells_.emplace_back();
        std::string& cell = cells_[count_++];
        cell.clear();
        return cell;
    }

    // One row's cells as bytes, quotes undone; false at the end of the file.
    bool readRow() {
        count_ = 0;
        int c = in_.get();
        if (skipLf_) {
            skipLf_ = false;
            if (c == '\n') c = in_.get();
        }
        if (c < 0) return false;
        ++row_;
        enum class State { Start, Plain, Quoted, AfterQuote } state = State::Start;
        std::string* cell = &newCell();
        int64_t bytes = 0;
        for (;; c = in_.get()) {
            if (c < 0) {
                if (state == State::Quoted) throw CatalogueError(Kind::UnclosedQuote, rowReference());
                return true;
            }
            // A quote never closed would otherwise gather the rest of the file into
            // one value; no device's row comes near this.
            if (++bytes > kMaxRowBytes) {
                if (state == State::Quoted) throw CatalogueError(Kind::UnclosedQuote, rowReference());
                throw CatalogueError(Kind::NotASpreadsheet,
                                     QStringLiteral("row %1 is over 16 MiB").arg(row_));
            }
            if (state == State::Quoted) {
                if (c == '"')
                    state = State::AfterQuote;
                else
                    cell->push_back(static_cast<char>(c));
            } else if (c == separator_) {
                cell = &newCell();
                state = State::Start;
            } else if (c == '\n') {
                return true;
            } else if (c == '\r') {
                skipLf_ = true;
                return true;
            } else if (state == State::Start && c == '"') {
                state = State::Quoted;
            } else if (state == State::AfterQuote && c == '"') {
                cell->push_back('"');
                state = State::Quoted;
            } else {
                // Text after a closing quote, or a quote inside an unquoted value,
                // is kept as written.
                cell->push_back(static_cast<char>(c));
                state = State::Plain;
            }
        }
    }

    QString decodeAs(const std::string& bytes, Encoding encoding) {
        if (isAscii(bytes)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
        if (encoding == Encoding::Gb18030) {
            gb18030_.resetState();
            QString text = gb18030_(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
            if (gb18030_.hasError()) throw CatalogueError(Kind::UnreadableText, rowReference());
            return text;
        }
        if (!validUtf8(bytes)) throw CatalogueError(Kind::UnreadableText, rowReference());
        return textFromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }

    void decodeCells() {
        values_.resize(count_);
        const Encoding cellEncoding = encoding_ == Encoding::Gb18030 ? Encoding::Gb18030 : Encoding::Utf8;
        for (size_t c = 0; c < count_; ++c) {
            QString v = decodeAs(cells_[c], cellEncoding);
            // The export's formula guard, where it put one: before such a character,
            // or before apostrophes that precede one.
            if (guarded(v)) v.remove(0, 1);
            values_[c] = std::move(v);
        }
    }

    ByteStream in_;
    qint64 offset_ = 0;
    Encoding encoding_ = Encoding::Utf8;
    char separator_ = ',';
    char chosen_ = ',';
    QStringDecoder gb18030_{"GB18030", QStringDecoder::Flag::ConvertInitialBom};
    std::vector<std::string> cells_;
    size_t count_ = 0;
    std::vector<QString> values_;
    int64_t row_ = 0;
    bool skipLf_ = false;
    std::optional<SheetColumns> columns_;
};

}  // namespace

std::unique_ptr<RecordSource> openCsv(const QString& path) {
    return std::make_unique<CsvSource>(path);
}

}  // namespace gps
