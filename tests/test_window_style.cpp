#include "main_window.h"
#include "collection_window.h"
#include "record_editor.h"
#include "test_support.h"
#include "window_kit.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QImage>
#include <QTest>
#include <memory>

using namespace gps;
using namespace gps::test;

namespace {

bool isRed(QColor c) {
    return c.red() > 180 && c.green() < 90 && c.blue() < 90;
}
bool isInk(QColor c) {
    return isRed(c) || qGray(c.rgb()) < 90;
}

// Where a frame's caption and its top line were drawn, read from its picture.
struct CaptionPicture {
    int lineRow = -1;                 // the row the top line runs along, right of the caption
    int inkTop = -1, inkBottom = -1;  // rows of the caption's text
    int inkLeft = -1, inkRight = -1;
    bool red = false;
};

CaptionPicture look(QGroupBox* frame) {
    const QImage img = frame->grab().toImage();
    const QColor background = frame->palette().color(QPalette::Window);
    CaptionPicture p;
    // The inputs start 240 twips (16 px) below the frame's top; the caption lies above.
    const int captionRows = 16;
    const int rightFrom = img.width() * 3 / 4;
    int best = 0;
    for (int y = 0; y < captionRows; ++y) {
        int marked = 0;
        for (int x = rightFrom; x < img.width() - 3; ++x) {
            if (img.pixelColor(x, y) != background) ++marked;
        }
        if (marked > best) {
            best = marked;
            p.lineRow = y;
        }
    }
    if (best < (img.width() - 3 - rightFrom) * 9 / 10) p.lineRow = -1;
    for (int y = 0; y < captionRows; ++y) {
        for (int x = 0; x < rightFrom; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (!isInk(c)) continue;
            p.red = p.red || isRed(c);
            if (p.inkTop < 0) p.inkTop = y;
            p.inkBottom = y;
            if (p.inkLeft < 0 || x < p.inkLeft) p.inkLeft = x;
            p.inkRight = std::max(p.inkRight, x);
        }
    }
    return p;
}

}  // namespace

class WindowStyleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Classic frames draw the caption on their top line: the line runs through
    // the caption's text, the text is whole, and required fields' captions are red.
    void captionsSitOnTheFrameLine_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("redFrames");
        const QStringList required = {"Frame1",  "Frame2",  "Frame5",  "Frame6",
                                      "Frame11", "Frame13", "Frame15", "Frame16"};
        QTest::newRow("collection window") << "sarvish" << required;
        QTest::newRow("record editor") << "FormX" << required;
        QTest::newRow("query window") << "venlorm" << QStringList();
    }
    void captionsSitOnTheFrameLine() {
        QFETCH(QString, window);
        QFETCH(QStringList, redFrames);
        Sandbox box;
        std::unique_ptr<QWidget> w;
        if (window == "sarvish") {
            w = std::make_unique<collector::CollectionWindow>(box.context());
        } else if (window == "venlorm") {
            auto main = std::make_unique<query::MainWindow>(box.context());
            main->start();
            w = std::move(main);
        } else {
            w = std::make_unique<query::RecordEditor>(&box.dialogs);
        }
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QList<QGroupBox*> frames = w->findChildren<QGroupBox*>();
        QVERIFY(frames.size() >= 5);
        for (QGroupBox* frame : frames) {
            const CaptionPicture p = look(frame);
            const QByteArray name = frame->objectName().toUtf8();
            QVERIFY2(p.lineRow >= 0, name + ": no frame line beside the caption, above the inputs");
            QVERIFY2(p.inkTop >= 0, name + ": no caption");
            QVERIFY2(p.inkTop < p.lineRow && p.lineRow < p.inkBottom,
                     name + QByteArray(": caption rows %1-%2, line at row %3")
                                .replace("%1", QByteArray::number(p.inkTop))
                                .replace("%2", QByteArray::number(p.inkBottom))
                                .replace("%3", QByteArray::number(p.lineRow)));
            // Nothing cut at the frame's edge.
            QVERIFY2(p.inkTop > 0 && p.inkLeft > 0, name);
            QCOMPARE(p.red, redFrames.contains(frame->objectName()));
        }
    }

    // Qt's own texts in the programs' boxes and file dialogs are Chinese, as every
    // other text is: the delete question's buttons and the save dialog's.
    void qtTextsInChinese() {
        installChineseTranslations(*qApp);
        QMessageBox box(QMessageBox::Question, QStringLiteral("提示"),
                        QStringLiteral("确定删除当前所选数据吗？"), QMessageBox::Yes | QMessageBox::No);
        box.show();
        QVERIFY(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")));
        QVERIFY(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.show();
        const auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Save)->text(), QStringLiteral("保存(&S)"));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    }
};

QTEST_MAIN(WindowStyleTest)
#include "test_window_style.moc"
