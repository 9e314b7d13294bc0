/*
 * Places widgets and sizes windows in twips and supplies the song-style fonts and the red caption
 * style the windows share.
 */
#include "twips.h"

#include <QFont>
#include <QWidget>

namespace gps {

void placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twipsRect(left, top, width, height));
}

// The fixed size stops resizing; CustomizeWindowHint makes the listed title-bar hints replace the
// platform defaults, leaving minimize and close but no maximize.
void makeFixedWindow(QWidget* window, int widthTwips, int heightTwips) {
    window->setFixedSize(twips(widthTwips), twips(heightTwips));
    Qt::WindowFlags flags = window->windowFlags();
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
             Qt::WindowMinimizeButtonHint;
    flags &= ~Qt::WindowMaximizeButtonHint;
    window->setWindowFlags(flags);
}

namespace {
// Families in order of preference; Qt tries each in turn, ending with generic serif.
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

void markRequired(QWidget* frame) {
    frame->setStyleSheet(QStringLiteral("QGroupBox::title { color: red; }"));
}

}  // namespace gps
