/*
 * Shared window-building helpers: twip-based placement, fixed-size windows, song-style fonts, and
 * creators for buttons, frames, labels and titles. Each creator makes a child of the given parent,
 * sets its objectName, then positions it through placeTwips, so layout stays in twips throughout.
 */
#include "window_kit.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace gps {

void placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twipsRect(left, top, width, height));
}

// Sets a fixed size, then rebuilds the flags. CustomizeWindowHint lets the chosen title, close and
// minimize hints override platform defaults, and the maximize hint is cleared explicitly.
void makeFixedWindow(QWidget* window, int widthTwips, int heightTwips) {
    window->setFixedSize(twips(widthTwips), twips(heightTwips));
    Qt::WindowFlags flags = window->windowFlags();
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
             Qt::WindowMinimizeButtonHint;
    flags &= ~Qt::WindowMaximizeButtonHint;
    window->setWindowFlags(flags);
}

namespace {
// Ordered fallback list: Qt uses the first family available, down to generic serif.
QStringList songFamilies() {
    return {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"),
            QStringLiteral("AR PL UMing TW"), QStringLiteral("Noto Serif CJK SC"),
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

// Only the QGroupBox caption turns red; setStyleSheet replaces any sheet the frame already had.
void markRequired(QWidget* frame) {
    frame->setStyleSheet(QStringLiteral("QGroupBox::title { color: red; }"));
}

// Each add* helper parents the new widget to parent, which then owns and deletes it. The name is
// read as Latin-1 into objectName.
QPushButton* addButton(QWidget* parent, const char* name, const QString& caption, int left,
                       int top, int width, int height) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Enter must not press a button the user did not choose.
    b->setAutoDefault(false);
    placeTwips(b, left, top, width, height);
    return b;
}

QGroupBox* addFrame(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height) {
    auto* f = new QGroupBox(caption, parent);
    f->setObjectName(QString::fromLatin1(name));
    placeTwips(f, left, top, width, height);
    return f;
}

QLabel* addLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                 int width, int height) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    placeTwips(l, left, top, width, height);
    return l;
}

// Goes through addLabel, so every title gets objectName Label1. The bold 21.75-point font and
// centring are applied after placement.
QLabel* addTitle(QWidget* parent, const QString& text, int left, int top, int width, int height) {
    QLabel* l = addLabel(parent, "Label1", text, left, top, width, height);
    l->setFont(titleFont());
    l->setAlignment(Qt::AlignCenter);
    return l;
}

}  // namespace gps
