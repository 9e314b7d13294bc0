#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Sarvish V1.0  2011.09.17"));
    w.show();
    return app.exec();
}
