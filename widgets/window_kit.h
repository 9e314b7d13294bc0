#pragma once

#include <QRect>

class QFont;
class QGroupBox;
class QLabel;
class QPushButton;
class QCoreApplication;
class QString;
class QWidget;

namespace gps {

// Layout figures are in twips; at 96 DPI a pixel is 15 twips. Qt scales logical
// pixels on high-DPI screens, so this is the only conversion.
constexpr int kTwipsPerPixel = 15;

constexpr int twips(int value) {
    return (value + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

inline QRect twipsRect(int left, int top, int width, int height) {
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

// Places a child at a twips position inside its parent's client area.
void placeTwips(QWidget* w, int left, int top, int width, int height);

// A fixed-size window of the given client area, without a maximise button.
void makeFixedWindow(QWidget* window, int widthTwips, int heightTwips);

// Centres a top-level window on the available area of the screen `owner` is on,
// or of its own screen without an owner. Call before it is first shown.
void centreOnScreen(QWidget* window, const QWidget* owner = nullptr);

// Bold 21.75 pt 宋体 with Song-style fallbacks for the window titles.
QFont titleFont();

// The windows' 9 pt 宋体 text, with Song-style fallbacks.
QFont uiFont();

// Qt's own texts (box buttons, file dialogs) in Chinese, as the rest of the
// programs; Debian's qt6-translations-l10n. Without it they stay in English.
void installChineseTranslations(QCoreApplication& app);

// Marks a frame whose field is required; the window style draws its caption red.
void markRequired(QWidget* frame);

// The one style sheet of a window: frame captions drawn on the frame's top line,
// as classic frames have them, and red on the frames of required fields.
void applyWindowStyle(QWidget* window);

// Named controls placed in twips; the name is the control's objectName.
QPushButton* addButton(QWidget* parent, const char* name, const QString& caption, int left, int top,
                       int width, int height);
QGroupBox* addFrame(QWidget* parent, const char* name, const QString& caption, int left, int top, int width,
                    int height);
QLabel* addLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                 int height);
// A window's title label ("Label1") in the title font.
QLabel* addTitle(QWidget* parent, const QString& text, int left, int top, int width, int height);

}  // namespace gps
