/*
 * Answers expected modal boxes from a 20 ms timer that fires inside whatever event loop is
 * running. The builder calls queue Steps; poll() finds the active modal widget; take() matches it
 * against the front step and records a SeenBox; answer() sends the input from a zero-delay single
 * shot. An answered box stays in pending_ until it hides, and sinceProgress_ restarts whenever
 * something moves on, so the appear limit counts from the last progress. A mismatch, a missing
 * button or an overdue box records a failure and calls closeEverything(), which sets broken_ so
 * later boxes are only closed. finish() pumps poll() until idle() holds or a cap runs out.
 */
#include "real_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QProgressDialog>
#include <QLineEdit>
#include <QTest>

namespace gps::test {

Answer Answer::click(QMessageBox::StandardButton b) {
    Answer a;
    a.kind = Kind::ClickButton;
    a.button = b;
    return a;
}

Answer Answer::click(const QString& objectName) {
    Answer a;
    a.kind = Kind::ClickNamed;
    a.text = objectName;
    return a;
}

// Kind defaults to Enter, so a default-built Answer already is the Enter answer.
Answer Answer::enter() {
    return Answer{};
}

Answer Answer::escape() {
    Answer a;
    a.kind = Kind::Escape;
    return a;
}

Answer Answer::closeEvent() {
    Answer a;
    a.kind = Kind::CloseEvent;
    return a;
}

Answer Answer::typePath(const QString& path) {
    Answer a;
    a.kind = Kind::TypePath;
    a.text = path;
    return a;
}

Answer Answer::act(const QString& what, std::function<void(QWidget*)> steps) {
    Answer a;
    a.kind = Kind::Act;
    a.text = what;
    a.steps = std::move(steps);
    return a;
}

// Works on a copy, so the same base answer can still be used without staysOpen. answer() then
// stops watching the box instead of expecting it to close.
Answer Answer::keepsOpen() const {
    Answer a = *this;
    a.staysOpen = true;
    return a;
}

namespace {

// Names the four common buttons; any other value is shown in hex, so a button whose value is 0x800
// reads "button 0x800".
QString buttonName(QMessageBox::StandardButton b) {
    switch (b) {
        case QMessageBox::Ok:
            return QStringLiteral("OK");
        case QMessageBox::Yes:
            return QStringLiteral("Yes");
        case QMessageBox::No:
            return QStringLiteral("No");
        case QMessageBox::Cancel:
            return QStringLiteral("Cancel");
        default:
            return QStringLiteral("button 0x%1").arg(int(b), 0, 16);
    }
}

// A message box is named by its text; any other box by its objectName, or its class name when that
// is empty, followed by its title.
QString describeBox(const SeenBox& s) {
    if (s.kind == QLatin1String("QMessageBox")) {
        return QStringLiteral("message box \"%1\"").arg(s.text);
    }
    return QStringLiteral("%1 \"%2\"").arg(s.objectName.isEmpty() ? s.kind : s.objectName, s.title);
}

// Types the text key by key. A character off the ASCII keys (a Chinese file
// name) comes as a key event carrying its text, as an input method delivers it.
void typeText(QWidget* w, const QString& text) {
    // toUcs4 yields whole code points, so a character beyond the BMP is typed as one key event and
    // not as two surrogate halves.
    for (char32_t c : text.toUcs4()) {
        // Only printable ASCII, 0x20 to 0x7E, maps to a key that keyClick can press; anything else
        // takes the branch below.
        if (c >= 0x20 && c < 0x7F) {
            QTest::keyClick(w, static_cast<char>(c));
        } else {
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString::fromUcs4(&c, 1), Qt::NoModifier);
        }
    }
}

}  // namespace

QString Answer::describe() const {
    switch (kind) {
        case Kind::ClickButton:
            return QStringLiteral("click on ") + buttonName(button);
        case Kind::ClickNamed:
            return QStringLiteral("click on ") + text;
        case Kind::Enter:
            return QStringLiteral("Enter");
        case Kind::Escape:
            return QStringLiteral("Escape");
        case Kind::CloseEvent:
            return QStringLiteral("close event");
        case Kind::TypePath:
            // An empty path reads as Escape, matching answer(), which presses Escape for an empty
            // path.
            return text.isEmpty() ? QStringLiteral("Escape") : QStringLiteral("typed path and Enter");
        case Kind::Act:
            return text;
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}

// The timer runs in every event loop, nested exec() loops included, so boxes are caught before
// finish() is called. sinceProgress_ starts here, so the first step's appear limit counts from
// construction.
RealDialogs::RealDialogs() {
    sinceProgress_.start();
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &RealDialogs::poll);
    timer_.start();
}

RealDialogs::~RealDialogs() {
    timer_.stop();
}

RealDialogs& RealDialogs::message(const Answer& answer) {
    // Each builder call appends to the queue in the order the boxes must appear. Restarting
    // sinceProgress_ gives a step queued late the full kAppearLimitMs.
    steps_.push_back({Step::Expect::Message, {}, answer});
    sinceProgress_.restart();
    return *this;
}

RealDialogs& RealDialogs::fileDialog(const Answer& answer) {
    steps_.push_back({Step::Expect::File, {}, answer});
    sinceProgress_.restart();
    return *this;
}

RealDialogs& RealDialogs::saveDialog(const Answer& answer) {
    steps_.push_back({Step::Expect::Save, {}, answer});
    sinceProgress_.restart();
    return *this;
}

RealDialogs& RealDialogs::dialog(const QString& objectName, const Answer& answer) {
    // The objectName is compared exactly in take().
    steps_.push_back({Step::Expect::Dialog, objectName, answer});
    sinceProgress_.restart();
    return *this;
}

RealDialogs::Pending* RealDialogs::pendingFor(QWidget* box) {
    for (Pending& p : pending_) {
        if (p.box == box) return &p;
    }
    return nullptr;
}

bool RealDialogs::idle() const {
    // A modal widget that is still up keeps finish() waiting, even when no step or pending answer
    // is left.
    return steps_.empty() && pending_.isEmpty() && !QApplication::activeModalWidget();
}

void RealDialogs::fail(const QString& why) {
    failures << why;
}

void RealDialogs::poll() {
    // Walks backwards so removeAt does not skip the next entry. An entry goes once its widget is
    // deleted (the QPointer turns null) or hidden, and that counts as progress.
    for (qsizetype i = pending_.size() - 1; i >= 0; --i) {
        if (pending_[i].box.isNull() || !pending_[i].box->isVisible()) {
            pending_.removeAt(i);
            sinceProgress_.restart();
        }
    }
    QWidget* top = QApplication::activeModalWidget();
    // An export's progress shows only when the machine is slow enough; unless a
    // step asks for it, it is waited out like the work behind it.
    if (top && qobject_cast<QProgressDialog*>(top) && top->objectName() == QLatin1String("ExportProgress") &&
        !pendingFor(top) &&
        (steps_.empty() || steps_.front().expect != Step::Expect::Dialog ||
         steps_.front().objectName != top->objectName())) {
        // Counts the export's run as progress, so the wait for the next expected box does not
        // expire behind it.
        sinceProgress_.restart();
        return;
    }
    if (top) {
        // The box was already answered, so it is only watched here. acting stays true until
        // answer() returns, so time spent in nested boxes that the answer opened is not counted
        // against it.
        if (Pending* p = pendingFor(top)) {
            if (!p->acting && p->since.elapsed() > kAnswerLimitMs) {
                fail(QStringLiteral("%1 still open %2 ms after its answer: the input did not reach it")
                         .arg(p->what)
                         .arg(p->since.elapsed()));
                closeEverything();
            }
            return;
        }
        // A modal widget not answered yet: it is matched against the next step.
        take(top);
        return;
    }
    // No modal box is up and a step is still queued. After kAppearLimitMs with no progress, the
    // front step fails; clearing every step keeps this to one failure and lets idle() become true.
    if (!steps_.empty() && sinceProgress_.elapsed() > kAppearLimitMs) {
        const Step& s = steps_.front();
        const QString expected = s.expect == Step::Expect::Message ? QStringLiteral("a message box")
                                 : s.expect == Step::Expect::File  ? QStringLiteral("a file dialog")
                                 : s.expect == Step::Expect::Save  ? QStringLiteral("a save dialog")
                                                                   : QStringLiteral("dialog ") + s.objectName;
        fail(QStringLiteral("%1 (to answer by %2) did not open within %3 ms")
                 .arg(expected, s.answer.describe())
                 .arg(sinceProgress_.elapsed()));
        steps_.clear();
    }
}

// Records class name, objectName and title for every box, plus text and icon for a message box, or
// filters and accept mode for a file dialog.
void RealDialogs::take(QWidget* top) {
    SeenBox s;
    s.kind = QString::fromLatin1(top->metaObject()->className());
    s.objectName = top->objectName();
    s.title = top->windowTitle();
    auto* box = qobject_cast<QMessageBox*>(top);
    if (box) {
        s.text = box->text();
        s.icon = box->icon();
    }
    auto* files = qobject_cast<QFileDialog*>(top);
    if (files) {
        s.nameFilters = files->nameFilters();
        s.saving = files->acceptMode() == QFileDialog::AcceptSave;
    }
    const QString what = describeBox(s);
    // Once broken_ is set, every box is closed without a new failure, so only the first cause is
    // reported; with no step left, the box counts as unexpected.
    if (broken_ || steps_.empty()) {
        s.answer = QStringLiteral("closed by the watchdog");
        seen << s;
        if (!broken_) fail(QStringLiteral("unexpected %1").arg(what));
        closeEverything();
        return;
    }
    // Copied, because pop_front below would leave a reference dangling.
    const Step step = steps_.front();
    bool fits = false;
    switch (step.expect) {
        case Step::Expect::Message:
            fits = box != nullptr;
            break;
        case Step::Expect::File:
            fits = files != nullptr;
            break;
        case Step::Expect::Save:
            // Save needs AcceptSave; a File step takes a file dialog in either mode.
            fits = files != nullptr && s.saving;
            break;
        case Step::Expect::Dialog:
            // A Dialog step never matches a QMessageBox, even one with the same objectName.
            fits = !box && top->objectName() == step.objectName;
            break;
    }
    if (!fits) {
        s.answer = QStringLiteral("closed by the watchdog");
        seen << s;
        fail(QStringLiteral("expected %1, got %2")
                 .arg(step.expect == Step::Expect::Message ? QStringLiteral("a message box")
                      : step.expect == Step::Expect::File  ? QStringLiteral("a file dialog")
                      : step.expect == Step::Expect::Save  ? QStringLiteral("a save dialog")
                                                           : step.objectName,
                      what));
        closeEverything();
        return;
    }
    // The step is used up only when the box fits it.
    steps_.pop_front();
    sinceProgress_.restart();
    s.answer = step.answer.describe();
    seen << s;
    Pending p;
    p.box = top;
    p.what = what;
    p.since.start();
    p.staysOpen = step.answer.staysOpen;
    pending_ << p;
    // Answered from its own timer call: the answer may open a nested box, which
    // this poll must still be free to see.
    QPointer<QWidget> target(top);
    // The answer is captured by value. Through the QPointer, answer() sees when the box has been
    // deleted before the call runs.
    QTimer::singleShot(0, this, [this, target, a = step.answer] { answer(target, a); });
}

void RealDialogs::answer(QPointer<QWidget> box, Answer a) {
    // A box that is gone or hidden by now gets nothing; poll() then drops its pending entry.
    if (box.isNull() || !box->isVisible()) return;
    QWidget* const w = box.data();
    // Keys go to the focused child, as a keyboard would send them; the box itself is used when
    // nothing inside has focus.
    QWidget* const focus = w->focusWidget() ? w->focusWidget() : w;
    switch (a.kind) {
        case Answer::Kind::ClickButton: {
            auto* m = qobject_cast<QMessageBox*>(w);
            // Only a QMessageBox can be answered by a standard button; any other dialog fails
            // here.
            QAbstractButton* b = m ? m->button(a.button) : nullptr;
            if (!b) {
                fail(QStringLiteral("no %1 button to click").arg(buttonName(a.button)));
                closeEverything();
                return;
            }
            QTest::mouseClick(b, Qt::LeftButton);
            break;
        }
        case Answer::Kind::ClickNamed: {
            // findChild searches all descendants by objectName.
            auto* b = w->findChild<QAbstractButton*>(a.text);
            if (!b) {
                fail(QStringLiteral("no button %1 to click").arg(a.text));
                closeEverything();
                return;
            }
            QTest::mouseClick(b, Qt::LeftButton);
            break;
        }
        case Answer::Kind::Enter:
            QTest::keyClick(focus, Qt::Key_Return);
            break;
        case Answer::Kind::Escape:
            QTest::keyClick(focus, Qt::Key_Escape);
            break;
        case Answer::Kind::CloseEvent: {
            // Sent synchronously; the dialog's own closeEvent handling decides whether it closes.
            QCloseEvent event;
            QApplication::sendEvent(w, &event);
            break;
        }
        case Answer::Kind::TypePath: {
            // The file name box is looked up by the objectName fileNameEdit; a dialog with no such
            // child fails the test.
            auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!edit) {
                fail(QStringLiteral("the file dialog has no file name box"));
                closeEverything();
                return;
            }
            if (a.text.isEmpty()) {
                QTest::keyClick(edit, Qt::Key_Escape);
            } else {
                // The click gives the edit focus before the typing starts.
                QTest::mouseClick(edit, Qt::LeftButton);
                typeText(edit, a.text);
                QTest::keyClick(edit, Qt::Key_Return);
            }
            break;
        }
        case Answer::Kind::Act:
            // The steps run synchronously. A box they open is answered meanwhile by poll(),
            // because this box is still marked acting.
            a.steps(w);
            break;
    }
    // Nested boxes the answer opened have come and gone by now; the watch on this
    // box starts here.
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        if (pending_[i].box != w) continue;
        if (pending_[i].staysOpen) {
            // A box meant to stay open is not watched for closing.
            pending_.removeAt(i);
        } else {
            // From here kAnswerLimitMs runs: poll() fails the box if it is still visible 3000 ms
            // later.
            pending_[i].acting = false;
            pending_[i].since.restart();
        }
        break;
    }
}

void RealDialogs::closeEverything() {
    // broken_ is set first, so a box that comes up while hiding is closed by take() without a new
    // failure.
    broken_ = true;
    steps_.clear();
    // Hidden, not closed: since Qt 6.3 done() closes through a Close event, which
    // whatever kept the answer out may drop as well. Hiding a dialog ends its
    // exec(); the nested loops then return one by one.
    for (int i = 0; i < 32; ++i) {
        QWidget* top = QApplication::activeModalWidget();
        if (!top) break;
        // Rejected makes exec() return as if the user had cancelled.
        if (auto* d = qobject_cast<QDialog*>(top)) d->setResult(QDialog::Rejected);
        top->hide();
    }
}

bool RealDialogs::finish() {
    QElapsedTimer waited;
    waited.start();
    // 6000 + 3000 + 5000 = 14000 ms, room for one box to appear and one answer to land.
    const int cap = kAppearLimitMs + kAnswerLimitMs + 5000;
    for (;;) {
        // poll() is called directly too, not only from the timer, so each pass checks the state at
        // once.
        poll();
        if (idle()) break;
        if (waited.elapsed() > cap) {
            fail(QStringLiteral("boxes still open or expected after %1 ms").arg(waited.elapsed()));
            closeEverything();
            // Lets the hidden dialogs' exec() loops unwind before the result is returned.
            QTest::qWait(50);
            break;
        }
        // qWait processes events, so the timer and the single-shot answers run during the wait.
        QTest::qWait(20);
    }
    // Any failure counts, including one recorded by a timer poll before finish() was called.
    return failures.isEmpty();
}

QString RealDialogs::report() const {
    // Failures come first, then one line for each box seen, in the order they were shown.
    QStringList lines = failures;
    for (const SeenBox& s : seen) {
        lines << QStringLiteral("  seen: %1, title \"%2\", answered by %3")
                     .arg(describeBox(s), s.title, s.answer);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace gps::test
