#pragma once

// For the copy and export tests: exported files read back the way other programs
// read them (read_back.py: python3's csv module, the xlsx's sheet XML), and a lock
// that stops an export between two of its reads.

#include "device_record.h"
#include "table_export.h"
#include "test_support.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <utility>

namespace gps::test {

using Rows = QList<QStringList>;

// The columns a user might show: model before brand, three more, the rest hidden.
inline std::vector<ExportColumn> shownColumns() {
    std::vector<ExportColumn> out;
    for (int k : {1, 0, 13, 2, 15}) out.push_back({k, fieldNames()[k]});
    return out;
}

// One python3 run for all (kind, path) pairs; kinds "csv", "tsv" and "xlsx". A file
// it cannot read comes back as an empty object.
inline QJsonArray readBackAll(const QList<std::pair<QString, QString>>& files) {
    QStringList args{QStringLiteral(READ_BACK_SCRIPT)};
    for (const auto& [kind, path] : files) args << kind << path;
    QProcess p;
    p.start(QStringLiteral("python3"), args);
    QJsonArray out;
    if (p.waitForFinished(120000) && p.exitCode() == 0)
        out = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    else
        qWarning().noquote() << "read_back.py failed:" << p.readAllStandardError();
    while (out.size() < files.size()) out.append(QJsonObject());
    return out;
}

inline Rows rowsOf(const QJsonValue& rows) {
    Rows out;
    for (const QJsonValue& row : rows.toArray()) {
        QStringList line;
        for (const QJsonValue& v : row.toArray()) line << v.toString();
        out << line;
    }
    return out;
}

// The rows of a read-back file: a CSV's or clipboard text's rows, or every sheet's
// rows after its header row, following the first sheet's header.
inline Rows readBackRows(const QString& kind, const QJsonObject& got) {
    if (kind != QLatin1String("xlsx")) return rowsOf(got[QLatin1String("rows")]);
    Rows out;
    for (const QJsonValue& sheet : got[QLatin1String("sheets")].toArray()) {
        const Rows rows = rowsOf(sheet.toObject()[QLatin1String("rows")]);
        out << (out.isEmpty() ? rows : rows.mid(1));
    }
    return out;
}

// Names the first difference instead of printing two long tables.
inline QString firstDifference(const Rows& got, const Rows& want) {
    for (qsizetype i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i] == want[i]) continue;
        for (qsizetype k = 0; k < std::min(got[i].size(), want[i].size()); ++k) {
            if (got[i][k] != want[i][k])
                return QStringLiteral("row %1 column %2: got %3 chars \"%4\", want %5 chars \"%6\"")
                    .arg(i)
                    .arg(k)
                    .arg(got[i][k].size())
                    .arg(got[i][k].left(40))
                    .arg(want[i][k].size())
                    .arg(want[i][k].left(40));
        }
        return QStringLiteral("row %1: %2 columns, want %3").arg(i).arg(got[i].size()).arg(want[i].size());
    }
    return QStringLiteral("%1 rows, want %2").arg(got.size()).arg(want.size());
}

#define COMPARE_ROWS(got, want)                                             \
    do {                                                                    \
        const gps::test::Rows g_ = (got), w_ = (want);                      \
        QVERIFY2(g_ == w_, qPrintable(gps::test::firstDifference(g_, w_))); \
    } while (false)

// Everything in the folder, hidden files too.
inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What the CSV holds for a value: a spreadsheet would run one starting with
// = + - @ tab or CR, so it carries a leading '.
inline QString csvValue(const QString& v) {
    return !v.isEmpty() && QStringLiteral("=+-@\t\r").contains(v.front()) ? u'\'' + v : v;
}

// Another program's exclusive lock on a catalogue, taken between two of an export's
// reads (it holds none between them); the export's next read then waits for it.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const QString& path) : db_(openFile(path, testKey())) {
        if (db_) db_->connection().setBusyTimeout(0);
    }
    ~ExclusiveLock() { release(); }
    // Tries without pause until the lock is free for a moment, up to `ms`.
    bool take(int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (db_ && !held_ && t.elapsed() < ms) {
            try {
                db_->connection().exec("BEGIN EXCLUSIVE");
                held_ = true;
            } catch (const CatalogueError&) {
            }
        }
        return held_;
    }
    void release() {
        if (!held_) return;
        held_ = false;
        db_->connection().exec("ROLLBACK");
    }

private:
    std::unique_ptr<CatalogueFile> db_;
    bool held_ = false;
};

// Waits without running the event loop (an export's thread needs none) until the
// export's temporary file appears in `folder`, that is, until its first rows came.
inline bool waitForTemporaryFile(const QString& folder, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (!entries(folder).filter(QStringLiteral(".part")).isEmpty()) return true;
        QThread::usleep(100);
    }
    return false;
}

// Takes `lock` once the export into `folder` has written its first rows, its file
// still unfinished, so that its next read waits. False, the lock not held, when
// the export ended first, as a busy machine can let it.
inline bool lockMidExport(ExclusiveLock& lock, const QString& folder) {
    if (waitForTemporaryFile(folder, 5000) && lock.take() &&
        !entries(folder).filter(QStringLiteral(".part")).isEmpty())
        return true;
    lock.release();
    return false;
}

}  // namespace gps::test
