// The server going away under the programs: restarted or stopped between
// commands, and killed in the middle of an import. A server of this test's own,
// so no other test loses its server.
#include "collection_window.h"
#include "query_window_fixture.h"
#include "server_support.h"

#include <QTimer>

using namespace gps;
using namespace gps::test;

namespace {

const QString kLost = QStringLiteral("错误：与数据库服务器的连接已中断（服务器可能已重启），请重试");
const QString kUnreachable = QStringLiteral("错误：无法连接数据库服务器（服务器未运行、无法访问或拒绝登录）");

// One of the two programs on the server, and the command it runs.
struct Program {
    Sandbox box;
    bool collector;
    std::unique_ptr<QWidget> window;
    int submitted = 0;

    explicit Program(bool isCollector) : collector(isCollector) {
        if (collector) {
            window = std::make_unique<collector::CollectionWindow>(box.context());
        } else {
            auto w = std::make_unique<query::MainWindow>(box.context());
            w->start();
            window = std::move(w);
        }
        window->show();
    }
    // 提交数据 of a new record, or 查询 of everything; what it showed.
    QString run() {
        box.dialogs.clear();
        if (collector) {
            fillInputs(window.get(), sampleRecord("采集", QString::number(++submitted)));
            QTest::mouseClick(window->findChild<QPushButton*>("Tjsj"), Qt::LeftButton);
        } else {
            QTest::mouseClick(window->findChild<QPushButton*>("Command1"), Qt::LeftButton);
        }
        return box.dialogs.texts().join('|');
    }
    QString success() const { return collector ? QStringLiteral("数据提交成功！") : QString(); }
};

}  // namespace

class ServerFaultsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<OwnServer> server_;

private Q_SLOTS:
    void initTestCase() { server_ = std::make_unique<OwnServer>(); }
    void cleanupTestCase() { server_.reset(); }

    // The server restarted between two commands: the first says the connection
    // broke off, the next connects again and works. Stopped, the next says it
    // cannot connect; once the server is back, the one after works.
    void connectionLostThenReconnects_data() {
        QTest::addColumn<bool>("collector");
        QTest::addColumn<bool>("staysDown");
        QTest::newRow("query tool, restarted") << false << false;
        QTest::newRow("query tool, stopped a while") << false << true;
        QTest::newRow("collector, restarted") << true << false;
        QTest::newRow("collector, stopped a while") << true << true;
    }
    void connectionLostThenReconnects() {
        QFETCH(bool, collector);
        QFETCH(bool, staysDown);
        ServerDatabase db(server_->server());
        {
            auto c = db.open();
            c->insert(sampleRecord("A", "1"));
        }
        ServerSetting setting(db.conninfo());
        Program p(collector);
        QCOMPARE(p.run(), p.success());
        QVERIFY(server_->stop());
        if (!staysDown) QVERIFY(server_->start());
        QString shown = p.run();
        QVERIFY2(shown.startsWith(kLost), qPrintable(shown));
        QCOMPARE(p.box.dialogs.shown[0].style, MessageStyle::Critical);
        if (staysDown) {
            shown = p.run();
            QVERIFY2(shown.startsWith(kUnreachable), qPrintable(shown));
            QVERIFY(server_->start());
        }
        QCOMPARE(p.run(), p.success());
        // Two submissions went through; the two that failed stored nothing.
        QCOMPARE(db.sql("SELECT count(*) FROM \"GPS\";").toInt(), collector ? 3 : 1);
    }

    // The server killed while an import waits inside its transaction: the import
    // fails with the clear box, the master is as it was, and once the server is
    // back the same import goes through.
    void serverKilledInTheMiddleOfAnImport() {
        ServerDatabase db(server_->server());
        {
            auto c = db.open();
            for (int i = 0; i < 3; ++i) c->insert(sampleRecord("Old", QString::number(i)));
        }
        const QString before = db.sql("SELECT * FROM \"GPS\" ORDER BY 1;");
        ServerSetting setting(db.conninfo());
        QueryWindowFixture f;
        f.start();
        QList<DeviceRecord> records;
        for (int i = 0; i < 5000; ++i) records << sampleRecord("New", QString::number(i));
        const QString file = f.box.folder() + "/in.dat";
        makeCatalogue(file, records);

        // Another program holds the table, so the import stops inside its
        // transaction, its records loaded; then the whole server is killed.
        PgConnection other = PgConnection::open(db.conninfo());
        other.execOnce("BEGIN");
        other.execOnce("LOCK TABLE \"GPS\" IN EXCLUSIVE MODE");
        PgConnection watch = PgConnection::open(withLogin(server_->server(), "postgres", db.name()));
        bool killed = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            if (killed) return;
            const PgResult waiting = watch.exec(
                "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE 'LOCK TABLE%'");
            if (waiting.int64(0, 0) == 0) return;
            killed = true;
            poll.stop();
            QVERIFY(server_->stop(QStringLiteral("immediate")));
        });
        poll.start();
        f.box.dialogs.fileNames.push_back(file);
        f.click("Command5");
        QVERIFY(killed);
        QCOMPARE(f.box.dialogs.shown.size(), 1);
        QVERIFY2(f.box.dialogs.texts()[0].startsWith(kLost), qPrintable(f.box.dialogs.texts()[0]));
        QVERIFY(!f.window->isImporting());

        QVERIFY(server_->start());
        QCOMPARE(db.sql("SELECT * FROM \"GPS\" ORDER BY 1;"), before);
        // The window's own connection went with the server: its next command says
        // so, and the one after works.
        f.box.dialogs.clear();
        f.click("Command1");
        QVERIFY2(f.box.dialogs.texts().join('|').startsWith(kLost),
                 qPrintable(f.box.dialogs.texts().join('|')));
        f.box.dialogs.clear();
        f.box.dialogs.fileNames.push_back(file);
        f.click("Command5");
        QCOMPARE(f.box.dialogs.texts().join("|"), QStringLiteral("成功导入 5000 条有效数据！"));
        QCOMPARE(f.counts(), QStringLiteral("累计数据：5003 条    当前数据：0 条"));
    }
};

QTEST_MAIN(ServerFaultsTest)
#include "test_server_faults.moc"
