/*
 * Builds the field window's grid of captioned frames from fieldCatalogue(), one frame and one
 * input per definition, kept by index (position minus one) in frames_ and inputs_. A text field
 * gets a line edit and any other kind gets a fixed list filled from choiceList for the window.
 * read, clear and tabOrder walk those arrays by index, telling the two input kinds apart with
 * qobject_cast.
 */
#include "field_grid.h"

#include "window_kit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <limits>

namespace gps {

// Only the trimmed value is compared, so stray spaces around a stored value still match; with
// duplicate entries the first one wins.
bool selectListItem(QComboBox* list, const QString& value) {
    const QString wanted = value.trimmed();
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i) == wanted) {
            list->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

FieldGrid::FieldGrid(QWidget* parent, int topTwips, FieldWindow window) {
    for (const FieldDefinition& f : fieldCatalogue()) {
        // Positions are 1-based and must lie between 1 and kFieldCount, as the index goes straight
        // into the fixed arrays.
        const int i = f.position - 1;
        // Four frames per row: position 6 gives i = 5, so left = 240 + 2040 = 2280 twips and top =
        // topTwips + 840, the second column of the second row.
        QGroupBox* frame = addFrame(parent, f.frame, fieldNames()[i], 240 + 2040 * (i % 4),
                                    topTwips + 840 * (i / 4), 1935, 735);
        if (f.required) markRequired(frame);
        QWidget* input = nullptr;
        if (f.kind == FieldDefinition::Kind::Text) {
            auto* edit = new QLineEdit(frame);
            // The default limit of 32,767 units would cut a longer stored brand or
            // model (an imported file may hold one) when the editor saves it.
            edit->setMaxLength(std::numeric_limits<int>::max());
            placeTwips(edit, 120, 240, 1695, 270);
            input = edit;
        } else {
            auto* list = new QComboBox(frame);
            list->setEditable(false);
            list->addItems(choiceList(i, window));
            // With no entry selected, read() gets "" for this list until the user picks one.
            list->setCurrentIndex(-1);
            list->setMaxVisibleItems(15);
            placeTwips(list, 120, 240, 1695, 300);
            input = list;
        }
        input->setObjectName(QString::fromLatin1(f.input));
        frames_[i] = frame;
        inputs_[i] = input;
    }
}

QLineEdit* FieldGrid::textInput(int index) const {
    return qobject_cast<QLineEdit*>(inputs_[index]);
}
QComboBox* FieldGrid::listInput(int index) const {
    return qobject_cast<QComboBox*>(inputs_[index]);
}

DeviceRecord FieldGrid::read() const {
    DeviceRecord r;
    for (int i = 0; i < kFieldCount; ++i) {
        if (auto* edit = textInput(i)) {
            r[i] = edit->text();
        } else {
            // Any input that is not a line edit was built as a combo box, so this cast does not
            // yield null.
            r[i] = listInput(i)->currentText();
        }
    }
    return r;
}

void FieldGrid::clear() {
    for (int i = 0; i < kFieldCount; ++i) {
        if (auto* edit = textInput(i)) {
            edit->clear();
        } else {
            listInput(i)->setCurrentIndex(0);
        }
    }
}

QList<QWidget*> FieldGrid::tabOrder() const {
    return QList<QWidget*>(inputs_.begin(), inputs_.end());
}

}  // namespace gps
