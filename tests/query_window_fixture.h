/*
 * Builds a query::MainWindow on a Sandbox's context and reaches its controls by object name.
 * start() must run before any other member, since each one dereferences `window`. A control name
 * that is not found ends the whole test process through qFatal instead of returning null.
 */
#pragma once

#include "main_window.h"
#include "query_result_model.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

namespace gps::test {

// A started query window over a sandboxed program folder, with its controls
// reached by name as an outside checker would.
struct QueryWindowFixture {
    Sandbox box;
    std::unique_ptr<query::MainWindow> window;

    void start() {
        // The window is started before it is shown, the same order as in the desk fixture.
        window = std::make_unique<query::MainWindow>(box.context());
        window->start();
        window->show();
    }
    template <typename T>
    T* get(const char* name) const {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        // qFatal aborts the process, so later code never sees a null control.
        if (!w) qFatal("no control %s", name);
        return w;
    }
    void click(const char* button) { QTest::mouseClick(get<QPushButton>(button), Qt::LeftButton); }
    QStringList items(const char* list) const {
        QStringList out;
        auto* c = get<QComboBox>(list);
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        return out;
    }
    void choose(const char* list, const QString& text) {
        auto* c = get<QComboBox>(list);
        // Only an entry whose whole text matches counts, and a missing entry aborts the run.
        const int i = c->findText(text, Qt::MatchExactly);
        if (i < 0) qFatal("no entry");
        c->setCurrentIndex(i);
    }
    QString counts() const { return get<QLabel>("Label3")->text(); }
    QTableView* grid() const { return get<QTableView>("MyGrid"); }
    // Visible grid columns' header texts, in order.
    QStringList visibleColumns() const {
        QStringList out;
        auto* g = grid();
        // Columns hidden in the view are skipped, and headers are read from the model.
        for (int c = 0; c < g->model()->columnCount(); ++c) {
            if (!g->isColumnHidden(c)) out << g->model()->headerData(c, Qt::Horizontal).toString();
        }
        return out;
    }
    // `column` is the model's index, so hidden columns still count when numbering.
    QString cell(int row, int column) const { return grid()->model()->index(row, column).data().toString(); }
};

}  // namespace gps::test
