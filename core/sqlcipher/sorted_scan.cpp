#include "sorted_scan.h"

#include "columns.h"
#include "device_record.h"
#include "reading_limits.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace gps {

namespace {

#define B GPS_BRAND_COLUMN
#define M GPS_MODEL_COLUMN
#define ID GPS_ID_COLUMN

constexpr qsizetype kBufferBytes = 64 * 1024;

// An unnamed file in the temporary folder, gone with its descriptor, so nothing
// is left behind, not even after a crash.
class RunFile {
public:
    RunFile() = default;
    ~RunFile() { close(); }
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    bool open(const QByteArray& folder) {
        fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // No unnamed files on this file system: a named one, removed at once.
            QByteArray name = folder + "/.gps-scan-XXXXXX";
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(name.constData());
        }
        return fd_ >= 0;
    }
    // Rows are put straight into the buffer, then written in large pieces.
    QByteArray& buffer() { return buffer_; }
    bool written() { return buffer_.size() < kBufferBytes || flush(); }
    bool flush() {
        const char* p = buffer_.constData();
        qsizetype left = buffer_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            left -= n;
        }
        buffer_.resize(0);
        return true;
    }
    // Everything written, read back; the file is closed afterwards, which frees
    // its room at once.
    QByteArray takeAll() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw ioError();
        QByteArray out(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, static_cast<size_t>(out.size() - done), done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw ioError();
            done += n;
        }
        close();
        return out;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
        buffer_.squeeze();
    }

private:
    static CatalogueError ioError() {
        return CatalogueError(CatalogueError::Kind::Io, qt_error_string(errno));
    }
    int fd_ = -1;
    QByteArray buffer_;
};

// The display's groups as a temporary table of the connection (in memory), which
// the pass over the table joins to find each row's group; dropped however the
// scan ends.
class GroupTable {
public:
    explicit GroupTable(Connection& c) : c_(c) {}
    ~GroupTable() {
        try {
            c_.exec("DROP TABLE IF EXISTS temp.gps_scan_groups");
        } catch (const CatalogueError&) {
        }
    }
    void fill(const std::vector<GroupKeys>& groups) {
        c_.exec("DROP TABLE IF EXISTS temp.gps_scan_groups");
        c_.exec("CREATE TEMP TABLE gps_scan_groups(pos INTEGER PRIMARY KEY, b, m, whole)");
        // Only the temporary table is written: no lock on the catalogue.
        std::optional<Transaction> tx;
        if (!c_.inTransaction()) tx.emplace(c_, false);
        Statement insert =
            c_.prepare("INSERT INTO temp.gps_scan_groups(pos, b, m, whole) VALUES(?1, ?2, ?3, ?4)");
        for (size_t i = 0; i < groups.size(); ++i) {
            insert.bind(1, static_cast<int64_t>(i));
            insert.bind(2, *groups[i].brand);
            if (groups[i].model) {
                insert.bind(3, *groups[i].model);
            } else {
                insert.bindNull(3);
            }
            insert.bind(4, int64_t{groups[i].model ? 0 : 1});
            insert.execute();
        }
        c_.exec("CREATE INDEX temp.gps_scan_groups_bm ON gps_scan_groups(b, m)");
        if (tx) tx->commit();
    }

private:
    Connection& c_;
};

// Which run a group's rows go to: small groups share a run, a large one fills
// runs of its own, its k-th row going to the k / runRows-th of them.
struct RunPlan {
    std::vector<int> firstRun;  // by group
    std::vector<int> runCount;  // by group
    int runs = 0;
    int64_t runRows = 0;

    explicit RunPlan(const std::vector<GroupKeys>& groups) {
        int64_t total = 0;
        for (const GroupKeys& g : groups) total += g.rows;
        const ReadingLimits& limits = readingLimits();
        runRows = std::max(limits.runRows, total / (limits.maxRuns / 2) + 1);
        int64_t fill = 0;
        for (const GroupKeys& g : groups) {
            if (g.rows >= runRows) {
                if (fill > 0) ++runs;
                fill = 0;
                firstRun.push_back(runs);
                const int n = static_cast<int>((g.rows + runRows - 1) / runRows);
                runCount.push_back(n);
                runs += n;
                continue;
            }
            if (fill > 0 && fill + g.rows > runRows) {
                ++runs;
                fill = 0;
            }
            firstRun.push_back(runs);
            runCount.push_back(1);
            fill += g.rows;
        }
        if (fill > 0) ++runs;
    }
    int runOf(size_t group, int64_t k) const {
        return firstRun[group] + static_cast<int>(std::min<int64_t>(k / runRows, runCount[group] - 1));
    }
};

// A row in a run: group, 编号, then the 16 texts, each its length and UTF-8 bytes.
void appendRaw(QByteArray& out, const void* p, size_t n) {
    out.append(static_cast<const char*>(p), static_cast<qsizetype>(n));
}

template <typename T>
T readRaw(const char*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

}  // namespace

int64_t sortedRunRows() {
    return readingLimits().runRows;
}

bool worthSorting(int64_t displayRows, int64_t tableRows) {
    // Group by group a row costs about a page read; the pass reads the table's
    // pages once, at about a fifth of that per row of the table.
    return displayRows >= readingLimits().minSortedRows && displayRows * 5 >= tableRows;
}

bool inIndexOrder(const std::vector<GroupKeys>& groups) {
    return groups.size() == 1 && groups.front().model;
}

SortedScan scanSorted(Connection& conn, const std::vector<GroupKeys>& groups, int chunkRows,
                      const Catalogue::Chunk& chunk, const ChineseOrder& order) {
    const RunPlan plan(groups);
    std::vector<std::unique_ptr<RunFile>> runs;
    // An unusable temporary folder (TMPDIR naming none) is no place to write.
    const QString tempPath = QDir::tempPath();
    if (tempPath.isEmpty()) return SortedScan::NotPossibleHere;
    const QByteArray folder = QFile::encodeName(tempPath);
    for (int r = 0; r < plan.runs; ++r) {
        runs.push_back(std::make_unique<RunFile>());
        if (!runs.back()->open(folder)) return SortedScan::NotPossibleHere;
    }
    GroupTable table(conn);
    table.fill(groups);

    // The pass over the table in 编号 order, each statement on its own.
    std::vector<int64_t> seen(groups.size(), 0);
    // The model's kind of value as the engine orders kinds (NULL, numbers, text,
    // bytes): a whole brand's models equal as text come in the order their groups do.
    Statement st = conn.prepare("SELECT g.pos,CASE typeof(" M
                                ") WHEN 'null' THEN 0 WHEN 'integer' THEN 1 WHEN 'real' THEN 1"
                                " WHEN 'text' THEN 2 ELSE 3 END," ID "," GPS_COLUMN_LIST " FROM " GPS_TABLE
                                " NOT INDEXED"
                                " CROSS JOIN temp.gps_scan_groups AS g ON " B " IS g.b AND (g.whole OR " M
                                " IS g.m)"
                                " WHERE " ID " > ?1 ORDER BY " ID " LIMIT ?2");
    const int passRows = readingLimits().passRows;
    for (int64_t after = std::numeric_limits<int64_t>::min();;) {
        int n = 0;
        st.bind(1, after);
        st.bind(2, int64_t{passRows});
        bool written = true;
        while (written && st.step()) {
            ++n;
            const auto group = static_cast<uint32_t>(st.int64(0));
            const auto kind = static_cast<uint8_t>(st.int64(1));
            after = st.int64(2);
            if (group >= groups.size()) continue;
            RunFile& run = *runs[static_cast<size_t>(plan.runOf(group, seen[group]++))];
            QByteArray& out = run.buffer();
            appendRaw(out, &group, sizeof group);
            appendRaw(out, &kind, sizeof kind);
            appendRaw(out, &after, sizeof after);
            for (int k = 0; k < kFieldCount; ++k) {
                const std::string_view v = st.utf8(3 + k);
                const auto len = static_cast<uint32_t>(v.size());
                appendRaw(out, &len, sizeof len);
                appendRaw(out, v.data(), v.size());
            }
            written = run.written();
        }
        st.reset();  // no lock is held between statements
        if (!written) return SortedScan::NotPossibleHere;
        if (n < passRows) break;
        if (!chunk({})) return SortedScan::Done;
    }
    for (auto& run : runs) {
        if (!run->flush()) return SortedScan::NotPossibleHere;
    }

    // Each run in turn: its rows by group (a whole brand's by model in Chinese
    // order), each group's rows by 编号 as they came.
    std::vector<StoredRecord> out;
    out.reserve(static_cast<size_t>(chunkRows));
    RecordValues shared;
    for (auto& run : runs) {
        const QByteArray bytes = run->takeAll();
        struct Entry {
            uint32_t group;
            uint32_t model;  // rank of the model among the run's, for a whole brand
            const char* start;
        };
        std::vector<Entry> rows;
        // A whole brand's models: kind and bytes, in a first order that breaks
        // ties between equal texts as the groups' order does.
        std::vector<std::pair<uint8_t, std::string_view>> models;
        std::vector<std::pair<uint8_t, std::string_view>> rowModels;
        for (const char* p = bytes.constData(); p < bytes.constData() + bytes.size();) {
            const char* start = p;
            const auto group = readRaw<uint32_t>(p);
            const auto kind = readRaw<uint8_t>(p);
            p += sizeof(int64_t);
            std::string_view model;
            for (int k = 0; k < kFieldCount; ++k) {
                const auto len = readRaw<uint32_t>(p);
                if (k == 1) model = std::string_view(p, len);
                p += len;
            }
            rows.push_back(Entry{group, 0, start});
            const bool whole = groups[group].model == nullptr;
            rowModels.emplace_back(kind, whole ? model : std::string_view());
            if (whole) models.emplace_back(kind, model);
        }
        if (!models.empty()) {
            std::sort(models.begin(), models.end());
            models.erase(std::unique(models.begin(), models.end()), models.end());
            QStringList names;
            names.reserve(static_cast<qsizetype>(models.size()));
            for (const auto& m : models)
                names << textFromUtf8(m.second.data(), static_cast<qsizetype>(m.second.size()));
            std::vector<uint32_t> rank(models.size());
            uint32_t next = 0;
            for (const qsizetype i : order.order(names)) rank[static_cast<size_t>(i)] = next++;
            for (size_t i = 0; i < rows.size(); ++i) {
                if (groups[rows[i].group].model) continue;
                const auto at = std::lower_bound(models.begin(), models.end(), rowModels[i]);
                rows[i].model = rank[static_cast<size_t>(at - models.begin())];
            }
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) {
            return a.group != b.group ? a.group < b.group : a.model < b.model;
        });
        for (const Entry& entry : rows) {
            const char* p = entry.start + sizeof(uint32_t) + sizeof(uint8_t);
            StoredRecord r;
            r.id = readRaw<int64_t>(p);
            for (int k = 0; k < kFieldCount; ++k) {
                const auto len = readRaw<uint32_t>(p);
                r.fields[k] = shared[static_cast<size_t>(k)].text(std::string_view(p, len));
                p += len;
            }
            out.push_back(std::move(r));
            if (static_cast<int>(out.size()) == chunkRows) {
                if (!chunk(out)) return SortedScan::Done;
                out.clear();
            }
        }
    }
    if (!out.empty()) chunk(out);
    return SortedScan::Done;
}

}  // namespace gps
