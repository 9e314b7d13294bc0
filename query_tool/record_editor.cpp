#include "record_editor.h"

#include "dialogs.h"
#include "window_kit.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace gps::query {

RecordEditor::RecordEditor(Dialogs* dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("FormX"));
    setWindowTitle(QStringLiteral("Venlorm V1.0"));
    setFont(uiFont());
    setModal(true);
    makeFixedWindow(this, 8535, 5430);

    QLabel* title = addTitle(this, QStringLiteral("修 改 GPS 设 备 信 息 数 据"), 1200, 360, 6375, 495);

    grid_ = std::make_unique<FieldGrid>(this, 1080, FieldWindow::Editor);

    addLabel(this, "Label2", QStringLiteral("2011.09.20"), 240, 4440, 2295, 255);
    QPushButton* ok = addButton(this, "Xgsj", QStringLiteral("确认修改"), 4320, 4560, 1935, 615);
    QPushButton* exit = addButton(this, "Exit", QStringLiteral("放 弃"), 6360, 4560, 1935, 615);

    QList<QWidget*> chain = grid_->tabOrder();
    chain << ok << exit;
    for (int i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);

    applyWindowStyle(this);
    // A dialog whose owner has a style sheet passes its font's fallback faces on to
    // no control (they came out in the platform's sans serif, unlike the main
    // window): each control, and each list's popup, is given the window's font.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w != title) w->setFont(uiFont());
    }
    for (QComboBox* list : findChildren<QComboBox*>()) list->view()->setFont(uiFont());

    connect(ok, &QPushButton::clicked, this, &RecordEditor::confirm);
    connect(exit, &QPushButton::clicked, this, &RecordEditor::cancel);
}

void RecordEditor::load(const DeviceRecord& record) {
    mOk = false;
    loaded_ = record;
    for (int i = 0; i < kFieldCount; ++i) {
        if (auto* edit = grid_->textInput(i)) {
            edit->setText(record[i]);
            shownText_[i] = edit->text();
            continue;
        }
        QComboBox* list = grid_->listInput(i);
        if (!selectListItem(list, record[i])) {
            // A value this window's list lacks (collected with another list) is
            // shown and kept rather than lost on the next save.
            list->addItem(record[i]);
            list->setCurrentIndex(list->count() - 1);
        }
        shownIndex_[i] = list->currentIndex();
    }
}

DeviceRecord RecordEditor::read() const {
    // A list matches a stored "4.3寸 " to its entry "4.3寸"; the record keeps its
    // own text unless the user chose another entry.
    DeviceRecord r = grid_->read();
    for (int i = 0; i < kFieldCount; ++i) {
        const auto* edit = grid_->textInput(i);
        const bool untouched =
            edit ? edit->text() == shownText_[i] : grid_->listInput(i)->currentIndex() == shownIndex_[i];
        if (untouched) r[i] = loaded_[i];
    }
    return r;
}

void RecordEditor::setVisible(bool visible) {
    // QDialog would centre it on the main window; FormX belongs in the middle of
    // the screen. A dialog moved on purpose stays where it was put.
    if (visible && !testAttribute(Qt::WA_Moved)) centreOnScreen(this, parentWidget());
    QDialog::setVisible(visible);
}

void RecordEditor::confirm() {
    if (const auto failure = entryRuleFailure(read())) {
        dialogs_->message(this, *failure, MessageStyle::Warning);
        return;
    }
    mOk = true;
    accept();
}

void RecordEditor::cancel() {
    mOk = false;
    reject();
}

void RecordEditor::closeEvent(QCloseEvent* event) {
    mOk = false;
    QDialog::closeEvent(event);
}

}  // namespace gps::query
