// 查找… and 统计图… in the query window: the find dialog, the found records as a
// display that 修改, 删除 and 复制 act on, and the chart of a display, its bars
// against the display's records counted here, and its picture saved.
#include "chart_dialog.h"
#include "chinese_order.h"
#include "find_dialog.h"
#include "modal_step.h"
#include "pg_connection.h"
#include "query_window_fixture.h"
#include "real_dialogs.h"
#include "server_support.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDir>
#include <QGraphicsSimpleTextItem>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHorizontalBarSeries>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <map>

using namespace gps;
using namespace gps::test;

Q_DECLARE_METATYPE(gps::query::ChartBar)

namespace {

const QString kNoMatch = QStringLiteral("没有找到符合条件的设备！");

const QList<QPair<QString, QString>> kDevices = {
    {"凯立德", "K100"}, {"凯立德", "k100-II"}, {"100%", "A_1"},      {"百分", "A1"},
    {"O'Neil", "Q1"},   {"back\\slash", "C1"}, {"任我游", "abc%_d"}, {"华锐", "H-k10"},
};

QStringList shownDevices(const QueryWindowFixture& f) {
    QStringList out;
    const QAbstractItemModel* m = f.grid()->model();
    for (int r = 0; r < m->rowCount(); ++r) out << f.cell(r, 1) + QLatin1Char('/') + f.cell(r, 2);
    return out;
}

// Typing as a user does: ASCII from the keyboard, Chinese committed by the input
// method.
void type(QWidget* edit, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(edit, char(c.unicode()));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(edit, &commit);
        }
    }
}

QString countsText(int64_t total, int64_t current) {
    return QStringLiteral("累计数据：%1 条    当前数据：%2 条").arg(total).arg(current);
}

// The query window, active, so its keys reach it as a user's would, on the
// catalogue of the backend under test.
struct FindWindow : QueryWindowFixture {
    ~FindWindow() { window.reset(); }
    void startWith(const QList<DeviceRecord>& records) {
        if (onServer()) {
            server = std::make_unique<ServerDatabase>();
            auto db = server->open();
            for (const DeviceRecord& r : records) db->insert(r);
            setting = std::make_unique<ServerSetting>(server->conninfo());
        } else {
            makeCatalogue(box.databasePath(), records);
        }
        start();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    // Ctrl+F, the text typed, then 查找 clicked (or how the dialog is answered).
    void find(const QString& text, const QString& how = QStringLiteral("click 查找")) {
        activate();
        bool opened = false;
        whenModalOpens<query::FindDialog>([&](query::FindDialog* d) {
            opened = true;
            QCOMPARE(d->windowTitle(), QStringLiteral("查找设备"));
            auto* edit = d->findChild<QLineEdit*>("FindText");
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_Delete);
            type(edit, text);
            if (how == "click 查找")
                QTest::mouseClick(d->findChild<QPushButton*>("FindButton"), Qt::LeftButton);
            else if (how == "Enter")
                QTest::keyClick(edit, Qt::Key_Return);
            else if (how == "click 取消")
                QTest::mouseClick(d->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
            else
                QTest::keyClick(edit, Qt::Key_Escape);
        });
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY2(opened, "Ctrl+F opened no find dialog");
        activate();
    }
    // As a window manager does once a dialog is gone; the offscreen platform does not.
    void activate() {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    // The grid's context menu, opened by a right click on the current row.
    QMenu* openMenu() {
        const QAbstractItemModel* m = grid()->model();
        const int row = std::max(0, grid()->currentIndex().row());
        QPoint at = grid()->viewport()->rect().center();
        if (row < m->rowCount()) at = grid()->visualRect(m->index(row, 1)).center();
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                          grid()->viewport()->mapTo(window.get(), at));
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // The menu's item clicked; `whenOpen` arms what answers the dialog it opens,
    // once the menu's own events are through.
    void command(const QString& text, const std::function<void()>& whenOpen = {}) {
        QMenu* menu = openMenu();
        QVERIFY(menu);
        for (QAction* a : menu->actions()) {
            if (a->text() != text) continue;
            QVERIFY(a->isEnabled());
            if (whenOpen) whenOpen();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            return;
        }
        QFAIL(qPrintable("no menu item " + text));
    }
    std::unique_ptr<ServerDatabase> server;
    std::unique_ptr<ServerSetting> setting;

    void selectRow(int row) {
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {},
                          grid()->visualRect(grid()->model()->index(row, 1)).center());
    }
};

// A chart's title or label as it reads when drawn: charts take them as rich text.
QString shownText(const QString& richText) {
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// The line that names the values summed as "其他", when the chart has one.
const QGraphicsSimpleTextItem* otherLine(QChart* chart) {
    for (const QGraphicsItem* item : chart->childItems()) {
        if (item->data(0).toString() == QStringLiteral("OtherValues")) {
            return static_cast<const QGraphicsSimpleTextItem*>(item);
        }
    }
    return nullptr;
}

// The bars a chart draws, read from the chart itself, top first, and "其他" from
// its line under the chart.
std::vector<query::ChartBar> drawnBars(QChart* chart) {
    std::vector<query::ChartBar> out;
    const auto series = chart->series();
    if (series.size() != 1) return out;
    auto* bars = qobject_cast<QHorizontalBarSeries*>(series.first());
    const auto axes = chart->axes(Qt::Vertical);
    auto* categories = axes.isEmpty() ? nullptr : qobject_cast<QBarCategoryAxis*>(axes.first());
    if (!bars || bars->count() != 1 || !categories) return out;
    const QBarSet* set = bars->barSets().first();
    for (int i = set->count() - 1; i >= 0; --i) {
        // Labels told apart by invisible marks are shown as the same text.
        QString label = shownText(categories->at(i));
        label.remove(QChar(0x200B));
        out.push_back({label, static_cast<int64_t>(set->at(i))});
    }
    if (const QGraphicsSimpleTextItem* line = otherLine(chart)) {
        const auto m =
            QRegularExpression(QStringLiteral("^其他 (\\d+) 个值，共 (\\d+) 条$")).match(line->text());
        out.push_back({m.hasMatch() ? QStringLiteral("其他") : line->text(), m.captured(2).toLongLong()});
    }
    return out;
}

// Waits for the dialog to say it has counted; false when it never says it counts.
bool counted(query::ChartDialog* d) {
    auto* status = d->findChild<QLabel*>("ChartStatus");
    if (!status) return false;
    return QTest::qWaitFor([status] { return status->text().isEmpty(); }, 20000);
}

// The chart's bars worked out here from the records: the display's records
// grouped by the field's value, largest first and equal counts in Chinese order,
// the 20 first with the empty value as "（空）", the rest summed as "其他".
std::vector<query::ChartBar> barsOf(const std::map<QString, int64_t>& groups) {
    std::vector<std::pair<QString, int64_t>> byCount(groups.begin(), groups.end());
    const ChineseOrder order;
    std::sort(byCount.begin(), byCount.end(), [&](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : order.less(a.first, b.first);
    });
    std::vector<query::ChartBar> out;
    int64_t rest = 0;
    for (size_t i = 0; i < byCount.size(); ++i) {
        if (i < 20)
            out.push_back({byCount[i].first.isEmpty() ? "（空）" : byCount[i].first, byCount[i].second});
        else
            rest += byCount[i].second;
    }
    if (byCount.size() > 20) out.push_back({"其他", rest});
    return out;
}

std::vector<query::ChartBar> expectedBars(const QList<DeviceRecord>& records, int field,
                                          const std::function<bool(const DeviceRecord&)>& shown) {
    std::map<QString, int64_t> groups;
    for (const DeviceRecord& r : records) {
        if (shown(r)) ++groups[r[field]];
    }
    return barsOf(groups);
}

QString describeBars(const std::vector<query::ChartBar>& bars) {
    QStringList out;
    for (const auto& b : bars) out << QStringLiteral("%1=%2").arg(b.label).arg(b.count);
    return out.join(QStringLiteral(", "));
}

// Another program's lock that keeps every reader of the window's catalogue waiting
// until it is released: an exclusive transaction on the file, ACCESS EXCLUSIVE on
// the server's table.
class OtherProgramsLock {
public:
    explicit OtherProgramsLock(const FindWindow& w) {
        if (w.server) {
            server_ = std::make_unique<PgConnection>(PgConnection::open(w.server->conninfo()));
            server_->execOnce("BEGIN");
            server_->execOnce("LOCK TABLE \"GPS\" IN ACCESS EXCLUSIVE MODE");
        } else {
            file_ = openFile(w.box.databasePath(), testKey());
            file_->connection().exec("BEGIN EXCLUSIVE");
        }
    }
    ~OtherProgramsLock() { release(); }
    void release() {
        if (server_) server_->execOnce("ROLLBACK");
        if (file_) file_->connection().exec("ROLLBACK");
        server_.reset();
        file_.reset();
    }

private:
    std::unique_ptr<PgConnection> server_;
    std::unique_ptr<CatalogueFile> file_;
};

// The window's thread as a user meets it during a command's work: a timer on it
// counts its turns of the event loop from `start()` to `stop()`, and on its first
// turn the user clicks 删除 and 退出 and closes the window, which must all be
// refused until the work is done. The turn right after start() is not counted: a
// dialog closed then may still be ending its own loop.
struct WorkWatch {
    explicit WorkWatch(FindWindow& w) : w_(w) {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
    }
    void start() { armed = true; }
    void stop() { armed = working = false; }
    // 查找… with Ctrl+F, `text` typed and 查找 clicked; watched from the dialog's
    // close to the end of the find, with `closed` run as it closes.
    void find(const QString& text, const std::function<void()>& closed = {}) {
        w_.activate();
        whenModalOpens<query::FindDialog>([this, text, closed](query::FindDialog* d) {
            type(d->findChild<QLineEdit*>("FindText"), text);
            QObject::connect(d, &QDialog::finished, [this, closed] {
                if (closed) closed();
                start();
            });
            QTest::mouseClick(d->findChild<QPushButton*>("FindButton"), Qt::LeftButton);
        });
        QTest::keyClick(w_.window.get(), Qt::Key_F, Qt::ControlModifier);
        stop();
    }
    std::function<void(int)> onTick;  // each turn, with its number
    int ticks = 0;
    bool closed = false;
    QString busyText;  // the busy indicator's text, once it showed

private:
    void tick() {
        if (armed) {
            armed = false;
            working = true;
            return;
        }
        if (!working) return;
        ++ticks;
        if (ticks == 1) {
            w_.click("Command4");
            w_.click("Command2");
            w_.window->close();
            closed = !w_.window->isVisible();
        }
        if (auto* busy = w_.window->findChild<QLabel*>("BusyText"); busy && busy->isVisible()) {
            busyText = busy->text();
        }
        if (onTick) onTick(ticks);
    }
    FindWindow& w_;
    QTimer timer;
    bool armed = false;
    bool working = false;
};

// The title a chart of `display` by `field` is to have, as plain text.
QString chartTitle(int field, const QString& display, int64_t records) {
    return QStringLiteral("按%1统计 — %2，共 %3 条").arg(fieldNames()[field], display).arg(records);
}

}  // namespace

class FindAndChartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data() { onBothBackends(); }

    void findFromTheWindow_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("found");  // "" for the 全部 display kept
        QTest::addColumn<QString>("box");
        QTest::newRow("case folded, click")
            << "K100"
            << "click 查找" << QStringList{"凯立德/K100", "凯立德/k100-II"} << "";
        QTest::newRow("case folded, Enter") << "h-K"
                                            << "Enter" << QStringList{"华锐/H-k10"} << "";
        QTest::newRow("percent") << "%"
                                 << "click 查找" << QStringList{"100%/A_1", "任我游/abc%_d"} << "";
        QTest::newRow("underscore") << "_"
                                    << "click 查找" << QStringList{"100%/A_1", "任我游/abc%_d"} << "";
        QTest::newRow("quote") << "'"
                               << "click 查找" << QStringList{"O'Neil/Q1"} << "";
        QTest::newRow("backslash") << "\\"
                                   << "Enter" << QStringList{"back\\slash/C1"} << "";
        QTest::newRow("Han") << "分"
                             << "click 查找" << QStringList{"百分/A1"} << "";
        QTest::newRow("no match") << "A%1"
                                  << "click 查找" << QStringList{""} << kNoMatch;
        QTest::newRow("empty text") << ""
                                    << "click 查找" << QStringList{""} << "";
        QTest::newRow("cancelled") << "K100"
                                   << "click 取消" << QStringList{""} << "";
        QTest::newRow("Escape") << "K100"
                                << "Escape" << QStringList{""} << "";
    }
    // Found records become the display, counted as one; nothing found, nothing
    // asked or cancelled leaves the 全部 display shown before.
    void findFromTheWindow() {
        QFETCH(QString, text);
        QFETCH(QString, how);
        QFETCH(QStringList, found);
        QFETCH(QString, box);
        FindWindow w;
        QList<DeviceRecord> records;
        for (const auto& [b, m] : kDevices) records << sampleRecord(b, m);
        w.startWith(records);
        w.click("Command1");
        const QStringList all = shownDevices(w);
        QCOMPARE(all.size(), kDevices.size());
        w.find(text, how);
        QCOMPARE(w.box.dialogs.texts(), box.isEmpty() ? QStringList{} : QStringList{box});
        if (!box.isEmpty()) QCOMPARE(w.box.dialogs.shown.first().style, MessageStyle::Warning);
        const bool kept = found == QStringList{""};
        QCOMPARE(shownDevices(w), kept ? all : found);
        QVERIFY(w.grid()->isVisible());
        QCOMPARE(w.counts(), countsText(kDevices.size(), kept ? all.size() : found.size()));
    }

    // 修改 and 删除 on a found row run the find again; 复制 copies the found rows;
    // 清除 returns to the placeholder and 查询 to the chosen brand and model.
    void commandsActOnTheFound() {
        FindWindow w;
        w.startWith({sampleRecord("凯立德", "K100"), sampleRecord("凯立德", "K200"),
                     sampleRecord("华锐", "K10"), sampleRecord("任我游", "k1")});
        w.find("k1");
        QCOMPARE(shownDevices(w), (QStringList{"华锐/K10", "凯立德/K100", "任我游/k1"}));
        QCOMPARE(w.counts(), countsText(4, 3));

        w.grid()->setFocus();
        QTest::keyClick(w.grid(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w.grid(), Qt::Key_C, Qt::ControlModifier);
        const QStringList copied =
            QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 1 + 3);
        QVERIFY(copied[2].contains(QStringLiteral("K100")));

        w.selectRow(1);
        whenModalOpens<QDialog>([](QDialog* editor) {
            auto* model = editor->findChild<QLineEdit*>("Sbxh");
            QTest::keyClick(model, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(model, QStringLiteral("K300"));
            QTest::mouseClick(editor->findChild<QPushButton*>("Xgsj"), Qt::LeftButton);
        });
        w.click("Command3");
        QCOMPARE(w.box.dialogs.texts(), QStringList{"保存成功！"});
        QCOMPARE(shownDevices(w), (QStringList{"华锐/K10", "任我游/k1"}));
        QCOMPARE(w.counts(), countsText(4, 2));

        w.selectRow(0);
        w.click("Command4");
        QCOMPARE(w.box.dialogs.texts().mid(1), (QStringList{"确定删除当前所选数据吗？", "删除成功！"}));
        QCOMPARE(shownDevices(w), QStringList{"任我游/k1"});
        QCOMPARE(w.counts(), countsText(3, 1));

        // The last found row deleted: the find runs again and finds nothing, shown
        // as an empty display without the box of a find the user asked for.
        w.box.dialogs.clear();
        w.selectRow(0);
        w.click("Command4");
        QCOMPARE(w.box.dialogs.texts(), (QStringList{"确定删除当前所选数据吗？", "删除成功！"}));
        QCOMPARE(shownDevices(w), QStringList{});
        QCOMPARE(w.counts(), countsText(2, 0));

        w.find("K");
        QCOMPARE(w.grid()->model()->rowCount(), 2);
        w.click("Command6");
        QVERIFY(w.grid()->isHidden());
        QVERIFY(w.get<QLineEdit>("Text1")->isVisible());
        QCOMPARE(w.counts(), countsText(2, 0));
        w.choose("Sbpp", QStringLiteral("凯立德"));
        w.click("Command1");
        QCOMPARE(shownDevices(w), (QStringList{"凯立德/K200", "凯立德/K300"}));
    }

    // While a find is the display the grid's frame says so, with the text found;
    // 查询 and 清除 end the find and the caption with it.
    void frameCaptionNamesTheFind() {
        FindWindow w;
        w.startWith({sampleRecord("凯立德", "K100"), sampleRecord("R&D", "K&1")});
        auto* frame = w.get<QGroupBox>("Frame2");
        QCOMPARE(frame->title(), QStringLiteral("查询结果"));
        w.find("k1");
        QCOMPARE(frame->title(), QStringLiteral("查询结果（查找：k1）"));
        w.click("Command1");
        QCOMPARE(frame->title(), QStringLiteral("查询结果"));
        // '&' doubled, so it is drawn rather than taken for a shortcut mark.
        w.find("&");
        QCOMPARE(w.grid()->model()->rowCount(), 1);
        QCOMPARE(frame->title(), QStringLiteral("查询结果（查找：&&）"));
        w.click("Command6");
        QCOMPARE(frame->title(), QStringLiteral("查询结果"));
    }

    // Both commands are in the grid's context menu; 查找… there opens the same
    // dialog, and a find keeps its last text for the next one.
    void findAndChartFromTheMenu() {
        FindWindow w;
        w.startWith({sampleRecord("凯立德", "K100"), sampleRecord("华锐", "H1")});
        w.click("Command1");
        QString offered;
        w.command(QStringLiteral("查找…"), [] {
            whenModalOpens<query::FindDialog>([](query::FindDialog* d) {
                QTest::keyClicks(d->findChild<QLineEdit*>("FindText"), QStringLiteral("h1"));
                QTest::keyClick(d->findChild<QLineEdit*>("FindText"), Qt::Key_Return);
            });
        });
        QCOMPARE(shownDevices(w), QStringList{"华锐/H1"});
        w.command(QStringLiteral("查找…"), [&] {
            whenModalOpens<query::FindDialog>([&](query::FindDialog* d) {
                offered = d->text();
                QTest::keyClick(d, Qt::Key_Escape);
            });
        });
        QCOMPARE(offered, QStringLiteral("h1"));
        QCOMPARE(shownDevices(w), QStringList{"华锐/H1"});

        std::vector<query::ChartBar> bars;
        QString title;
        w.command(QStringLiteral("统计图…"), [&] {
            whenModalOpens<query::ChartDialog>([&](query::ChartDialog* d) {
                title = d->windowTitle();
                QVERIFY(counted(d));
                bars = drawnBars(d->chart());
                QTest::keyClick(d, Qt::Key_Escape);
            });
        });
        QCOMPARE(title, QStringLiteral("数据统计图"));
        QCOMPARE(describeBars(bars), QStringLiteral("华锐=1"));

        // Behind the placeholder there is no display to chart.
        w.click("Command6");
        const auto* chart = w.window->findChild<QAction*>("ShowChart");
        QVERIFY(chart && !chart->isEnabled());
    }

    void chartOfTheDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("field");
        for (const char* display : {"全部", "brand", "find"}) {
            for (int field : {0, 1, 5, 9}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, field %2").arg(display).arg(field)))
                    << QString::fromUtf8(display) << field;
            }
        }
    }
    // The chart's bars, as drawn, equal the display's records grouped by the
    // chosen field: 20 bars, "（空）" among them, and "其他" for the rest.
    void chartOfTheDisplay() {
        QFETCH(QString, display);
        QFETCH(int, field);
        // 26 values of the field, value v on 2v + 1 + (v odd) records, so counts
        // differ; the empty value has the most. Brands 甲 and 乙 and models M0..M2
        // alternate where the field is not brand or model.
        QList<DeviceRecord> records;
        for (int v = 0; v < 26; ++v) {
            const QString value =
                v == 25 ? QString() : QStringLiteral("值%1").arg(v, 2, 10, QLatin1Char('0'));
            for (int k = 0; k < 2 * v + 1 + (v % 2); ++k) {
                DeviceRecord r = sampleRecord(k % 2 ? "甲" : "乙", QStringLiteral("M%1").arg(k % 3));
                r[field] = value;
                records << r;
            }
        }
        FindWindow w;
        w.startWith(records);
        std::function<bool(const DeviceRecord&)> shown = [](const DeviceRecord&) { return true; };
        if (display == "brand") {
            const QString brand = field == 0 ? QStringLiteral("值24") : QStringLiteral("甲");
            w.choose("Sbpp", brand);
            w.click("Command1");
            shown = [brand](const DeviceRecord& r) { return r[0] == brand; };
        } else if (display == "find" && field <= 1) {
            // 值10..值19 in the field.
            w.find(QStringLiteral("值1"));
            shown = [field](const DeviceRecord& r) { return r[field].contains(QStringLiteral("值1")); };
        } else if (display == "find") {
            w.find(QStringLiteral("m1"));
            shown = [](const DeviceRecord& r) { return r[1] == QStringLiteral("M1"); };
        } else {
            w.click("Command1");
        }
        QVERIFY(w.box.dialogs.shown.isEmpty());
        QVERIFY(w.grid()->model()->rowCount() > 0);
        const auto expected = expectedBars(records, field, shown);

        std::vector<query::ChartBar> drawn, kept;
        w.command(QStringLiteral("统计图…"), [&] {
            whenModalOpens<query::ChartDialog>([&](query::ChartDialog* d) {
                auto* chooser = d->findChild<QComboBox*>("ChartField");
                QCOMPARE(chooser->count(), kFieldCount);
                QCOMPARE(chooser->currentText(), QStringLiteral("设备品牌"));
                chooser->setFocus();
                for (int i = 0; i < field; ++i) QTest::keyClick(chooser, Qt::Key_Down);
                QCOMPARE(d->field(), field);
                QVERIFY(counted(d));
                drawn = drawnBars(d->chart());
                kept = d->bars();
                QTest::keyClick(d, Qt::Key_Escape);
            });
        });
        QCOMPARE(describeBars(drawn), describeBars(expected));
        QCOMPARE(describeBars(kept), describeBars(expected));
        if (display == "全部") {
            QCOMPARE(int(expected.size()), 21);
            QCOMPARE(expected.back().label, QStringLiteral("其他"));
            QVERIFY(std::any_of(expected.begin(), expected.end(),
                                [](const auto& b) { return b.label == "（空）"; }));
        }
    }

    // Three fields chosen quickly while another program holds the catalogue: the
    // dialog takes every key, says it counts and keeps the chart it shows; once the
    // lock is gone the chart is the last field's, never one passed over.
    void fieldChangedQuicklyThreeTimes() {
        QList<DeviceRecord> records;
        for (int i = 0; i < 60; ++i) {
            DeviceRecord r = sampleRecord(i % 3 ? "凯立德" : "华锐", QStringLiteral("K%1").arg(i % 5));
            r[2] = QStringLiteral("类型%1").arg(i % 4);
            r[3] = QStringLiteral("值%1").arg(i % 7);
            records << r;
        }
        FindWindow w;
        w.startWith(records);
        w.click("Command1");
        QStringList statuses;
        QString first, pending, last;
        bool saveWhileCounting = true;
        std::vector<query::ChartBar> drawn;
        w.command(QStringLiteral("统计图…"), [&] {
            whenModalOpens<query::ChartDialog>([&](query::ChartDialog* d) {
                QVERIFY(counted(d));
                first = shownText(d->chart()->title());
                auto* chooser = d->findChild<QComboBox*>("ChartField");
                auto* status = d->findChild<QLabel*>("ChartStatus");
                chooser->setFocus();
                OtherProgramsLock lock(w);
                for (int i = 0; i < 3; ++i) {
                    QTest::keyClick(chooser, Qt::Key_Down);
                    statuses << status->text();
                }
                QCOMPARE(chooser->currentIndex(), 3);
                // The count waits for the lock while the dialog goes on.
                QTest::qWait(300);
                statuses << status->text();
                pending = shownText(d->chart()->title());
                saveWhileCounting = d->findChild<QPushButton*>("SaveChart")->isEnabled();
                lock.release();
                QVERIFY(counted(d));
                last = shownText(d->chart()->title());
                drawn = drawnBars(d->chart());
                QVERIFY(d->findChild<QPushButton*>("SaveChart")->isEnabled());
                QTest::keyClick(d, Qt::Key_Escape);
            });
        });
        QCOMPARE(w.box.dialogs.texts(), QStringList{});
        QCOMPARE(statuses, QStringList(4, QStringLiteral("正在统计…")));
        QVERIFY(!saveWhileCounting);
        QCOMPARE(first, chartTitle(0, "全部", 60));
        QCOMPARE(pending, first);
        QCOMPARE(last, chartTitle(3, "全部", 60));
        QCOMPARE(describeBars(drawn),
                 describeBars(expectedBars(records, 3, [](const DeviceRecord&) { return true; })));
    }

    void titleNamesTheDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("named");
        QTest::addColumn<int>("records");
        QTest::newRow("全部") << "全部"
                              << "全部" << 6;
        QTest::newRow("brand") << "brand"
                               << "凯立德" << 3;
        QTest::newRow("brand and model") << "brand and model"
                                         << "凯立德 / K1" << 2;
        QTest::newRow("model of every brand") << "model"
                                              << "全部 / K1" << 3;
        QTest::newRow("find") << "find"
                              << "查找：k1" << 3;
        QTest::newRow("brand that looks like markup") << "markup"
                                                      << "R&D <b>x" << 1;
    }
    // The chart's title names the field, the display and its records, and is drawn
    // as it reads, markup characters included, inside the chart that is saved.
    void titleNamesTheDisplay() {
        QFETCH(QString, display);
        QFETCH(QString, named);
        QFETCH(int, records);
        FindWindow w;
        w.startWith({sampleRecord("凯立德", "K1"), sampleRecord("凯立德", "K1"), sampleRecord("凯立德", "K2"),
                     sampleRecord("华锐", "K1"), sampleRecord("R&D <b>x", "M1"),
                     sampleRecord("任我游", "R5")});
        if (display == "brand" || display == "brand and model" || display == "model") {
            w.choose("Sbpp", QStringLiteral("凯立德"));
            if (display != "brand") w.choose("Sbxh", QStringLiteral("K1"));
            if (display == "model") w.choose("Sbpp", QStringLiteral("全部"));
            w.click("Command1");
        } else if (display == "markup") {
            w.choose("Sbpp", QStringLiteral("R&D <b>x"));
            w.click("Command1");
        } else if (display == "find") {
            w.find(QStringLiteral("k1"));
        } else {
            w.click("Command1");
        }
        QCOMPARE(w.grid()->model()->rowCount(), records);
        QString title;
        w.command(QStringLiteral("统计图…"), [&] {
            whenModalOpens<query::ChartDialog>([&](query::ChartDialog* d) {
                QVERIFY(counted(d));
                title = shownText(d->chart()->title());
                QTest::keyClick(d, Qt::Key_Escape);
            });
        });
        QCOMPARE(title, chartTitle(0, named, records));
    }

    void emptyDisplayWarns_data() {
        QTest::addColumn<bool>("emptiedByAnother");
        QTest::newRow("全部 of an empty catalogue") << false;
        QTest::newRow("a brand another desk emptied since it was shown") << true;
    }
    // No chart of empty axes: a warning instead, before the dialog opens, or when
    // the counts come back empty.
    void emptyDisplayWarns() {
        QFETCH(bool, emptiedByAnother);
        FindWindow w;
        if (emptiedByAnother) {
            w.startWith(
                {sampleRecord("凯立德", "K1"), sampleRecord("凯立德", "K2"), sampleRecord("华锐", "H1")});
            w.choose("Sbpp", QStringLiteral("凯立德"));
            w.click("Command1");
            QCOMPARE(w.grid()->model()->rowCount(), 2);
            std::unique_ptr<Catalogue> other;
            if (w.server)
                other = w.server->open();
            else
                other = openFile(w.box.databasePath(), testKey());
            for (const StoredRecord& r :
                 other->fetch({QStringLiteral("凯立德"), std::nullopt, std::nullopt}, 0, 10)) {
                QVERIFY(other->remove(r.id));
            }
        } else {
            w.startWith({});
            w.click("Command1");
            QVERIFY(w.grid()->isVisible());
            QCOMPARE(w.grid()->model()->rowCount(), 0);
        }
        bool opened = false, axes = true, closedItself = false;
        QObject guard;
        w.command(QStringLiteral("统计图…"), [&] {
            QTimer::singleShot(0, &guard, [&] {
                auto* d = qobject_cast<query::ChartDialog*>(QApplication::activeModalWidget());
                if (!d) return;
                opened = true;
                counted(d);
                axes = !d->chart()->axes().isEmpty() || !d->chart()->series().isEmpty();
                closedItself = !d->isVisible();
                if (d->isVisible()) d->reject();
            });
        });
        QTest::qWait(0);
        QCOMPARE(w.box.dialogs.texts(), QStringList{"没有可统计的数据！"});
        QCOMPARE(w.box.dialogs.shown.first().style, MessageStyle::Warning);
        QCOMPARE(opened, emptiedByAnother);
        if (opened) {
            QVERIFY2(!axes, "an empty chart was drawn");
            QVERIFY(closedItself);
        }
    }

    // One "其他" many times the largest value: the 20 bars keep a scale of their
    // own, and 其他 is a line under the chart with its values and records, inside
    // the chart that is saved.
    void otherValuesKeptApart() {
        QTemporaryDir dir;
        QList<DeviceRecord> records;
        std::map<QString, int64_t> groups;
        for (int v = 0; v < 220; ++v) {
            const QString value = QStringLiteral("值%1").arg(v, 3, 10, QLatin1Char('0'));
            const int n = v < 20 ? 30 - v : 5;
            for (int k = 0; k < n; ++k) {
                DeviceRecord r = sampleRecord("凯立德", "K1");
                r[6] = value;
                records << r;
            }
            groups[value] = n;
        }
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        RecordingDialogs dialogs;
        query::ChartDialog chart(db.get(), QueryFilter{}, &dialogs);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.findChild<QComboBox*>("ChartField")->setCurrentIndex(6);
        QVERIFY(counted(&chart));
        QCOMPARE(describeBars(drawnBars(chart.chart())), describeBars(barsOf(groups)));
        QCOMPARE(drawnBars(chart.chart()).back().count, int64_t(200 * 5));

        auto* bars = qobject_cast<QHorizontalBarSeries*>(chart.chart()->series().value(0));
        QVERIFY(bars);
        QCOMPARE(bars->barSets().first()->count(), 20);
        auto* scale = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Horizontal).value(0));
        QVERIFY(scale);
        QVERIFY2(scale->max() >= 30 && scale->max() <= 2 * 30, qPrintable(QString::number(scale->max())));

        const QGraphicsSimpleTextItem* line = otherLine(chart.chart());
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("其他 200 个值，共 1000 条"));
        QVERIFY(line->isVisible());
        const QRectF at = line->sceneBoundingRect();
        QVERIFY(chart.chart()->sceneBoundingRect().contains(at));
        QVERIFY2(at.top() > chart.chart()->plotArea().bottom(), "the line is drawn over the bars");
        QVERIFY(QRectF(chart.findChild<QChartView*>("ChartView")->viewport()->rect()).contains(at));
        QVERIFY(dialogs.shown.isEmpty());
    }

    // A million records on the file or the server, counted on the dialog's own
    // connection: the bars and the title's count are those worked out here.
    void chartOfAMillionRecords() {
        constexpr int kRecords = 1000000;
        QTemporaryDir dir;
        std::unique_ptr<ServerDatabase> server;
        std::unique_ptr<Catalogue> db;
        if (onServer()) {
            server = std::make_unique<ServerDatabase>();
            db = server->open();
            server->sql(QStringLiteral("INSERT INTO \"GPS\"(\"设备品牌\",\"设备型号\",\"分辨率\")"
                                       " SELECT 'B' || (x % 7), 'M' || (x % 11), (x % 23)::text"
                                       " FROM generate_series(1, %1) x;")
                            .arg(kRecords));
        } else {
            auto file = makeCatalogue(databasePathIn(dir.path()), {});
            file->connection().exec(
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<1000000)"
                " INSERT INTO GPS(设备品牌,设备型号,分辨率)"
                " SELECT 'B' || (x % 7), 'M' || (x % 11), CAST(x % 23 AS TEXT) FROM n");
            db = std::move(file);
        }
        // Counted by remainder, then named: the same groups as the inserts made.
        constexpr int kModulus[3] = {7, 11, 23};
        std::array<std::array<int64_t, 23>, 3> byRest{}, byRestInBrand{};
        for (int x = 1; x <= kRecords; ++x) {
            for (int i = 0; i < 3; ++i) {
                ++byRest[i][x % kModulus[i]];
                if (x % 7 == 3) ++byRestInBrand[i][x % kModulus[i]];
            }
        }
        std::array<std::map<QString, int64_t>, 3> all, inBrand;
        for (int i = 0; i < 3; ++i) {
            for (int r = 0; r < kModulus[i]; ++r) {
                const QString value = i == 0   ? QStringLiteral("B%1").arg(r)
                                      : i == 1 ? QStringLiteral("M%1").arg(r)
                                               : QString::number(r);
                all[i][value] = byRest[i][r];
                if (byRestInBrand[i][r] > 0) inBrand[i][value] = byRestInBrand[i][r];
            }
        }
        RecordingDialogs dialogs;
        for (const bool brand : {false, true}) {
            const QueryFilter display =
                brand ? QueryFilter{QStringLiteral("B3"), std::nullopt, std::nullopt} : QueryFilter{};
            query::ChartDialog chart(db.get(), display, &dialogs);
            auto* chooser = chart.findChild<QComboBox*>("ChartField");
            const int fields[3] = {0, 1, 5};
            for (int i = 0; i < 3; ++i) {
                chooser->setCurrentIndex(fields[i]);
                QVERIFY(counted(&chart));
                const auto& groups = brand ? inBrand[i] : all[i];
                int64_t records = 0;
                for (const auto& g : groups) records += g.second;
                QCOMPARE(describeBars(drawnBars(chart.chart())), describeBars(barsOf(groups)));
                QCOMPARE(shownText(chart.chart()->title()),
                         chartTitle(fields[i], brand ? "B3" : "全部", records));
            }
        }
        QCOMPARE(dialogs.texts(), QStringList{});
    }

    // Bars from counts: at most 20 and "其他" last with the rest's sum; the empty
    // value named; the other bar even when a value is itself called "其他".
    void barsFromCounts_data() {
        QTest::addColumn<int>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("one") << 1 << "v00=100";
        QTest::newRow("twenty") << 20 << "";
        QTest::newRow("twenty-one") << 21 << "";
        QTest::newRow("thirty") << 30 << "";
    }
    void barsFromCounts() {
        QFETCH(int, values);
        QFETCH(QString, expected);
        std::vector<Catalogue::ValueCount> counts;
        for (int i = 0; i < values; ++i)
            counts.push_back({QStringLiteral("v%1").arg(i, 2, 10, QLatin1Char('0')), 100 - i});
        const auto bars = query::chartBars(counts);
        QCOMPARE(int(bars.size()), values > 20 ? 21 : values);
        int64_t total = 0, barTotal = 0;
        for (const auto& c : counts) total += c.count;
        for (const auto& b : bars) barTotal += b.count;
        QCOMPARE(barTotal, total);
        if (values > 20) {
            QCOMPARE(bars.back().label, QStringLiteral("其他"));
            int64_t rest = 0;
            for (int i = 20; i < values; ++i) rest += counts[i].count;
            QCOMPARE(bars.back().count, rest);
        }
        if (!expected.isEmpty()) QCOMPARE(describeBars(bars), expected);
    }

    // A value spelled like a bar of its own still gets a bar of its own, and one
    // spelled like markup is drawn as it reads, its blanks kept.
    void valuesNamedLikeTheOtherBars() {
        QTemporaryDir dir;
        QList<DeviceRecord> records;
        const QStringList named = {"其他", "（空）", "<b>粗</b>", "a&amp;b  c"};
        for (int v = 0; v < 22; ++v) {
            for (int k = 0; k <= 30 - v; ++k) {
                records << sampleRecord(v < named.size() ? named[v] : QStringLiteral("牌%1").arg(v), "M");
            }
        }
        records << sampleRecord("", "M");
        auto db = makeCatalogue(databasePathIn(dir.path()), records);
        RecordingDialogs dialogs;
        query::ChartDialog chart(db.get(), QueryFilter{}, &dialogs);
        QVERIFY(counted(&chart));
        const auto drawn = drawnBars(chart.chart());
        QCOMPARE(int(drawn.size()), 21);
        QCOMPARE(drawn[0].label, QStringLiteral("其他"));
        QCOMPARE(drawn[0].count, int64_t(31));
        QCOMPARE(drawn[1].label, QStringLiteral("（空）"));
        QCOMPARE(drawn[2].label, QStringLiteral("<b>粗</b>"));
        QCOMPARE(drawn[3].label, QStringLiteral("a&amp;b  c"));
        QCOMPARE(drawn.back().label, QStringLiteral("其他"));
        QCOMPARE(drawn.back().count, int64_t(11 + 10 + 1));  // 牌20, 牌21 and the empty brand
        QVERIFY(dialogs.shown.isEmpty());
    }

    // 保存图片… through the real save dialog: a new file, a cancelled dialog, and
    // a folder that is gone, whose error box comes and which leaves nothing behind.
    void savePicture_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("typed name, suffix added") << "new";
        QTest::newRow("Escape") << "cancel";
        QTest::newRow("no such folder") << "no folder";
    }
    void savePicture() {
        QFETCH(QString, scenario);
        QTemporaryDir dir;
        auto db = makeCatalogue(databasePathIn(dir.path()),
                                {sampleRecord("凯立德", "K1"), sampleRecord("华锐", "H1")});
        QtDialogs real;
        query::ChartDialog chart(db.get(), QueryFilter{}, &real);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QVERIFY(counted(&chart));
        const QString folder = dir.path() + "/pictures";
        QVERIFY(QDir().mkpath(folder));
        RealDialogs dialogs;
        if (scenario == "new") {
            dialogs.fileDialog(Answer::typePath(folder + "/品牌图"));
        } else if (scenario == "cancel") {
            dialogs.fileDialog(Answer::typePath(QString()));
        } else {
            QVERIFY(QDir(folder).removeRecursively());
            dialogs.fileDialog(Answer::typePath(folder + "/图.png"));
            dialogs.message(Answer::click(QMessageBox::Ok));
        }
        QTest::mouseClick(chart.findChild<QPushButton*>("SaveChart"), Qt::LeftButton);
        QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));
        if (scenario == "new") {
            QImage picture(folder + "/品牌图.png");
            QVERIFY(!picture.isNull());
            QCOMPARE(picture.size() / picture.devicePixelRatio(),
                     chart.findChild<QChartView*>("ChartView")->size());
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"品牌图.png"});
        } else {
            QVERIFY(!QFileInfo::exists(folder) || QDir(folder).isEmpty());
        }
        if (scenario == "no folder") {
            QCOMPARE(dialogs.seen.last().icon, QMessageBox::Critical);
            QVERIFY2(dialogs.seen.last().text.startsWith(QStringLiteral("错误：")),
                     qPrintable(dialogs.seen.last().text));
        }
    }

    // A name whose folder is a file cannot be written: an error box says so, and
    // the file in the way stays as it was.
    void failedSaveChangesNothing() {
        QTemporaryDir dir;
        auto db = makeCatalogue(databasePathIn(dir.path()), {sampleRecord("凯立德", "K1")});
        const QString target = dir.path() + "/图.png";
        writeBytes(target, "old");
        RecordingDialogs dialogs;
        dialogs.saveNames.push_back(target + "/inside.png");
        query::ChartDialog chart(db.get(), QueryFilter{}, &dialogs);
        QVERIFY(counted(&chart));
        QTest::mouseClick(chart.findChild<QPushButton*>("SaveChart"), Qt::LeftButton);
        QCOMPARE(dialogs.saveFilters, QStringList{"PNG 图片 (*.png)"});
        QCOMPARE(dialogs.saveSuffixes, QStringList{"png"});
        QCOMPARE(dialogs.shown.size(), 1);
        QCOMPARE(dialogs.shown.first().style, MessageStyle::Critical);
        QVERIFY(dialogs.shown.first().text.startsWith(QStringLiteral("错误：")));
        QCOMPARE(fileBytes(target), QByteArray("old"));
    }

    void commandsKeepTheWindowPainting_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("busyText");
        QTest::addColumn<QStringList>("texts");  // the boxes shown
        // The display after, in order; for 修改 and 删除 that of 全部 without its
        // second row, or with its model changed.
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("counts");
        QTest::newRow("查找") << "查找"
                              << "正在查找…" << QStringList{}
                              << QStringList{"华锐/H-k10", "凯立德/K100", "凯立德/k100-II"}
                              << countsText(8, 3);
        QTest::newRow("查询") << "查询"
                              << "正在读取…" << QStringList{} << QStringList{"凯立德/K100", "凯立德/k100-II"}
                              << countsText(8, 2);
        QTest::newRow("清除") << "清除"
                              << "正在读取…" << QStringList{} << QStringList{} << countsText(8, 0);
        QTest::newRow("修改") << "修改"
                              << "正在读取…" << QStringList{"保存成功！"} << QStringList{}
                              << countsText(8, 8);
        QTest::newRow("删除") << "删除"
                              << "正在读取…" << QStringList{"确定删除当前所选数据吗？", "删除成功！"}
                              << QStringList{} << countsText(7, 7);
    }
    // While another program holds the catalogue's lock, a command's work waits for
    // it off the window's thread: the window goes on painting and says it is busy,
    // takes no command and does not close meanwhile, and the result is the one the
    // command gives without the wait. The lock is let go from the window's own
    // thread once the busy indicator shows.
    void commandsKeepTheWindowPainting() {
        QFETCH(QString, command);
        QFETCH(QString, busyText);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, shown);
        QFETCH(QString, counts);
        FindWindow w;
        QList<DeviceRecord> records;
        for (const auto& [b, m] : kDevices) records << sampleRecord(b, m);
        w.startWith(records);
        w.click("Command1");
        w.selectRow(1);
        const QStringList all = shownDevices(w);
        if (command == "删除") shown = all.mid(0, 1) + all.mid(2);
        if (command == "修改") shown = all.mid(0, 1) + QStringList{w.cell(1, 1) + "/Z9"} + all.mid(2);
        if (command == "查询") w.choose("Sbpp", QStringLiteral("凯立德"));

        WorkWatch watch(w);
        std::unique_ptr<OtherProgramsLock> lock;
        auto lockAndWatch = [&] {
            lock = std::make_unique<OtherProgramsLock>(w);
            watch.start();
        };
        auto takeLock = [&] { lock = std::make_unique<OtherProgramsLock>(w); };
        watch.onTick = [&](int) {
            if (lock && !watch.busyText.isEmpty()) lock->release();
        };
        if (command == "查找") {
            watch.find("k1", takeLock);
        } else if (command == "修改") {
            whenModalOpens<QDialog>([&](QDialog* editor) {
                auto* model = editor->findChild<QLineEdit*>("Sbxh");
                QTest::keyClick(model, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(model, QStringLiteral("Z9"));
                QObject::connect(editor, &QDialog::finished, lockAndWatch);
                QTest::mouseClick(editor->findChild<QPushButton*>("Xgsj"), Qt::LeftButton);
            });
            w.click("Command3");
            watch.stop();
        } else {
            lockAndWatch();
            w.click(command == "清除" ? "Command6" : command == "删除" ? "Command4" : "Command1");
            watch.stop();
        }
        QVERIFY2(watch.ticks > 0, "the window's thread waited for the work");
        QCOMPARE(watch.busyText, busyText);
        QVERIFY(!watch.closed);
        QVERIFY(w.window->isVisible());
        QCOMPARE(w.box.endCalls, 0);
        QCOMPARE(w.box.dialogs.texts(), texts);
        QCOMPARE(shownDevices(w), shown);
        QCOMPARE(w.grid()->isHidden(), command == "清除");
        QCOMPARE(w.counts(), counts);
        QVERIFY(!w.window->findChild<QLabel*>("BusyText")->isVisible());
    }

    // A find over 200,000 records, each its own model: the window's thread turns
    // its event loop while the catalogue counts, a paint of rows never read reads
    // nothing meanwhile, a click on 删除 does nothing, and the display is the
    // find's.
    void findOverManyModelsKeepsTheWindowPainting() {
        constexpr int kRecords = 200000;
        FindWindow w;
        if (onServer()) {
            w.server = std::make_unique<ServerDatabase>();
            w.server->open();
            w.server->sql(QStringLiteral("INSERT INTO \"GPS\"(\"设备品牌\",\"设备型号\")"
                                         " SELECT 'B' || (x % 5), 'M' || x FROM generate_series(1, %1) x;")
                              .arg(kRecords));
            w.setting = std::make_unique<ServerSetting>(w.server->conninfo());
        } else {
            auto file = makeCatalogue(w.box.databasePath(), {});
            file->connection().exec(
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<200000)"
                " INSERT INTO GPS(设备品牌,设备型号) SELECT 'B' || (x % 5), 'M' || x FROM n");
        }
        w.start();
        QCOMPARE(w.box.dialogs.texts(), QStringList{});
        w.activate();
        w.click("Command1");
        QCOMPARE(w.counts(), countsText(kRecords, kRecords));
        auto* model = w.window->resultModel();
        WorkWatch watch(w);
        int64_t readMeanwhile = -1;
        watch.onTick = [&](int tick) {
            if (tick != 1) return;
            const int64_t before = model->rowsRead();
            w.grid()->scrollToBottom();
            w.grid()->viewport()->repaint();
            readMeanwhile = model->rowsRead() - before;
        };
        // Every model holding "M1": 1, 10..19, 100..199 and so on up to 199,999.
        watch.find("M1");
        QVERIFY2(watch.ticks > 0, "the window's thread waited for the find");
        QCOMPARE(readMeanwhile, 0);
        QCOMPARE(w.box.dialogs.texts(), QStringList{});
        QCOMPARE(w.counts(), countsText(kRecords, 111111));
        QCOMPARE(w.cell(0, 1) + "/" + w.cell(0, 2), QStringLiteral("B0/M10"));
        QCOMPARE(w.cell(111110, 1) + "/" + w.cell(111110, 2), QStringLiteral("B4/M199999"));
    }

    // The real no-match box and the real find dialog, answered by input events.
    void noMatchWithTheRealBox() {
        Sandbox box;
        makeCatalogue(box.databasePath(), {sampleRecord("凯立德", "K1")});
        QtDialogs real;
        AppContext context = box.context();
        context.dialogs = &real;
        query::MainWindow window(context);
        window.start();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        RealDialogs dialogs;
        dialogs.dialog("FindDialog", Answer::act("type 没有, click 查找", [](QWidget* d) {
                           type(d->findChild<QLineEdit*>("FindText"), QStringLiteral("没有"));
                           QTest::mouseClick(d->findChild<QPushButton*>("FindButton"), Qt::LeftButton);
                       }));
        dialogs.message(Answer::click(QMessageBox::Ok));
        dialogs.dialog("FindDialog", Answer::closeEvent());
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));
        QCOMPARE(dialogs.seen.size(), 3);
        QCOMPARE(dialogs.seen[0].title, QStringLiteral("查找设备"));
        QCOMPARE(dialogs.seen[1].text, kNoMatch);
        QCOMPARE(dialogs.seen[1].icon, QMessageBox::Warning);
        QCOMPARE(dialogs.seen[1].title, QStringLiteral("提示"));
        QVERIFY(window.findChild<QTableView*>("MyGrid")->isHidden());
    }
    // The empty display's warning as the real box, answered by Enter; no chart
    // dialog comes.
    void emptyDisplayWithTheRealBox() {
        Sandbox box;
        makeCatalogue(box.databasePath(), {});
        QtDialogs real;
        AppContext context = box.context();
        context.dialogs = &real;
        query::MainWindow window(context);
        window.start();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::mouseClick(window.findChild<QPushButton*>("Command1"), Qt::LeftButton);
        auto* grid = window.findChild<QTableView*>("MyGrid");
        QVERIFY(grid->isVisible());
        QTest::mouseClick(window.windowHandle(), Qt::RightButton, {},
                          grid->viewport()->mapTo(&window, grid->viewport()->rect().center()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* chart = window.findChild<QAction*>("ShowChart");
        QVERIFY(chart && chart->isEnabled());
        RealDialogs dialogs;
        dialogs.message(Answer::enter());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chart).center());
        QVERIFY2(dialogs.finish(), qPrintable(dialogs.report()));
        QCOMPARE(dialogs.seen.size(), 1);
        QCOMPARE(dialogs.seen[0].text, QStringLiteral("没有可统计的数据！"));
        QCOMPARE(dialogs.seen[0].icon, QMessageBox::Warning);
        QCOMPARE(dialogs.seen[0].title, QStringLiteral("提示"));
    }
};

QTEST_MAIN(FindAndChartTest)
#include "test_find_and_chart.moc"
