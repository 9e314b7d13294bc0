// What changed and undo: every insert, update and delete of table GPS is recorded
// in GPS_历史 by the database itself, whoever writes (our programs, psql, the bare
// SQLCipher engine); a record's versions and the deleted records are restored
// through the real dialogs. On the server, the three group roles get exactly their
// rights, the windows grey what a login may not use, and a right taken away while
// a window is open gives the refusal box and changes nothing.
#include "catalogue_file.h"
#include "desk_fixture.h"
#include "collection_window.h"
#include "dialogs.h"
#include "file_history.h"
#include "history_dialog.h"
#include "main_window.h"
#include "other_tool.h"
#include "real_dialogs.h"
#include "record_import.h"
#include "server_support.h"
#include "test_support.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

using namespace gps;
using namespace gps::test;

namespace {

QString me() {
    return osLoginName();
}

// Clicks row `row` of a history dialog's grid and then its restore button.
Answer restoreRow(int row) {
    return Answer::act(QStringLiteral("click row %1, then the restore button").arg(row), [row](QWidget* d) {
        auto* table = d->findChild<QTableWidget*>(QStringLiteral("HistoryGrid"));
        const QRect at = table->visualRect(table->model()->index(row, 3));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at.center());
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("RestoreButton")), Qt::LeftButton);
    });
}

DeviceRecord changed(DeviceRecord r, int field, const QString& value) {
    r[static_cast<size_t>(field)] = value;
    return r;
}

const QStringList kRoles{QStringLiteral("gps_reader"), QStringLiteral("gps_collector"),
                         QStringLiteral("gps_desk")};

}  // namespace

class HistoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data() { onBothBackends(); }

    // Each write of ours is one history row: who, what, and the record as it stood
    // after it (before it, for 删除); an import adds a row per record it stores.
    void programsWritesAreRecorded() {
        Sandbox box;
        std::unique_ptr<ServerDatabase> server;
        std::unique_ptr<Catalogue> db;
        QString user = me();
        if (onServer()) {
            server = std::make_unique<ServerDatabase>();
            db = server->open();
            user = QStringLiteral("gps_app");
        } else {
            db = CatalogueFile::openOrCreate(box.databasePath(), testKey());
        }
        const DeviceRecord a = sampleRecord("甲", "A1");
        const int64_t id = db->insert(a);
        QCOMPARE(db->submit(sampleRecord("乙", "B1")), Catalogue::Submitted::Stored);
        QCOMPARE(db->submit(sampleRecord("乙", "B1")), Catalogue::Submitted::Duplicate);
        const DeviceRecord a2 = changed(a, 6, QStringLiteral("128M"));
        QCOMPARE(db->update(id, a, a2), Catalogue::Updated::Written);
        QVERIFY(db->remove(id));
        // An import of two records, one of them held already.
        const QString collected = box.dir.filePath(QStringLiteral("collected.dat"));
        makeCatalogue(collected, {sampleRecord("乙", "B1"), sampleRecord("丙", "C1")});
        QCOMPARE(importFile(*db, collected, testKey()).count, 1);

        const std::vector<HistoryEntry> versions = db->history(id);
        QCOMPARE(versions.size(), size_t{3});
        QCOMPARE(versions[0].operation, QStringLiteral("删除"));
        QCOMPARE(versions[0].fields, a2);
        QCOMPARE(versions[1].operation, QStringLiteral("修改"));
        QCOMPARE(versions[1].fields, a2);
        QCOMPARE(versions[2].operation, QStringLiteral("增加"));
        QCOMPARE(versions[2].fields, a);
        for (const HistoryEntry& e : versions) {
            QCOMPARE(e.user, user);
            QCOMPARE(e.id, id);
            // UTC, ISO 8601.
            QVERIFY2(QDateTime::fromString(e.time, Qt::ISODateWithMs).isValid(), qPrintable(e.time));
            QVERIFY2(e.time.endsWith(u'Z'), qPrintable(e.time));
        }
        QVERIFY(versions[0].sequence > versions[1].sequence && versions[1].sequence > versions[2].sequence);
        const std::vector<HistoryEntry> deleted = db->deletedRecords(10);
        QCOMPARE(deleted.size(), size_t{1});
        QCOMPARE(deleted[0].id, id);
        // The import's record: one 增加, by us.
        const std::vector<StoredRecord> c = db->fetch(QueryFilter{QStringLiteral("丙"), {}, {}}, 0, 10);
        QCOMPARE(c.size(), size_t{1});
        const std::vector<HistoryEntry> imported = db->history(c[0].id);
        QCOMPARE(imported.size(), size_t{1});
        QCOMPARE(imported[0].operation, QStringLiteral("增加"));
        QCOMPARE(imported[0].user, user);
    }

    // Writers that know nothing of ours are recorded too: the bare engine on the
    // file (用户 empty), psql on the server (用户 its login).
    void otherWritersAreRecorded() {
        Sandbox box;
        std::unique_ptr<ServerDatabase> server;
        std::unique_ptr<Catalogue> db;
        if (onServer()) {
            server = std::make_unique<ServerDatabase>();
            db = server->open();
        } else {
            db = CatalogueFile::openOrCreate(box.databasePath(), testKey());
        }
        const int64_t id = db->insert(sampleRecord("甲", "A1"));
        QString user;
        if (server) {
            psql(withLogin(testServer(), QStringLiteral("gps_app"), server->name()),
                 QStringLiteral("INSERT INTO \"GPS\"(\"设备品牌\",\"设备型号\") VALUES ('外','X1');"
                                "UPDATE \"GPS\" SET \"设备类型\"='改' WHERE \"编号\"=:id;"
                                "DELETE FROM \"GPS\" WHERE \"编号\"=:id;"),
                 {{QStringLiteral("id"), QString::number(id)}});
            user = QStringLiteral("gps_app");
        } else {
            OtherTool tool(box.databasePath(), testKey());
            tool.insert(sampleRecord("外", "X1"));
            tool.exec(qPrintable(QStringLiteral("UPDATE GPS SET 设备类型='改' WHERE 编号=%1;"
                                                "DELETE FROM GPS WHERE 编号=%1;")
                                     .arg(id)));
        }
        const std::vector<HistoryEntry> versions = db->history(id);
        QCOMPARE(versions.size(), size_t{3});
        QCOMPARE(versions[0].operation, QStringLiteral("删除"));
        QCOMPARE(versions[0].fields[2], QStringLiteral("改"));
        QCOMPARE(versions[1].operation, QStringLiteral("修改"));
        QCOMPARE(versions[0].user, user);
        QCOMPARE(versions[1].user, user);
        QCOMPARE(versions[2].user, server ? QStringLiteral("gps_app") : me());
        const std::vector<StoredRecord> x = db->fetch(QueryFilter{QStringLiteral("外"), {}, {}}, 0, 10);
        QCOMPARE(x.size(), size_t{1});
        const std::vector<HistoryEntry> added = db->history(x[0].id);
        QCOMPARE(added.size(), size_t{1});
        QCOMPARE(added[0].operation, QStringLiteral("增加"));
        QCOMPARE(added[0].user, user);
    }

    // 历史… on the current record: its versions, newest first, the changed fields
    // marked; 恢复此版本 writes the chosen one back (recorded as 恢复) and says so.
    void restoreVersionThroughTheDialog() {
        const DeviceRecord first = sampleRecord("甲", "A1");
        Desk d({first, sampleRecord("乙", "B1")});
        auto other = d.otherDesk();
        const int64_t id = other->fetch(QueryFilter{QStringLiteral("甲"), {}, {}}, 0, 1)[0].id;
        const DeviceRecord second = changed(first, 12, QStringLiteral("第二版"));
        QCOMPARE(other->update(id, first, second), Catalogue::Updated::Written);
        d.showAll();
        d.makeCurrent(d.rowOf(id));

        int marked = -1;
        {
            RealDialogs dialogs;
            dialogs.dialog(
                QStringLiteral("HistoryDialog"),
                Answer::act("check the versions, restore the oldest", [&](QWidget* w) {
                    auto* table = w->findChild<QTableWidget*>(QStringLiteral("HistoryGrid"));
                    QCOMPARE(w->windowTitle(), QStringLiteral("记录历史"));
                    QCOMPARE(table->rowCount(), 2);
                    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("修改"));
                    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("增加"));
                    // Only 系统版本 changed in the newer version.
                    marked = 0;
                    for (int c = query::HistoryDialog::kLeadingColumns; c < table->columnCount(); ++c) {
                        if (table->item(0, c)->data(Qt::UserRole).toBool()) {
                            ++marked;
                            QCOMPARE(table->horizontalHeaderItem(c)->text(), QStringLiteral("系统版本"));
                        }
                    }
                    restoreRow(1).steps(w);
                }));
            dialogs.message(Answer::click(QMessageBox::Ok));
            d.get<QAction>("ShowHistory")->trigger();
            QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));
            QCOMPARE(marked, 1);
            QCOMPARE(dialogs.seen.last().text, QStringLiteral("恢复成功！"));
            QCOMPARE(dialogs.seen.last().icon, QMessageBox::Information);
        }
        QCOMPARE(other->record(id)->fields, first);
        // The grid shows what is stored now, the record still current.
        QCOMPARE(d.cell(d.grid()->currentIndex().row(), 0).toLongLong(), id);
        QCOMPARE(d.cell(d.grid()->currentIndex().row(), 13), first[12]);
        const std::vector<HistoryEntry> versions = other->history(id);
        QCOMPARE(versions.size(), size_t{3});
        QCOMPARE(versions[0].operation, QStringLiteral("恢复"));
        QCOMPARE(versions[0].fields, first);
        QCOMPARE(versions[0].user, d.server ? QStringLiteral("gps_app") : me());

        // Restoring the version the record holds now would make a duplicate.
        QVERIFY(d.get<QAction>("ShowHistory")->isEnabled());
        RealDialogs again;
        again.dialog(QStringLiteral("HistoryDialog"), restoreRow(0));
        again.message(Answer::click(QMessageBox::Ok));
        d.get<QAction>("ShowHistory")->trigger();
        QVERIFY2(again.finish(), qPrintable(again.report()));
        QCOMPARE(again.seen.last().text, QStringLiteral("已有相同数据，请勿重复提交！"));
        QCOMPARE(other->history(id).size(), size_t{3});
    }

    // 已删除的记录…: the deleted records, newest first; 恢复 stores the chosen one
    // again under a new 编号 (recorded as 恢复); a second 恢复 of it is a duplicate.
    void restoreDeletedThroughTheDialog() {
        const DeviceRecord gone = sampleRecord("甲", "A1");
        Desk d({gone, sampleRecord("乙", "B1"), sampleRecord("丙", "C1")});
        auto other = d.otherDesk();
        const int64_t id = other->fetch(QueryFilter{QStringLiteral("甲"), {}, {}}, 0, 1)[0].id;
        QVERIFY(other->remove(id));
        const int64_t later = other->fetch(QueryFilter{QStringLiteral("丙"), {}, {}}, 0, 1)[0].id;
        QVERIFY(other->remove(later));
        d.showAll();
        QCOMPARE(d.get<QLabel>("Label3")->text(), QStringLiteral("累计数据：1 条    当前数据：1 条"));

        {
            RealDialogs dialogs;
            dialogs.dialog(QStringLiteral("DeletedDialog"),
                           Answer::act("check the list, restore 甲", [&](QWidget* w) {
                               auto* table = w->findChild<QTableWidget*>(QStringLiteral("HistoryGrid"));
                               QCOMPARE(w->windowTitle(), QStringLiteral("已删除的记录"));
                               QCOMPARE(table->rowCount(), 2);
                               QCOMPARE(table->item(0, 3)->text(), QStringLiteral("丙"));
                               QCOMPARE(table->item(1, 3)->text(), QStringLiteral("甲"));
                               QCOMPARE(table->item(1, 2)->text(), QString::number(id));
                               restoreRow(1).steps(w);
                           }));
            dialogs.message(Answer::click(QMessageBox::Ok));
            d.get<QAction>("ShowDeleted")->trigger();
            QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));
            QCOMPARE(dialogs.seen.last().text, QStringLiteral("恢复成功！"));
        }
        QCOMPARE(d.get<QLabel>("Label3")->text(), QStringLiteral("累计数据：2 条    当前数据：2 条"));
        const std::vector<StoredRecord> back = other->fetch(QueryFilter{QStringLiteral("甲"), {}, {}}, 0, 10);
        QCOMPARE(back.size(), size_t{1});
        QVERIFY(back[0].id != id);
        QCOMPARE(back[0].fields, gone);
        const std::vector<HistoryEntry> versions = other->history(back[0].id);
        QCOMPARE(versions.size(), size_t{1});
        QCOMPARE(versions[0].operation, QStringLiteral("恢复"));

        QVERIFY(d.get<QAction>("ShowDeleted")->isEnabled());
        RealDialogs again;
        again.dialog(QStringLiteral("DeletedDialog"), restoreRow(1));
        again.message(Answer::click(QMessageBox::Ok));
        d.get<QAction>("ShowDeleted")->trigger();
        QVERIFY2(again.finish(), qPrintable(again.report()));
        QCOMPARE(again.seen.last().text, QStringLiteral("已有相同数据，请勿重复提交！"));
        QCOMPARE(again.seen.last().icon, QMessageBox::Warning);
        QCOMPARE(other->totalCount(), 2);
    }

    // A file of an earlier build gets the history at its first write by this
    // build; the records it held have none, and any tool's writes are recorded
    // from then on.
    void fileOfAnEarlierBuild() {
        if (onServer()) QSKIP("the file's schema steps");
        Sandbox box;
        const QString path = box.databasePath();
        {
            // The schema as earlier builds made it, and two records.
            Connection c = Connection::open(path, Connection::Mode::ReadWriteCreate, testKey());
            applyCipherSettings(c);
            c.exec(
                "CREATE TABLE GPS(编号 INTEGER PRIMARY KEY AUTOINCREMENT,设备品牌 TEXT NOT NULL DEFAULT '',"
                "设备型号 TEXT NOT NULL DEFAULT '',设备类型 TEXT NOT NULL DEFAULT '',设备方案 TEXT NOT NULL DEFAULT '',"
                "屏幕尺寸 TEXT NOT NULL DEFAULT '',分辨率 TEXT NOT NULL DEFAULT '',系统内存 TEXT NOT NULL DEFAULT '',"
                "内置容量 TEXT NOT NULL DEFAULT '',内置卡名1 TEXT NOT NULL DEFAULT '',内置卡名2 TEXT NOT NULL DEFAULT '',"
                "外置卡名1 TEXT NOT NULL DEFAULT '',外置卡名2 TEXT NOT NULL DEFAULT '',系统版本 TEXT NOT NULL DEFAULT '',"
                "GPS端口 TEXT NOT NULL DEFAULT '',GPS端口速率 TEXT NOT NULL DEFAULT '',外置卡类型 TEXT NOT NULL DEFAULT '')");
            c.exec("INSERT INTO GPS(设备品牌,设备型号) VALUES('甲','A1'),('乙','B1')");
            c.exec("PRAGMA user_version = 1");
        }
        auto db = CatalogueFile::openOrCreate(path, testKey());
        // Opened and read, not yet written: the file is as it was.
        QVERIFY(db->history(1).empty());
        QVERIFY(db->deletedRecords(10).empty());
        QVERIFY(!hasHistory(db->connection()));
        QVERIFY(db->remove(1));
        QVERIFY(hasHistory(db->connection()));
        QCOMPARE(db->history(1).size(), size_t{1});
        QCOMPARE(db->history(1)[0].operation, QStringLiteral("删除"));
        QCOMPARE(db->history(1)[0].user, me());
        QVERIFY(db->history(2).empty());
        // From now on any tool's writes are recorded, with no 用户.
        {
            OtherTool tool(path, testKey());
            tool.exec("UPDATE GPS SET 设备类型='改' WHERE 编号=2");
        }
        const std::vector<HistoryEntry> versions = db->history(2);
        QCOMPARE(versions.size(), size_t{1});
        QCOMPARE(versions[0].operation, QStringLiteral("修改"));
        QCOMPARE(versions[0].user, QString());
        QCOMPARE(versions[0].fields[2], QStringLiteral("改"));
    }

    // The roles: what each login's windows enable, and what the server refuses
    // it even through psql.
    void rolesGetExactlyTheirRights_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("submit");
        QTest::addColumn<bool>("edit");
        QTest::newRow("reader") << "gps_reader_login" << false << false;
        QTest::newRow("collector") << "gps_collector_login" << true << false;
        QTest::newRow("desk") << "gps_desk_login" << true << true;
        QTest::newRow("owner") << "gps_app" << true << true;
    }
    void rolesGetExactlyTheirRights() {
        if (!onServer()) QSKIP("rights are the server's");
        QFETCH(QString, login);
        QFETCH(bool, submit);
        QFETCH(bool, edit);
        Desk d({sampleRecord("甲", "A1")}, login);
        QVERIFY(d.window->isConnected());
        d.showAll();
        QCOMPARE(d.grid()->model()->rowCount(), 1);
        for (const char* button : {"Command3", "Command4", "Command5"}) {
            QCOMPARE(d.get<QPushButton>(button)->isEnabled(), edit);
            QVERIFY(d.get<QPushButton>(button)->isVisible());
        }
        QCOMPARE(d.get<QAction>("ShowHistory")->isEnabled(), edit);
        QCOMPARE(d.get<QAction>("ShowDeleted")->isEnabled(), edit);
        QVERIFY(d.get<QAction>("ExportCsv")->isEnabled());
        QVERIFY(d.get<QAction>("FindDevices")->isEnabled());
        {
            Sandbox box;
            collector::CollectionWindow sarvish(box.context());
            sarvish.show();
            QCOMPARE(sarvish.findChild<QPushButton*>(QStringLiteral("Tjsj"))->isEnabled(), submit);
        }

        // psql as that login: what its role may not do is refused.
        const QByteArray as = withLogin(testServer(), login, d.server->name());
        auto refused = [&](const QString& sql) {
            bool ok = true;
            psql(as, QStringLiteral("BEGIN;") + sql + QStringLiteral(";ROLLBACK;"), {}, &ok);
            return !ok;
        };
        const bool owner = login == QStringLiteral("gps_app");
        QCOMPARE(refused(QStringLiteral("INSERT INTO \"GPS\"(\"设备品牌\",\"设备型号\") VALUES ('x','y')")),
                 !submit);
        QCOMPARE(refused(QStringLiteral("UPDATE \"GPS\" SET \"设备类型\"='x'")), !edit);
        QCOMPARE(refused(QStringLiteral("DELETE FROM \"GPS\"")), !edit);
        QCOMPARE(refused(QStringLiteral("SELECT count(*) FROM \"GPS_历史\"")), !edit);
        // History is the owner's alone to change.
        QCOMPARE(refused(QStringLiteral("DELETE FROM \"GPS_历史\"")), !owner);
        QCOMPARE(refused(QStringLiteral("UPDATE \"GPS_历史\" SET \"用户\"='x'")), !owner);
        QCOMPARE(refused(QStringLiteral("INSERT INTO \"GPS_历史\"(\"编号\",\"操作\") VALUES (1,'增加')")),
                 !owner);
        QCOMPARE(refused(QStringLiteral("ALTER TABLE \"GPS\" DISABLE TRIGGER ALL")), !owner);
        // A desk restores with its own rights, under its login.
        if (edit && !owner) {
            auto db = ServerCatalogue::connect(as);
            const DeviceRecord r = sampleRecord("丁", "D1");
            const int64_t id = db->insert(r);
            QVERIFY(db->remove(id));
            const std::vector<HistoryEntry> deleted = db->deletedRecords(1);
            QCOMPARE(deleted.size(), size_t{1});
            QCOMPARE(deleted[0].user, login);
            int64_t back = 0;
            QCOMPARE(db->restoreDeleted(deleted[0].fields, &back), Catalogue::Restored::Stored);
            QCOMPARE(db->restoreVersion(back, changed(r, 3, QStringLiteral("改"))),
                     Catalogue::Restored::Stored);
            const std::vector<HistoryEntry> versions = db->history(back);
            QCOMPARE(versions.size(), size_t{2});
            QCOMPARE(versions[0].operation, QStringLiteral("恢复"));
            QCOMPARE(versions[1].operation, QStringLiteral("恢复"));
            QCOMPARE(versions[0].user, login);
        }
        // A collector's submission through the function is recorded under its login.
        if (submit && !owner) {
            auto db = ServerCatalogue::connect(as);
            QCOMPARE(db->submit(sampleRecord("乙", "B1")), Catalogue::Submitted::Stored);
            const auto rows =
                d.server->sql(QStringLiteral("SELECT \"用户\" || ':' || \"操作\" FROM \"GPS_历史\""
                                             " ORDER BY \"序号\" DESC LIMIT 1;"));
            QCOMPARE(rows, login + QStringLiteral(":增加"));
        }
    }

    // A login with no right on the catalogue at all: the start-up warning in both
    // programs, and nothing to work on.
    void noRightsGetTheStartUpWarning() {
        if (!onServer()) QSKIP("rights are the server's");
        ServerDatabase server;
        server.open();
        ServerSetting setting(withLogin(testServer(), QStringLiteral("gps_nobody_login"), server.name()));
        Sandbox box;
        query::MainWindow venlorm(box.context());
        venlorm.start();
        QVERIFY(!venlorm.isConnected());
        collector::CollectionWindow sarvish(box.context());
        QVERIFY(!sarvish.isConnected());
        QCOMPARE(box.dialogs.firstLines(),
                 QStringList({QStringLiteral("数据库连接错误！"), QStringLiteral("数据库连接错误！")}));
    }

    // sarvish's 提交数据 with the collector's right taken away while it is open:
    // the refusal box, nothing stored, and 提交数据 greyed.
    void submissionRefusedWhenRevoked() {
        if (!onServer()) QSKIP("rights are the server's");
        ServerDatabase server;
        server.open();
        ServerSetting setting(withLogin(testServer(), QStringLiteral("gps_collector_login"), server.name()));
        Sandbox box;
        QtDialogs real;
        AppContext context = box.context();
        context.dialogs = &real;
        collector::CollectionWindow sarvish(context);
        sarvish.show();
        auto* submit = sarvish.findChild<QPushButton*>(QStringLiteral("Tjsj"));
        QVERIFY(submit->isEnabled());
        server.sql(QStringLiteral("REVOKE INSERT ON \"GPS\" FROM gps_collector;"));
        QVERIFY(fillInputs(&sarvish, sampleRecord("甲", "A1")));
        RealDialogs dialogs;
        dialogs.message(Answer::click(QMessageBox::Ok));
        QTest::mouseClick(submit, Qt::LeftButton);
        QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));
        QCOMPARE(dialogs.seen.size(), 1);
        QCOMPARE(dialogs.seen[0].text, QStringLiteral("错误：没有执行此操作的权限！"));
        QCOMPARE(dialogs.seen[0].icon, QMessageBox::Critical);
        QVERIFY(!submit->isEnabled());
        QCOMPARE(server.open()->totalCount(), 0);
    }

    // A right taken away while the window is open: the command is refused in the
    // box of its own, nothing changes, and the command is greyed from then on.
    void rightRevokedWhileOpen() {
        if (!onServer()) QSKIP("rights are the server's");
        Desk d({sampleRecord("甲", "A1"), sampleRecord("乙", "B1")}, QStringLiteral("gps_desk_login"));
        d.showAll();
        QVERIFY(d.get<QPushButton>("Command4")->isEnabled());
        d.server->sql(QStringLiteral("REVOKE DELETE ON \"GPS\" FROM gps_desk;"));
        d.makeCurrent(0);
        RealDialogs dialogs;
        dialogs.message(Answer::click(QMessageBox::Yes));
        dialogs.message(Answer::click(QMessageBox::Ok));
        QTest::mouseClick(d.get<QPushButton>("Command4"), Qt::LeftButton);
        QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));
        QCOMPARE(dialogs.seen.size(), 2);
        QCOMPARE(dialogs.seen[1].text, QStringLiteral("错误：没有执行此操作的权限！"));
        QCOMPARE(dialogs.seen[1].icon, QMessageBox::Critical);
        QCOMPARE(d.otherDesk()->totalCount(), 2);
        QVERIFY(!d.get<QPushButton>("Command4")->isEnabled());
        QVERIFY(!d.get<QPushButton>("Command3")->isEnabled());
        QCOMPARE(d.server->sql(QStringLiteral("SELECT count(*) FROM \"GPS_历史\" WHERE \"操作\"='删除';")),
                 QStringLiteral("0"));
    }
};

QTEST_MAIN(HistoryTest)
#include "test_history.moc"
