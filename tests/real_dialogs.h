#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

namespace gps::test {

// How a user answers a box: the input events that reach it through the
// application, as the window system would deliver them.
struct Answer {
    enum class Kind { ClickButton, ClickNamed, Enter, Escape, CloseEvent, TypePath, Act };
    Kind kind = Kind::Enter;
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    QString text;  // the named button, the typed path, or what the steps do
    std::function<void(QWidget*)> steps;
    // The answer leaves the dialog open on purpose (a check inside it refused).
    bool staysOpen = false;

    // A mouse click on a message box's button.
    static Answer click(QMessageBox::StandardButton b);
    // A mouse click on the dialog's button of that objectName.
    static Answer click(const QString& objectName);
    static Answer enter();
    static Answer escape();
    // The close box: a QCloseEvent sent to the box.
    static Answer closeEvent();
    // A file dialog: the path typed into its file name box, then Enter; an empty
    // path cancels with Escape.
    static Answer typePath(const QString& path);
    // Any user steps on the dialog, each a real input event.
    static Answer act(const QString& what, std::function<void(QWidget*)> steps);
    Answer keepsOpen() const;

    QString describe() const;
};

// One box as it was shown.
struct SeenBox {
    QString kind;  // class name of the box
    QString objectName;
    QString title;
    QString text;  // a message box's text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // A file dialog: its name filters, and whether it asks where to save.
    QStringList nameFilters;
    bool saving = false;
    QString answer;  // how it was answered, or how the watchdog closed it
};

// Answers the real modal boxes and file dialogs a program shows, in the order
// they are expected, with real input events, while the program's own nested
// event loops run (a box opened from a constructor or before the main loop
// included). A watchdog ends a box that cannot be answered, one that keeps
// standing after its answer, one nobody expected, and a wait for a box that never
// comes, so a test fails within seconds instead of hanging: it records the
// failure and hides what is open, which ends each exec(), so every nested loop
// returns; the test then fails through finish().
class RealDialogs : public QObject {
public:
    // A box still open this long after its answer was sent did not get it.
    static constexpr int kAnswerLimitMs = 3000;
    // An expected box not shown this long after the last step never comes.
    static constexpr int kAppearLimitMs = 6000;

    RealDialogs();
    ~RealDialogs() override;

    // The next box is a QMessageBox, answered so.
    RealDialogs& message(const Answer& answer);
    // The next box is a QFileDialog, answered so.
    RealDialogs& fileDialog(const Answer& answer);
    // The next box is a QFileDialog that asks where to save, answered so.
    RealDialogs& saveDialog(const Answer& answer);
    // The next box is a dialog of this objectName, answered so.
    RealDialogs& dialog(const QString& objectName, const Answer& answer);

    // Runs the event loop until every expected box was shown and answered and no
    // box stands open; false when the watchdog had to step in.
    bool finish();

    QList<SeenBox> seen;
    QStringList failures;
    // The failures, one a line, with what was seen.
    QString report() const;

private:
    struct Step {
        enum class Expect { Message, File, Save, Dialog } expect;
        QString objectName;
        Answer answer;
    };
    struct Pending {
        QPointer<QWidget> box;
        QString what;
        QElapsedTimer since;
        bool acting = true;
        bool staysOpen = false;
    };

    void poll();
    void take(QWidget* box);
    void answer(QPointer<QWidget> box, Answer a);
    void fail(const QString& why);
    void closeEverything();
    bool idle() const;
    Pending* pendingFor(QWidget* box);

    QTimer timer_;
    std::deque<Step> steps_;
    QList<Pending> pending_;
    QElapsedTimer sinceProgress_;
    bool broken_ = false;
};

}  // namespace gps::test
