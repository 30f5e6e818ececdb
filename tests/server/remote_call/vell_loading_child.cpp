// Child process for the loading tests: loads the remote-call library the
// way gravlink does, calls one operation and reports a failure as gravlink's
// main() does (with the operator message).
// Every message box that opens is printed to stdout as "box: title|text"
// and closed, standing in for the operator.
//
// Usage: vell_loading_child <library file, or - for the usual search> <accept|name>
#include "ServerMessageBox.h"
#include "VellLibrary.h"
#include "VellLibraryFailure.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 64;

    QTimer operatorStandIn;
    QObject::connect(&operatorStandIn, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            std::printf("box: %s|%s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
            std::fflush(stdout);
            box->accept();
        }
    });
    operatorStandIn.start(10);

    const QString path = QString::fromLocal8Bit(argv[1]);
    gravlink::VellLibrary vell(path == QLatin1String("-") ? QString() : path);
    const QByteArray operation = argv[2];
    try {
        if (operation == "accept") {
            vell.acceptExt("port=0");
        } else if (operation == "name") {
            char buffer[256] = {};
            vell.acceptExt("port=0");
            vell.getName(17, buffer);
        }
    } catch (const gravlink::VellLibraryError &error) {
        return gravlink::ReportVellLibraryFailure(error, true);
    }
    std::printf("returned\n");
    return 0;
}
