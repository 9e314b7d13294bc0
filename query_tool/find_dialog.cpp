/*
 * Builds the find dialog at a fixed size from twips positions: a text box, 查找, which accepts, and
 * 取消, which rejects. The caller sets the starting text, runs the dialog modally and reads text()
 * afterwards.
 */
#include "find_dialog.h"

#include "window_kit.h"

#include <QLineEdit>
#include <QPushButton>

namespace gps::query {

FindDialog::FindDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(QStringLiteral("查找设备"));
    setFont(uiFont());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(twips(5400), twips(1470));

    // The dialog is its parent and owns it, so text() and setText() can use it for the dialog's
    // lifetime.
    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("FindText"));
    placeTwips(text_, 240, 240, 4920, 330);

    QPushButton* find = addButton(this, "FindButton", QStringLiteral("查找"), 2880, 780, 1035, 375);
    QPushButton* cancel = addButton(this, "CancelButton", QStringLiteral("取消"), 4125, 780, 1035, 375);
    // Enter in the text box finds, as the one command of this dialog.
    find->setDefault(true);
    // 查找 accepts whatever is typed, an empty text included; the dialog itself checks nothing.
    connect(find, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    applyWindowStyle(this);
}

QString FindDialog::text() const {
    return text_->text();
}

void FindDialog::setText(const QString& text) {
    text_->setText(text);
    text_->selectAll();
}

}  // namespace gps::query
