/*
 * Shared helpers for laying out the fixed-size windows: positions given in twips are rounded to
 * pixels, and named controls are created already placed. The module also holds the Song fonts, the
 * centring of windows on a screen, and the window style sheet whose red-caption rule matches the
 * property markRequired sets. It also loads Qt's Chinese texts into the application.
 */
#include "window_kit.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTranslator>
#include <QWidget>

namespace gps {

void placeTwips(QWidget* w, int left, int top, int width, int height) {
    // Each figure is rounded to the nearest pixel: a width of 1935 twips becomes (1935 + 7) / 15 =
    // 129 px.
    w->setGeometry(twipsRect(left, top, width, height));
}

void makeFixedWindow(QWidget* window, int widthTwips, int heightTwips) {
    window->setFixedSize(twips(widthTwips), twips(heightTwips));
    Qt::WindowFlags flags = window->windowFlags();
    // With CustomizeWindowHint only the listed title-bar hints are shown, so removing the maximise
    // hint is enough to drop that button.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
             Qt::WindowMinimizeButtonHint;
    flags &= ~Qt::WindowMaximizeButtonHint;
    // Setting flags on a window that is already visible hides it, so this is done before the
    // window is first shown.
    window->setWindowFlags(flags);
}

void centreOnScreen(QWidget* window, const QWidget* owner) {
    const QWidget* reference = owner ? owner->window() : window;
    const QScreen* screen = reference->screen();
    // Without a screen there is no area to centre on, and the window keeps its position.
    if (!screen) return;
    QSize outer = window->frameGeometry().size();
    // A window not shown yet does not know its frame; its owner's is the best guess.
    if (outer == window->size() && owner) {
        // Example: an owner with a frame of 808×629 around an 800×600 client area adds 8×29 to the
        // guess.
        outer += reference->frameGeometry().size() - reference->size();
    }
    QRect frame(QPoint(), outer);
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

namespace {
QStringList songFamilies() {
    // Families are tried in order until one is installed; the generic serif is the last fallback.
    return {QStringLiteral("宋体"),
            QStringLiteral("SimSun"),
            QStringLiteral("AR PL UMing CN"),
            QStringLiteral("AR PL UMing TW"),
            QStringLiteral("Noto Serif CJK SC"),
            QStringLiteral("serif")};
}
}  // namespace

QFont uiFont() {
    QFont f;
    f.setFamilies(songFamilies());
    f.setPointSizeF(9);
    return f;
}

QFont titleFont() {
    QFont f;
    f.setFamilies(songFamilies());
    f.setPointSizeF(21.75);
    f.setBold(true);
    return f;
}

void markRequired(QWidget* frame) {
    frame->setProperty("required", true);
    // A style sheet already in force reads the property only when polished again.
    frame->style()->unpolish(frame);
    frame->style()->polish(frame);
}

void applyWindowStyle(QWidget* window) {
    // The line runs through the middle of the caption, which sits in the margin
    // above it with the window's background behind its text.
    const int captionHeight = QFontMetrics(window->font()).height();
    window->setStyleSheet(
        QStringLiteral("QGroupBox { border: 2px groove palette(mid); margin-top: %1px; }"
                       "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                       " left: 6px; padding: 0px 2px; background-color: palette(window); }"
                       "QGroupBox[required=\"true\"]::title { color: red; }")
            .arg(captionHeight / 2));
}

QPushButton* addButton(QWidget* parent, const char* name, const QString& caption, int left, int top,
                       int width, int height) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Enter must not press a button the user did not choose.
    b->setAutoDefault(false);
    placeTwips(b, left, top, width, height);
    return b;
}

QGroupBox* addFrame(QWidget* parent, const char* name, const QString& caption, int left, int top, int width,
                    int height) {
    auto* f = new QGroupBox(caption, parent);
    f->setObjectName(QString::fromLatin1(name));
    placeTwips(f, left, top, width, height);
    return f;
}

QLabel* addLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                 int height) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    placeTwips(l, left, top, width, height);
    return l;
}

QLabel* addTitle(QWidget* parent, const QString& text, int left, int top, int width, int height) {
    QLabel* l = addLabel(parent, "Label1", text, left, top, width, height);
    l->setFont(titleFont());
    l->setAlignment(Qt::AlignCenter);
    return l;
}

void installChineseTranslations(QCoreApplication& app) {
    // The translator is parented to the application, so once installed it lives as long as the
    // application does.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(translator);
    } else {
        // When loading fails the translator is never installed, so it is freed at once instead of
        // waiting for the application to end.
        delete translator;
    }
}

}  // namespace gps
