#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace gps {

MessageAnswer QtDialogs::message(QWidget* parent, const QString& text, MessageStyle style) {
    switch (style) {
        case MessageStyle::Critical:
            QMessageBox::critical(parent, messageTitle(), text);
            return MessageAnswer::Ok;
        case MessageStyle::Warning:
            QMessageBox::warning(parent, messageTitle(), text);
            return MessageAnswer::Ok;
        case MessageStyle::Information:
            QMessageBox::information(parent, messageTitle(), text);
            return MessageAnswer::Ok;
        case MessageStyle::Question: {
            // Every question asks before something that cannot be undone: Enter or
            // Space on the box keeps things as they are.
            const auto button = QMessageBox::question(parent, messageTitle(), text,
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            return button == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
        }
    }
    return MessageAnswer::Ok;
}

QString QtDialogs::openFileName(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

QString Dialogs::saveFileName(QWidget*, const QString&, const QString&) {
    return {};
}

QString QtDialogs::saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix) {
    // Not the static helper: only a dialog object adds the suffix, and it does so
    // before its own question about replacing a file, so the question names the
    // file that will be written.
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles().value(0);
}

}  // namespace gps
