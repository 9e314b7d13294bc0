#include "app_context.h"
#include "window_kit.h"
#include "main_window.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gps::installChineseTranslations(app);
    gps::query::MainWindow window(gps::defaultAppContext());
    window.start();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    window.show();
    return app.exec();
}
