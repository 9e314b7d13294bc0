// Writes that the disk refuses: a full disk (no file may grow past a limit) or a
// master whose file or folder is read-only for the user running the program.
// Each command shows one "错误：" box and no success, and the master still opens
// holding exactly what it held; once the disk has room again the same window
// carries the command out.
#include "collection_window.h"
#include "fault_support.h"
#include "query_window_fixture.h"
#include "record_editor.h"

#include <QApplication>
#include <QDir>
#include "modal_step.h"

#include <QTimer>
#include <optional>

using namespace gps;
using namespace gps::fault;
using namespace gps::test;

namespace {

enum class Fault { FullTiny, FullNoGrowth, ReadOnlyFile, ReadOnlyFolder };
enum class Op { Submit, Modify, Delete, Import };

const QStringList kSuccessTexts = {"数据提交成功！", "保存成功！", "删除成功！", "成功导入"};

bool isSuccess(const QString& text) {
    for (const QString& s : kSuccessTexts)
        if (text.startsWith(s)) return true;
    return false;
}

QList<RecordingDialogs::Shown> withoutQuestions(const QList<RecordingDialogs::Shown>& shown) {
    QList<RecordingDialogs::Shown> out;
    for (const auto& s : shown)
        if (s.style != MessageStyle::Question) out << s;
    return out;
}

constexpr int kImportRecords = 2000;

// One program folder with a master of 30 records, the window on it, and one
// command to run.
struct Scene {
    Sandbox box;
    QTemporaryDir sourceDir;
    Op op;
    std::unique_ptr<query::MainWindow> queryWindow;
    std::unique_ptr<collector::CollectionWindow> collectorWindow;
    QString source;

    explicit Scene(Op o) : op(o) {
        QList<DeviceRecord> own;
        for (int i = 0; i < 30; ++i) own << sampleRecord(QStringLiteral("B%1").arg(i), "M");
        makeCatalogue(box.databasePath(), own);
        if (op == Op::Import) {
            QList<DeviceRecord> records;
            for (int i = 0; i < kImportRecords; ++i) records << sourceRecord(i);
            source = databasePathIn(sourceDir.path());
            makeCatalogue(source, records);
            // Readable by anyone, so only the master decides.
            handOver(sourceDir.path(), 0755);
            handOver(source, 0644);
        }
    }

    void start() {
        if (op == Op::Submit) {
            collectorWindow = std::make_unique<collector::CollectionWindow>(box.context());
            return;
        }
        queryWindow = std::make_unique<query::MainWindow>(box.context());
        queryWindow->start();
        if (op == Op::Modify || op == Op::Delete) {
            auto* brands = queryWindow->findChild<QComboBox*>("Sbpp");
            brands->setCurrentIndex(brands->findText("B7"));
            click("Command1");
        }
    }

    void click(const char* name) {
        QWidget* w = queryWindow ? static_cast<QWidget*>(queryWindow.get())
                                 : static_cast<QWidget*>(collectorWindow.get());
        w->findChild<QPushButton*>(QString::fromLatin1(name))->click();
    }

    // The command once; `round` makes the modified value differ between runs.
    void run(int round) {
        switch (op) {
            case Op::Submit: {
                const DeviceRecord r = submittedRecord(round);
                fillInputs(collectorWindow.get(), r);
                click("Tjsj");
                break;
            }
            case Op::Modify:
                whenModalOpens<query::RecordEditor>([round](query::RecordEditor* e) {
                    e->findChild<QLineEdit*>("Sbxh")->setText(QStringLiteral("改%1").arg(round));
                    e->findChild<QPushButton*>("Xgsj")->click();
                });
                click("Command3");
                break;
            case Op::Delete:
                click("Command4");
                break;
            case Op::Import:
                box.dialogs.fileNames.push_back(source);
                click("Command5");
                break;
        }
    }

    std::vector<DeviceRecord> rows() {
        auto db = openFile(box.databasePath(), testKey());
        if (!db) return {};
        if (integrity(*db) != "ok") return {};
        return fieldsOf(allRows(*db));
    }
};

}  // namespace

class DiskFaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusedWrite_data() {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("mustFail");
        const std::pair<Op, const char*> ops[] = {{Op::Submit, "submission"},
                                                  {Op::Modify, "modify"},
                                                  {Op::Delete, "delete"},
                                                  {Op::Import, "import"}};
        for (auto [op, name] : ops) {
            QTest::addRow("%s, disk full at once", name) << int(op) << int(Fault::FullTiny) << true;
            // The file may not grow: only what needs more room fails.
            QTest::addRow("%s, disk full at the file's size", name)
                << int(op) << int(Fault::FullNoGrowth) << (op == Op::Import);
            QTest::addRow("%s, read-only file", name) << int(op) << int(Fault::ReadOnlyFile) << true;
            QTest::addRow("%s, read-only folder", name) << int(op) << int(Fault::ReadOnlyFolder) << true;
        }
    }
    void refusedWrite() {
        QFETCH(int, op);
        QFETCH(int, fault);
        QFETCH(bool, mustFail);
        const Fault f = Fault(fault);
        Scene s{Op(op)};
        const std::vector<DeviceRecord> before = s.rows();
        QCOMPARE(before.size(), size_t(30));
        const QString master = s.box.databasePath();
        const qint64 size = QFileInfo(master).size();

        const bool readOnly = f == Fault::ReadOnlyFile || f == Fault::ReadOnlyFolder;
        if (readOnly) {
            QVERIFY(handOver(s.box.folder(), f == Fault::ReadOnlyFolder ? 0555 : 0755));
            QVERIFY(handOver(master, f == Fault::ReadOnlyFile ? 0444 : 0644));
            if (!writeIsRefused(f == Fault::ReadOnlyFile ? master : s.box.folder() + "/probe"))
                QSKIP("this machine lets an unprivileged user write regardless of the mode bits");
        }
        {
            std::optional<Unprivileged> as;
            if (readOnly) as.emplace();
            s.start();
            QVERIFY(s.box.dialogs.shown.isEmpty());
            std::optional<FileSizeLimit> limit;
            if (f == Fault::FullTiny) limit.emplace(2048);
            if (f == Fault::FullNoGrowth) limit.emplace(rlim_t(size));
            if (limit) QVERIFY(limit->ok());
            s.run(1);
        }
        if (readOnly) {
            handOver(s.box.folder(), 0755);
            handOver(master, 0644);
        }

        // The delete question is answered Yes; what counts is the box after it.
        const QList<RecordingDialogs::Shown> boxes = withoutQuestions(s.box.dialogs.shown);
        QCOMPARE(boxes.size(), 1);
        const RecordingDialogs::Shown box = boxes[0];
        const std::vector<DeviceRecord> after = s.rows();
        QVERIFY2(!after.empty(), "the master no longer opens whole");
        if (isSuccess(box.text)) {
            QVERIFY2(!mustFail, qPrintable(box.text));
            QVERIFY(after != before);
            return;
        }
        qInfo("%s", qPrintable(box.text));
        QCOMPARE(box.style, MessageStyle::Critical);
        QVERIFY(box.text.startsWith(QStringLiteral("错误：")));
        // A description the user can act on, in the window's language.
        QVERIFY2(box.text.contains(QStringLiteral("磁盘")) || box.text.contains(QStringLiteral("只读")),
                 qPrintable(box.text));
        // Nothing changes, an import's records included: it stores all or nothing,
        // and its box says nothing was stored.
        QCOMPARE(after, before);
        if (Op(op) == Op::Import)
            QVERIFY2(box.text.endsWith(QStringLiteral("，未导入任何数据")), qPrintable(box.text));

        if (readOnly) return;
        // With room again the same window carries the command out.
        s.box.dialogs.clear();
        s.run(2);
        const QList<RecordingDialogs::Shown> again = withoutQuestions(s.box.dialogs.shown);
        QCOMPARE(again.size(), 1);
        QVERIFY2(isSuccess(again[0].text), qPrintable(again[0].text));
        const std::vector<DeviceRecord> done = s.rows();
        switch (Op(op)) {
            case Op::Submit:
                QCOMPARE(done.size(), before.size() + 1);
                break;
            case Op::Modify:
                QCOMPARE(done[7][1], QStringLiteral("改2"));
                break;
            case Op::Delete:
                QCOMPARE(done.size(), before.size() - 1);
                break;
            case Op::Import:
                QCOMPARE(done.size(), before.size() + kImportRecords);
                break;
        }
    }
};

QTEST_MAIN(DiskFaultsTest)
#include "test_disk_faults.moc"
