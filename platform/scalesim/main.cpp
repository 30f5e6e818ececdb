/*
 * Starts the scale simulator from command-line options and drives it with control lines until it
 * is told to quit. Options are checked first and turned into SimulatorOptions, then the simulator
 * listens, then the input reader is set up, and only after that is the ready file written. Each
 * input line is parsed into a command and applied to the simulator, whose quit signal ends the
 * event loop. A bad option, a service that cannot listen or an unwritable ready file ends the
 * program with status 2.
 */
#include "ControlInput.h"
#include "ControlLine.h"
#include "ScaleSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>

#include <cstdio>

using namespace gravlink::scalesim;

namespace {

// Returned from main, never exit(): a simulator that listened already must
// be destroyed, which removes the socket files it made.
int fail(const QString &text)
{
    std::fprintf(stderr, "scalesim: %s\n", text.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("scalesim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRAVLINK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Scale simulator: serves the link services \"BSP\" (topic \"HUScale\") and\n"
        "\"winwedge\" (topic \"com1\") in the user's link folder, and reads control\n"
        "lines on standard input: weight N, unit T, id T, counter N, error N,\n"
        "errortext T, wedge F1;F2;...;F8, weigh, refuse, crlf on|off, end, quit.\n"
        "It ends on \"quit\" and at the end of standard input."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption weight(QStringLiteral("weight"), QStringLiteral("Initial weight (1,250)."),
                              QStringLiteral("number"));
    QCommandLineOption unit(QStringLiteral("unit"), QStringLiteral("Initial unit (kg)."),
                            QStringLiteral("text"));
    QCommandLineOption id(QStringLiteral("id"), QStringLiteral("SystemNumber (SIM-0001)."),
                          QStringLiteral("text"));
    QCommandLineOption counter(QStringLiteral("counter"),
                               QStringLiteral("Initial ConsecutiveNumber (1000)."),
                               QStringLiteral("number"));
    QCommandLineOption settle(QStringLiteral("settle-ms"),
                              QStringLiteral("Time from a weighing command to the new running "
                                             "number, in milliseconds (300)."),
                              QStringLiteral("ms"));
    QCommandLineOption crlf(QStringLiteral("crlf"), QStringLiteral("Weights end in CR LF."));
    QCommandLineOption ready(QStringLiteral("ready-file"),
                             QStringLiteral("Write this file once both services listen."),
                             QStringLiteral("path"));
    QCommandLineOption verbose(QStringLiteral("verbose"),
                               QStringLiteral("Trace every message on standard error."));
    parser.addOptions({weight, unit, id, counter, settle, crlf, ready, verbose});
    // Handles --help, --version and unknown options by ending the process itself, which is
    // harmless here because no simulator exists yet.
    parser.process(app);

    SimulatorOptions options;
    // formatWeight also normalises the text, so "12.5" is published as "12,500". Without the
    // option the default weight stays.
    if (parser.isSet(weight) && !formatWeight(parser.value(weight), options.weight))
        return fail(QStringLiteral("--weight: not a number with up to three decimals"));
    if (parser.isSet(unit))
        options.unit = parser.value(unit);
    if (parser.isSet(id))
        options.id = parser.value(id);
    // Starts as true so that a missing --counter passes the check below; the same flag then serves
    // --settle-ms.
    bool ok = true;
    if (parser.isSet(counter))
        options.counter = parser.value(counter).toLongLong(&ok);
    if (!ok)
        return fail(QStringLiteral("--counter: not a whole number"));
    if (parser.isSet(settle))
        options.settleMs = parser.value(settle).toInt(&ok);
    // The sign is checked separately because toInt accepts "-5" as a valid number. Zero is
    // allowed: the new number then comes as soon as the event loop runs again.
    if (!ok || options.settleMs < 0)
        return fail(QStringLiteral("--settle-ms: not a number of milliseconds"));
    options.crlf = parser.isSet(crlf);
    options.verbose = parser.isSet(verbose);

    // The simulator keeps its own copy of the options, so later control lines do not change the
    // ones here.
    ScaleSimulator sim(options);
    QString error;
    if (!sim.start(&error))
        return fail(error);
    // Queued, because the signal is emitted inside apply(), while the input callback is still
    // running. The callback returns first and the loop quits afterwards; a direct quit() before
    // exec() would have no effect.
    QObject::connect(&sim, &ScaleSimulator::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A line that does not parse changes nothing and does not end the program; its problem is
    // shown only with --verbose. The reader is declared after `sim` and `options`, which its
    // callback refers to, so it is destroyed before them.
    ControlInput input([&sim, &options](const QString &line) {
        ControlCommand c;
        QString problem;
        if (parseControlLine(line, c, problem))
            sim.apply(c);
        else if (options.verbose)
            std::fprintf(stderr, "scalesim: %s\n", problem.toLocal8Bit().constData());
    });

    // Whoever waits for this file may connect as soon as it appears, so it must come after
    // start(). QSaveFile puts it in place only on commit(), which keeps a half-written file from
    // being seen. It holds the process id and a line feed.
    if (parser.isSet(ready)) {
        QSaveFile file(parser.value(ready));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n') < 0 ||
            !file.commit())
            return fail(QStringLiteral("cannot write %1").arg(parser.value(ready)));
    }
    return app.exec();
}
