#include "file_import.h"

#include "catalogue_file.h"
#include "columns.h"

#include <QFileInfo>
#include <QUrl>
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace gps {

namespace {

// Source values as master text: a NULL reads as "" and a number as its digits.
#define SOURCE_TEXT(name, n) "CAST(ifnull(" name ",'') AS TEXT)"

// Detaches the source on every way out of the import.
class AttachedSource {
public:
    explicit AttachedSource(Connection& c) : c_(c) {}
    ~AttachedSource() {
        if (attached_) {
            try {
                c_.exec("DETACH DATABASE src");
            } catch (const CatalogueError&) {
            }
        }
    }
    void attach(const QString& path, const QByteArray& key) {
        // Read-only through a URI, so the chosen file is never created or changed.
        const QString uri = QStringLiteral("file:") +
                            QString::fromUtf8(QUrl::toPercentEncoding(path, "/")) +
                            QStringLiteral("?mode=ro");
        Statement st = c_.prepare("ATTACH DATABASE ?1 AS src KEY ?2");
        st.bind(1, uri);
        st.bind(2, key);
        st.step();
        attached_ = true;
    }

private:
    Connection& c_;
    bool attached_ = false;
};

using Fields = std::array<std::string_view, kFieldCount>;

uint64_t hashOf(const Fields& f) {
    uint64_t h = 0x84222325cbf29ce4ULL;
    for (const std::string_view v : f) {
        h = (h ^ std::hash<std::string_view>{}(v)) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    return h;
}

// The 16 texts of every source record in one buffer, in file order.
class SourceRecords {
public:
    void add(const Statement& st) {
        for (int k = 0; k < kFieldCount; ++k) {
            const std::string_view v = st.utf8(k);
            bytes_.append(v.data(), v.size());
            ends_.push_back(bytes_.size());
        }
        hashes_.push_back(hashOf(fields(hashes_.size())));
    }
    size_t size() const { return hashes_.size(); }
    std::string_view field(size_t i, int k) const {
        const size_t at = i * kFieldCount + static_cast<size_t>(k);
        const size_t begin = at == 0 ? 0 : ends_[at - 1];
        return std::string_view(bytes_).substr(begin, ends_[at] - begin);
    }
    Fields fields(size_t i) const {
        Fields f;
        for (int k = 0; k < kFieldCount; ++k) f[k] = field(i, k);
        return f;
    }
    uint64_t hash(size_t i) const { return hashes_[i]; }
    bool equal(size_t i, const Fields& f) const {
        for (int k = 0; k < kFieldCount; ++k) {
            if (field(i, k) != f[k]) return false;
        }
        return true;
    }

private:
    std::string bytes_;
    std::vector<size_t> ends_;
    std::vector<uint64_t> hashes_;
};

// A master row's texts with their hash, looked up among source records.
struct RowKey {
    const Fields& fields;
    uint64_t hash;
};

// Source records by position, hashed and compared by their 16 texts; a master row
// is looked up without copying it.
struct ByTexts {
    using is_transparent = void;
    const SourceRecords* src;
    size_t operator()(uint32_t i) const { return src->hash(i); }
    size_t operator()(const RowKey& r) const { return r.hash; }
    bool operator()(uint32_t a, uint32_t b) const { return src->equal(a, src->fields(b)); }
    bool operator()(const RowKey& r, uint32_t i) const { return src->equal(i, r.fields); }
    bool operator()(uint32_t i, const RowKey& r) const { return src->equal(i, r.fields); }
};

}  // namespace

bool sameFile(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

bool sourceWorthOpening(const QString& sourcePath, ImportOutcome& out) {
    const QFileInfo info(sourcePath);
    if (sourcePath.isEmpty() || !info.exists() || !info.isFile()) {
        out.status = ImportOutcome::Status::InvalidFile;
        return false;
    }
    if (info.size() == 0) {
        out.status = ImportOutcome::Status::NotOpen;
        return false;
    }
    return true;
}

ImportOutcome importCollectedFile(Connection& conn, const QString& sourcePath,
                                  const QByteArray& key, const ImportProgress& progress,
                                  const std::function<void()>& inTransaction) {
    using S = ImportOutcome::Status;
    ImportOutcome out;
    if (!sourceWorthOpening(sourcePath, out)) return out;

    AttachedSource attached(conn);
    try {
        attached.attach(sourcePath, key);
        conn.exec("SELECT count(*) FROM src.sqlite_master");
    } catch (const CatalogueError& e) {
        out.status = S::NotOpen;
        out.error = e;
        return out;
    }

    try {
        const QStringList missing = missingColumns(conn, true);
        if (!missing.isEmpty()) {
            out.status = S::Failed;
            out.error = notACatalogue(missing);
            return out;
        }
        {
            Statement count = conn.prepare("SELECT count(*) FROM src." GPS_TABLE);
            count.step();
            if (count.int64(0) == 0) {
                out.status = S::Empty;
                return out;
            }
        }

        // New records land all over both indexes: keep the pages they touch in
        // memory until the commit writes them once.
        conn.exec("PRAGMA cache_size = -131072");
        struct CacheRestore {
            Connection& c;
            ~CacheRestore() {
                try {
                    c.exec("PRAGMA cache_size = -32768");
                } catch (const CatalogueError&) {
                }
            }
        } cacheRestore{conn};
        // Deferred: an immediate begin would also ask the read-only source for a
        // write lock. A no-op write then takes the master's lock up front, while
        // the busy timeout can still wait for another program to finish.
        Transaction tx(conn, false);
        try {
            conn.exec("DELETE FROM main." GPS_TABLE " WHERE 0");
            // The source in file order, as the texts the master will hold.
            SourceRecords source;
            {
                Statement read = conn.prepare("SELECT " GPS_COLUMNS(SOURCE_TEXT, ",") " FROM src." GPS_TABLE
                                              " ORDER BY rowid");
                while (read.step()) source.add(read);
            }
            const auto n = static_cast<int64_t>(source.size());
            if (n == 0) {
                out.status = S::Empty;
                return out;
            }
            // The first of each group of equal source records, then one pass over
            // the master striking out those it holds: the engine's EXCEPT sorts
            // and probes far more.
            std::vector<char> take(source.size(), 0);
            const ByTexts byTexts{&source};
            std::unordered_set<uint32_t, ByTexts, ByTexts> firsts(source.size() * 2, byTexts, byTexts);
            for (size_t i = 0; i < source.size(); ++i) {
                take[i] = firsts.insert(static_cast<uint32_t>(i)).second ? 1 : 0;
            }
            {
                Statement master = conn.prepare("SELECT " GPS_COLUMN_LIST " FROM main." GPS_TABLE);
                Fields f;
                while (master.step()) {
                    bool text = true;
                    for (int k = 0; k < kFieldCount && text; ++k) {
                        text = master.isText(k);
                        f[k] = master.utf8(k);
                    }
                    // A NULL or a blob equals no source text.
                    if (!text) continue;
                    const auto it = firsts.find(RowKey{f, hashOf(f)});
                    if (it != firsts.end()) take[*it] = 0;
                }
            }

            Statement insert = conn.prepare("INSERT INTO main." GPS_TABLE "(" GPS_COLUMN_LIST
                                            ") VALUES(" GPS_PARAM_LIST ")");
            for (size_t i = 0; i < take.size(); ++i) {
                if (!take[i]) continue;
                for (int k = 0; k < kFieldCount; ++k) {
                    const std::string_view v = source.field(i, k);
                    insert.bind(k + 1, QByteArray::fromRawData(v.data(), static_cast<qsizetype>(v.size())));
                }
                insert.step();
                insert.reset();
                ++out.taken;
                if (progress) progress(static_cast<int64_t>(i) + 1, n);
            }
            if (inTransaction) inTransaction();
            tx.commit();
        } catch (const CatalogueError& e) {
            // Records stored before the failure stay stored, as one import would
            // have kept them row by row. The engine may have undone the whole
            // transaction already (a full disk): then nothing was stored.
            out.error = e;
            if (out.taken > 0 && conn.inTransaction()) {
                try {
                    if (inTransaction) inTransaction();
                    tx.commit();
                } catch (const CatalogueError&) {
                    out.taken = 0;
                }
            } else {
                out.taken = 0;
            }
            out.status = S::Failed;
            return out;
        }
    } catch (const CatalogueError& e) {
        out.status = S::Failed;
        out.error = e;
        return out;
    }
    out.status = out.taken > 0 ? S::Imported : S::NothingNew;
    return out;
}

}  // namespace gps
