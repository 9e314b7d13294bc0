#pragma once

#include "catalogue_file.h"
#include "fault_records.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace gps::fault {

// Path of the helper process, set by the build.
inline QString workerPath() {
    return QStringLiteral(FAULT_WORKER_PATH);
}

// "Disk full" for this process: no file may grow past `bytes` (writes beyond fail
// with EFBIG instead of raising SIGXFSZ). Restored on destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lim = saved_;
        lim.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    bool ok() const { return ok_; }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    bool ok_ = false;
};

constexpr uid_t kNobody = 65534;

// File access of this thread as an unprivileged user, so permission bits bind
// even when the tests run as root: the file-system ids change and root's
// override capabilities drop with them until destruction. Without root the
// tests' own user already is bound by the bits.
class Unprivileged {
public:
    Unprivileged() {
        if (geteuid() != 0) return;
        setfsgid(kNobody);
        setfsuid(kNobody);
        switched_ = true;
    }
    ~Unprivileged() {
        if (!switched_) return;
        setfsuid(0);
        setfsgid(0);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool switched_ = false;
};

// Gives a file or folder to the user Unprivileged acts as, with `mode`.
inline bool handOver(const QString& path, mode_t mode) {
    const QByteArray p = QFile::encodeName(path);
    if (geteuid() == 0 && chown(p.constData(), kNobody, kNobody) != 0) return false;
    return chmod(p.constData(), mode) == 0;
}

// Whether an unprivileged write to `path` really is refused here.
inline bool writeIsRefused(const QString& path) {
    Unprivileged as;
    QFile f(path);
    return !f.open(QIODevice::ReadWrite | QIODevice::Append);
}

inline QString integrity(CatalogueFile& db) {
    Statement st = db.connection().prepare("PRAGMA integrity_check");
    QStringList out;
    while (st.step()) out << st.text(0);
    // The kept total must agree with the rows whatever was cut short.
    Statement rows = db.connection().prepare("SELECT count(*) FROM GPS");
    rows.step();
    if (db.totalCount() != rows.int64(0)) out << QStringLiteral("kept total differs from the rows");
    return out.join(QLatin1Char('\n'));
}

// Every row in 编号 order.
inline std::vector<StoredRecord> allRows(CatalogueFile& db) {
    std::vector<StoredRecord> out;
    Statement st = db.connection().prepare(
        "SELECT 编号,设备品牌,设备型号,设备类型,设备方案,屏幕尺寸,分辨率,系统内存,内置容量,"
        "内置卡名1,内置卡名2,外置卡名1,外置卡名2,系统版本,GPS端口,GPS端口速率,外置卡类型 "
        "FROM GPS ORDER BY 编号");
    while (st.step()) {
        StoredRecord r;
        r.id = st.int64(0);
        for (int k = 0; k < kFieldCount; ++k) r.fields[k] = st.text(k + 1);
        out.push_back(r);
    }
    return out;
}

inline std::vector<DeviceRecord> fieldsOf(const std::vector<StoredRecord>& rows) {
    std::vector<DeviceRecord> out;
    for (const StoredRecord& r : rows) out.push_back(r.fields);
    return out;
}

// The helper process, started on its arguments; waits for its "ready" line.
class Worker {
public:
    explicit Worker(const QStringList& args) {
        proc_.setProgram(workerPath());
        proc_.setArguments(args);
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        proc_.setProcessEnvironment(env);
        proc_.start();
    }
    ~Worker() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    bool waitForLine(const QByteArray& line, int timeoutMs = 20000) {
        while (!lines_.contains(line)) {
            if (proc_.canReadLine()) {
                lines_ << proc_.readLine().trimmed();
                continue;
            }
            if (proc_.state() == QProcess::NotRunning) {
                readRest();
                return lines_.contains(line);
            }
            if (!proc_.waitForReadyRead(timeoutMs)) return false;
        }
        return true;
    }
    // A line on the worker's standard input.
    void tell(const QByteArray& line) {
        proc_.write(line + '\n');
        proc_.waitForBytesWritten(5000);
    }
    void kill() {
        proc_.kill();  // SIGKILL
        proc_.waitForFinished(5000);
    }
    bool finish(int timeoutMs = 60000) {
        // waitForFinished() says false for a process that has ended already.
        const bool done = proc_.state() == QProcess::NotRunning || proc_.waitForFinished(timeoutMs);
        readRest();
        return done && proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
    }
    QList<QByteArray> lines() {
        readRest();
        return lines_;
    }
    QByteArray errors() { return proc_.readAllStandardError(); }

private:
    void readRest() {
        while (proc_.canReadLine()) lines_ << proc_.readLine().trimmed();
        const QByteArray rest = proc_.readAllStandardOutput().trimmed();
        if (!rest.isEmpty()) lines_ << rest.split('\n');
    }
    QProcess proc_;
    QList<QByteArray> lines_;
};

}  // namespace gps::fault
