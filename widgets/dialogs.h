#pragma once

#include <QString>

class QWidget;

namespace gps {

// Every message box of both programs is titled "提示".
inline QString messageTitle() {
    return QStringLiteral("提示");
}

// The four message box styles the programs use; the numbers are the classic ones.
enum class MessageStyle { Critical = 16, Question = 36, Warning = 48, Information = 64 };

enum class MessageAnswer { Ok, Yes, No };

// Modal boxes and file dialogs go through here, so tests can answer them. A
// Question's default answer is No.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MessageAnswer message(QWidget* parent, const QString& text, MessageStyle style) = 0;
    // Returns "" when the user cancels.
    virtual QString openFileName(QWidget* parent, const QString& filter) = 0;
    // The file to write, with `defaultSuffix` added to a name typed without one; a
    // file that exists is only returned once the user agreed to replace it. Returns
    // "" when the user cancels; windows that never save keep this default.
    virtual QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix);
};

// Plain QMessageBox and QFileDialog.
class QtDialogs : public Dialogs {
public:
    MessageAnswer message(QWidget* parent, const QString& text, MessageStyle style) override;
    QString openFileName(QWidget* parent, const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix) override;
};

}  // namespace gps
