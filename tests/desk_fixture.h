#pragma once

// The query tool on one backend (the file, or the test server when the suite runs
// there: onBothBackends()) with the plain Qt dialogs, and another desk's
// connection to the same catalogue.

#include "catalogue_file.h"
#include "dialogs.h"
#include "main_window.h"
#include "server_support.h"
#include "test_support.h"

#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

namespace gps::test {

// `login` opens the window as that login on the server (the owner when empty).
struct Desk {
    Sandbox box;
    QtDialogs real;
    std::unique_ptr<ServerDatabase> server;
    std::unique_ptr<ServerSetting> setting;
    std::unique_ptr<query::MainWindow> window;

    explicit Desk(const QList<DeviceRecord>& records, const QString& login = QString()) {
        if (onServer()) {
            server = std::make_unique<ServerDatabase>();
            auto db = server->open();
            for (const DeviceRecord& r : records) db->insert(r);
            setting = std::make_unique<ServerSetting>(
                login.isEmpty() ? server->conninfo() : withLogin(testServer(), login, server->name()));
        } else {
            makeCatalogue(box.databasePath(), records);
        }
        AppContext context = box.context();
        context.dialogs = &real;
        window = std::make_unique<query::MainWindow>(context);
        window->start();
        window->show();
    }
    std::unique_ptr<Catalogue> otherDesk() const {
        if (server) return server->open();
        return CatalogueFile::openExisting(box.databasePath(), testKey());
    }
    template <typename T>
    T* get(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    void show(const QString& brand) {
        auto* c = get<QComboBox>("Sbpp");
        c->setCurrentIndex(c->findText(brand));
        QTest::mouseClick(get<QPushButton>("Command1"), Qt::LeftButton);
    }
    void showAll() { QTest::mouseClick(get<QPushButton>("Command1"), Qt::LeftButton); }
    QTableView* grid() const { return get<QTableView>("MyGrid"); }
    QAbstractItemModel* model() const { return grid()->model(); }
    QString cell(int row, int column) const { return grid()->model()->index(row, column).data().toString(); }
    int rowOf(int64_t id) const {
        for (int r = 0; r < grid()->model()->rowCount(); ++r) {
            if (cell(r, 0).toLongLong() == id) return r;
        }
        return -1;
    }
    void makeCurrent(int row) { grid()->setCurrentIndex(grid()->model()->index(row, 2)); }
};

}  // namespace gps::test
