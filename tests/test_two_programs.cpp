// Two programs on one catalogue file: while another process holds the write
// lock a command waits for it, and when the lock outlasts the wait the command
// says so and nothing is lost.
#include "collection_window.h"
#include "fault_support.h"
#include "query_window_fixture.h"

#include <QLineEdit>
#include <QPushButton>

using namespace gps;
using namespace gps::fault;
using namespace gps::test;

namespace {

// Runs one submission (collector) or one import (query tool) on the sandbox.
struct Program {
    Sandbox box;
    QTemporaryDir sourceDir;
    bool collector;
    std::unique_ptr<QWidget> window;

    explicit Program(bool isCollector) : collector(isCollector) {
        makeCatalogue(box.databasePath(), {sampleRecord("A", "1"), sampleRecord("B", "2")});
        if (collector) {
            window = std::make_unique<collector::CollectionWindow>(box.context());
        } else {
            auto w = std::make_unique<query::MainWindow>(box.context());
            w->start();
            window = std::move(w);
            makeCatalogue(databasePathIn(sourceDir.path()), {sourceRecord(1), sourceRecord(2)});
        }
    }
    QString run(int i) {
        box.dialogs.clear();
        if (collector) {
            const DeviceRecord r = submittedRecord(i);
            fillInputs(window.get(), r);
            window->findChild<QPushButton*>("Tjsj")->click();
        } else {
            box.dialogs.fileNames.push_back(databasePathIn(sourceDir.path()));
            window->findChild<QPushButton*>("Command5")->click();
        }
        return box.dialogs.texts().join('|');
    }
    QString success() const { return collector ? "数据提交成功！" : "成功导入 2 条有效数据！"; }
    std::vector<DeviceRecord> rows() {
        auto db = openFile(box.databasePath(), testKey());
        return db ? fieldsOf(allRows(*db)) : std::vector<DeviceRecord>{};
    }
};

}  // namespace

class TwoProgramsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commands_data() {
        QTest::addColumn<bool>("collector");
        QTest::newRow("submission") << true;
        QTest::newRow("import") << false;
    }

    // A lock let go within the wait: the command goes through.
    void commands() {
        QFETCH(bool, collector);
        Program p(collector);
        Worker other({"hold", p.box.databasePath(), "1500"});
        QVERIFY2(other.waitForLine("ready"), other.errors().constData());
        QCOMPARE(p.run(1), p.success());
        // The other program's own write goes through too.
        QVERIFY2(other.finish(), other.lines().join(' ').constData());
        QVERIFY(other.lines().contains("released"));
        QCOMPARE(p.rows().size(), size_t(3 + (collector ? 0 : 1)));
    }

    // A lock kept past the wait: a clear box, nothing stored, nothing lost; the
    // same command works once the other program is done.
    void longLock_data() { commands_data(); }
    void longLock() {
        QFETCH(bool, collector);
        Program p(collector);
        const std::vector<DeviceRecord> before = p.rows();
        // Held until the command has given up, however slow the machine.
        Worker other({"hold", p.box.databasePath(), "-1"});
        QVERIFY2(other.waitForLine("ready"), other.errors().constData());
        const QString shown = p.run(1);
        other.tell("release");
        QCOMPARE(p.box.dialogs.shown.size(), 1);
        QCOMPARE(p.box.dialogs.shown[0].style, MessageStyle::Critical);
        QVERIFY2(shown.startsWith("错误：数据库文件正被其他程序使用"), qPrintable(shown));
        QVERIFY(other.finish());
        QCOMPARE(p.rows(), before);
        QCOMPARE(p.run(1), p.success());
    }
};

QTEST_MAIN(TwoProgramsTest)
#include "test_two_programs.moc"
