#include "app_context.h"
#include "window_kit.h"
#include "collection_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gps::installChineseTranslations(app);
    gps::collector::CollectionWindow window(gps::defaultAppContext());
    window.show();
    return app.exec();
}
