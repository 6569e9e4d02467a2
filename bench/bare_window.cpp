// A bare Qt window of the keyboard's size and nothing else: the floor the start-up
// benchmark measures the keyboard against. Linked with Qt alone.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.setFixedSize(786, 325);
    window.show();
    return app.exec();
}
