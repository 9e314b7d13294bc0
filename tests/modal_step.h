#pragma once

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <functional>

namespace gps::test {

// Runs `act` on the modal dialog of type T that the next command opens. A QVERIFY
// that fails inside `act` only leaves `act`: the dialog is then closed here, so the
// command returns and the test fails right after it instead of hanging.
template <typename T>
void whenModalOpens(std::function<void(T*)> act) {
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTest::qFail("the expected dialog did not open", __FILE__, __LINE__);
            return;
        }
        act(dialog);
        if (QTest::currentTestFailed() && dialog->isVisible()) dialog->reject();
    });
}

}  // namespace gps::test
