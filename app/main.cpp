// Placeholder entry until the main window lands: shows an empty window so the
// run script has a program to start.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quorral");
    QApplication::setApplicationName("Quorral");
    QLabel label("Quorral");
    label.setAlignment(Qt::AlignCenter);
    label.resize(1280, 720);
    label.show();
    return app.exec();
}
