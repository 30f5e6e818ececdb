#include "Form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("gravconf"));
    // Window systems would otherwise append the program's name to every
    // title; the window and its message boxes carry their titles as they are.
    QApplication::setApplicationDisplayName(QString());
    gravlink::setup::Form1 window;
    window.show();
    return QApplication::exec();
}
