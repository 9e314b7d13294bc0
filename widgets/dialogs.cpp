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
            const auto button = QMessageBox::question(
                parent, messageTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            return button == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
        }
    }
    return MessageAnswer::Ok;
}

QString QtDialogs::openFileName(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

}  // namespace gps
