/*
 * Sets up Qt and the standard streams, then returns runVellCall's result as the exit code.
 */
#include "VellCall.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellcall"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return vell::runVellCall(QCoreApplication::arguments(), out, err);
}
