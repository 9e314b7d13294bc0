#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace gps::query {

// "查找设备": asks for the text a find looks for in brands and models. Modal;
// accepted by 查找 (or Enter), rejected by 取消, Escape or the close box.
class FindDialog : public QDialog {
    Q_OBJECT

public:
    explicit FindDialog(QWidget* parent = nullptr);

    // The text as typed; the window decides what an empty one means.
    QString text() const;
    // Starts with the last text, selected, so typing replaces it.
    void setText(const QString& text);

private:
    QLineEdit* text_ = nullptr;
};

}  // namespace gps::query
