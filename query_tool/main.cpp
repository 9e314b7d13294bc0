#include "app_context.h"
#include "window_kit.h"
#include "main_window.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The menu entry's name: the window system matches the window to it, and the
    // catalogue folder is chosen by whether it was installed.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.gpscatalogue.venlorm"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.gpscatalogue.venlorm")));
    gps::installChineseTranslations(app);
    const std::optional<gps::AppContext> context = gps::startUpContext();
    if (!context) return 1;
    gps::query::MainWindow window(*context);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    // Shown first, so that opening a large catalogue (or one an earlier build made)
    // paints the window and says it is reading instead of leaving the desktop blank.
    window.show();
    window.start();
    return app.exec();
}
