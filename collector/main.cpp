#include "app_context.h"
#include "window_kit.h"
#include "collection_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The menu entry's name: the window system matches the window to it, and the
    // catalogue folder is chosen by whether it was installed.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.gpscatalogue.sarvish"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.gpscatalogue.sarvish")));
    gps::installChineseTranslations(app);
    const std::optional<gps::AppContext> context = gps::startUpContext();
    if (!context) return 1;
    gps::collector::CollectionWindow window(*context);
    window.show();
    return app.exec();
}
