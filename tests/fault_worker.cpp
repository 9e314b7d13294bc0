// Helper process for the fault tests: does one kind of write on a catalogue so a
// test can kill it, or hold a lock on it, from outside. Prints "ready" once the
// files are open, then progress lines; exits 0 when done.
#include "collection_window.h"
#include "catalogue_file.h"
#include "dialogs.h"
#include "fault_records.h"
#include "record_import.h"
#include "test_support.h"
#include "field_catalogue.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>

using namespace gps;

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Every box the window shows goes to stdout, so the test can read what happened.
class PrintingDialogs : public Dialogs {
public:
    MessageAnswer message(QWidget*, const QString& text, MessageStyle style) override {
        say(QStringLiteral("box %1 %2").arg(int(style)).arg(text));
        return MessageAnswer::Yes;
    }
    QString openFileName(QWidget*, const QString&) override { return {}; }
};

QByteArray key() {
    return qgetenv("FAULT_KEY").isEmpty() ? QByteArray("DumoKer") : qgetenv("FAULT_KEY");
}

// The address space this process has mapped now, in bytes; 0 if unknown.
rlim_t addressSpaceInUse() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:")) {
            return rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024;  // "… kB"
        }
    }
    return 0;
}

// Imports `source` into `master`; with `marginMiB` > 0 the process may map only
// that much more address space than it holds once the master is open.
int doImport(const QString& master, const QString& source, int marginMiB = 0) {
    auto db = gps::test::openFile(master, key());
    if (!db) return 2;
    if (marginMiB > 0) {
        const rlim_t inUse = addressSpaceInUse();
        if (inUse == 0) return 5;
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = inUse + rlim_t(marginMiB) * 1024 * 1024;
        if (setrlimit(RLIMIT_AS, &lim) != 0) return 5;
    }
    say(QStringLiteral("ready"));
    const ImportOutcome out = importFile(*db, source, key());
    say(QStringLiteral("done %1 %2").arg(int(out.status)).arg(out.count));
    return 0;
}

// Submits records first..first+count-1 through the collection window's own button.
int doSubmit(const QString& folder, int first, int count) {
    PrintingDialogs dialogs;
    AppContext ctx{folder, key(), &dialogs, [] {}};
    collector::CollectionWindow window(ctx);
    if (!window.isConnected()) return 2;
    auto* submit = window.findChild<QPushButton*>(QStringLiteral("Tjsj"));
    say(QStringLiteral("ready"));
    for (int i = first; i < first + count; ++i) {
        const DeviceRecord r = fault::submittedRecord(i);
        if (!gps::test::fillInputs(&window, r)) return 3;
        submit->click();
    }
    return 0;
}

// Rewrites rows 1..rows in turn, round after round, the way 确认修改 stores one.
int doModify(const QString& master, int rows, int rounds) {
    auto db = gps::test::openFile(master, key());
    if (!db) return 2;
    say(QStringLiteral("ready"));
    for (int v = 1; v <= rounds; ++v) {
        for (int id = 1; id <= rows; ++id) db->update(id, fault::version(id, v));
    }
    return 0;
}

// Takes the write lock and keeps it for `millis`, then lets go without a change.
// Holds the write lock for `millis`, or with a negative `millis` until a line
// arrives on standard input: a test that must see the lock outlast a wait tells
// it when, whatever the machine's speed.
int doHold(const QString& master, int millis) {
    auto db = gps::test::openFile(master, key());
    if (!db) return 2;
    {
        Transaction tx(db->connection());
        db->connection().exec("DELETE FROM GPS WHERE 0");
        say(QStringLiteral("ready"));
        if (millis >= 0) {
            QThread::msleep(static_cast<unsigned long>(millis));
        } else {
            char line[64];
            if (!std::fgets(line, sizeof line, stdin)) return 3;
        }
        tx.commit();
    }
    say(QStringLiteral("released"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    try {
        if (mode == "import" && args.size() == 4) return doImport(args[2], args[3]);
        if (mode == "import" && args.size() == 5) return doImport(args[2], args[3], args[4].toInt());
        if (mode == "submit" && args.size() == 5) return doSubmit(args[2], args[3].toInt(), args[4].toInt());
        if (mode == "modify" && args.size() == 5) return doModify(args[2], args[3].toInt(), args[4].toInt());
        if (mode == "hold" && args.size() == 4) return doHold(args[2], args[3].toInt());
    } catch (const CatalogueError& e) {
        say(QStringLiteral("error %1").arg(e.detail()));
        return 4;
    }
    std::fputs("usage: fault_worker import|submit|modify|hold ...\n", stderr);
    return 1;
}
