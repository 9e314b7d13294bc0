// Writes a picture of every window of both programs into a folder, for a look at
// the layout, the captions and the Chinese text: window_pictures [folder]
#include "app_context.h"
#include "program_catalogue.h"
#include "chart_dialog.h"
#include "collection_window.h"
#include "dialogs.h"
#include "find_dialog.h"
#include "main_window.h"
#include "record_editor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

using namespace gps;

namespace {

// Answers nothing and shows nothing: pictures only.
class SilentDialogs : public Dialogs {
public:
    // Neither override shows anything. message answers Ok to every style, including Question, so
    // no box waits for a click while pictures are taken. openFileName returns "", which Dialogs
    // treats as a cancel, so no window opens a file.
    MessageAnswer message(QWidget*, const QString&, MessageStyle) override { return MessageAnswer::Ok; }
    QString openFileName(QWidget*, const QString&) override { return {}; }
};

// Values come in field order. Only brand, model and platform vary from call to call. The tenth
// value stays an empty QString here; the chart catalogue below overwrites it through r[9].
DeviceRecord record(const QString& brand, const QString& model, const QString& platform) {
    return {brand,
            model,
            QStringLiteral("车机"),
            platform,
            QStringLiteral("4.3寸"),
            QStringLiteral("480 x 272"),
            QStringLiteral("64M"),
            QStringLiteral("4G"),
            QStringLiteral("ResidentFlash"),
            QString(),
            QStringLiteral("SDMMC"),
            QString(),
            QStringLiteral("WindowsCE 5.0"),
            QStringLiteral("COM2"),
            QStringLiteral("4800"),
            QStringLiteral("SD卡")};
}

// Showing the widget and running pending events once lets it lay out and paint before grab()
// copies it. A failed save returns false and prints "could not write" but does not stop main.
bool save(QWidget* w, const QString& folder, const QString& name) {
    w->show();
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    const bool ok = w->grab().save(path);
    QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The default folder is relative to the working directory. mkpath makes any missing parents;
    // its result is not checked, so a folder that cannot be made shows up as failed saves.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("window-pictures");
    QDir().mkpath(folder);
    // The catalogue lives in this temporary folder, removed when main returns. ctx points every
    // window at it, and endProgram does nothing, so a window asking to end cannot quit before all
    // pictures are taken.
    QTemporaryDir sandbox;
    SilentDialogs dialogs;
    AppContext ctx;
    ctx.programFolder = sandbox.path();
    ctx.password = databasePassword();
    ctx.dialogs = &dialogs;
    ctx.endProgram = [] {};
    {
        // Four records go in before any window opens, so the query window has rows to show. The
        // catalogue object lives only inside this block.
        auto catalogue = openProgramCatalogue(sandbox.path(), ctx.password);
        for (const DeviceRecord& r :
             {record(QStringLiteral("凯立德"), QStringLiteral("K100"), QStringLiteral("MTK")),
              record(QStringLiteral("凯立德"), QStringLiteral("K20"), QStringLiteral("华阳")),
              record(QStringLiteral("Newsmy"), QStringLiteral("N7"), QStringLiteral("三星")),
              record(QStringLiteral("任我游"), QStringLiteral("R5"), QStringLiteral("掌讯"))}) {
            catalogue->insert(r);
        }
    }
    // Each save is folded in with &=, so later pictures are still attempted after a failure, and
    // any single failure makes the exit status 1.
    bool ok = true;
    {
        query::MainWindow window(ctx);
        window.start();
        ok &= save(&window, folder, QStringLiteral("venlorm-start.png"));
        // The same window is pictured twice: once as started, then again after these two clicks.
        window.findChild<QCheckBox*>(QStringLiteral("Check5"))->setChecked(false);
        window.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
        ok &= save(&window, folder, QStringLiteral("venlorm-query.png"));
    }
    {
        query::RecordEditor editor(&dialogs);
        editor.load(record(QStringLiteral("凯立德"), QStringLiteral("K20"), QStringLiteral("华阳")));
        ok &= save(&editor, folder, QStringLiteral("venlorm-editor.png"));
    }
    {
        query::FindDialog find;
        find.setText(QStringLiteral("k100"));
        ok &= save(&find, folder, QStringLiteral("venlorm-find.png"));
    }
    {
        // Enough brands for 20 bars and "其他", and an optional field left empty
        // often enough for its bar.
        QTemporaryDir many;
        auto catalogue = openProgramCatalogue(many.path(), ctx.password);
        // These 25 brands give the chart more than 20 bars plus "其他".
        const QStringList brands = {"凯立德", "新科",   "纽曼",  "任我游", "城际通", "E路航",  "中恒",
                                    "神行者", "路畅",   "飞歌",  "华锐",   "索浪",   "万利达", "天派",
                                    "好易通", "步步高", "佳明",  "麦哲伦", "途锐达", "征路者", "Garmin",
                                    "TomTom", "Mio",    "Navon", "Coyote"};
        const QStringList cards = {"", "SDMMC", "SD卡", "StorageCard", "NandFlash"};
        for (int b = 0; b < brands.size(); ++b) {
            // A brand's record count is 3 + (b*7)%23, ranging from 3 to 25. For example, b=0 gives
            // 3, b=1 gives 10, b=3 gives 24 and b=4 gives 8. Models cycle through M0 to M3.
            for (int i = 0; i < 3 + (b * 7) % 23; ++i) {
                DeviceRecord r = record(brands[b], QStringLiteral("M%1").arg(i % 4), QStringLiteral("MTK"));
                // Cards cycle over five values by (b+i)%5, so about one record in five gets the
                // empty value. For example, b=0 with i=0 and b=1 with i=4 both land on "".
                r[9] = cards[(b + i) % cards.size()];
                catalogue->insert(r);
            }
        }
        query::ChartDialog chart(catalogue.get(), QueryFilter{}, &dialogs);
        // The chart is counted on a thread of its own: pictured once it is drawn.
        const auto counted = [&chart] {
            while (chart.isCounting()) {
                QCoreApplication::processEvents();
                QThread::msleep(5);
            }
        };
        counted();
        ok &= save(&chart, folder, QStringLiteral("venlorm-chart.png"));
        // Choosing another field may start a new count, so the wait is repeated before the second
        // picture.
        chart.findChild<QComboBox*>(QStringLiteral("ChartField"))->setCurrentIndex(9);
        counted();
        ok &= save(&chart, folder, QStringLiteral("venlorm-chart-field.png"));
    }
    {
        collector::CollectionWindow window(ctx);
        ok &= save(&window, folder, QStringLiteral("sarvish.png"));
    }
    // 0 only when every picture was written.
    return ok ? 0 : 1;
}
