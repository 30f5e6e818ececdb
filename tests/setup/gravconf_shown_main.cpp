// gravconf as its main runs it, with a look at the window once it is shown:
// prints what the window got from Qt's options, then closes it, which ends
// the program as the operator's close would. For tst_gravconf_commandline,
// which cannot see an offscreen window from outside.

#include "SetupProgram.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    return gravlink::setup::runSetupProgram(argc, argv, [](QWidget &window) {
        const bool reverse = QGuiApplication::layoutDirection() == Qt::RightToLeft;
        std::printf("shown: %s\nlayout: %s\nstyle sheet: %s\n",
                    window.windowTitle().toLocal8Bit().constData(),
                    reverse ? "right-to-left" : "left-to-right",
                    qApp->styleSheet().toLocal8Bit().constData());
        std::fflush(stdout);
        window.close();
    });
}
