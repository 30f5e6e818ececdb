/*
 * Turns the command line into SerialSimOptions and a player, then runs one SerialSimulator on the
 * Qt event loop. Options are checked before the simulator is made, so a bad one ends the program
 * before any pty is opened. From then on, standard input feeds control lines to the simulator,
 * standard output carries only pty paths, and problems go to standard error.
 */
#include "ControlInput.h"
#include "ControlLine.h"
#include "ProtocolId.h"
#include "SerialSimulator.h"
#include "TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace gravlink;
using namespace gravlink::serialsim;

namespace {

// For start-up errors only: std::exit does not destroy main's locals, so the simulator's
// destructor does not run on this path. Being noreturn, it lets the code after each check rely on
// what was checked.
[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "serialsim: %s\n", text.toLocal8Bit().constData());
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("serialsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRAVLINK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated serial scale on a pseudo-terminal. Prints the pty's path (/dev/pts/N) as\n"
        "the first line of standard output, and the new path after each \"plug\"; point\n"
        "gravwedge at it, or at the --link path, as at a real serial port.\n"
        "\n"
        "Protocols: mt-sics (S, SI, SIR, T, Z, @), sbi (ESC P, ESC T, ESC U, ESC V, ESC f3_,\n"
        "ESC f4_), 8217 (W, Z), ascii-stream (streams unasked).\n"
        "\n"
        "Control lines on standard input:\n"
        "  weight N      the gross weight, 1,234 or 1.234 (clears overload and underload)\n"
        "  unit T        the unit (kg)\n"
        "  motion        the weight moves (dynamic) until \"settle\"\n"
        "  settle        the weight is stable again\n"
        "  overload      above capacity until the next \"weight\"\n"
        "  underload     below zero until the next \"weight\"\n"
        "  refuse        the next command is not carried out\n"
        "  silent        no answers and no stream until \"talk\"\n"
        "  talk          answers again\n"
        "  garbage       sends one record of binary noise\n"
        "  unplug        closes the pty (and removes the link)\n"
        "  plug          opens a new pty (and points the link at it)\n"
        "  quit          ends the program, as does the end of standard input"));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption protocol(QStringLiteral("protocol"),
                                QStringLiteral("mt-sics, sbi, 8217 or ascii-stream."),
                                QStringLiteral("name"));
    QCommandLineOption link(QStringLiteral("link"),
                            QStringLiteral("Keep a symbolic link at this path to the current "
                                           "pty."),
                            QStringLiteral("path"));
    QCommandLineOption rate(QStringLiteral("rate"),
                            QStringLiteral("Records per second while streaming, 1 to 100 "
                                           "(10)."),
                            QStringLiteral("n"));
    QCommandLineOption weight(QStringLiteral("weight"),
                              QStringLiteral("The gross weight to start with (1,250)."),
                              QStringLiteral("number"));
    QCommandLineOption unit(QStringLiteral("unit"), QStringLiteral("The unit (kg)."),
                            QStringLiteral("text"));
    parser.addOptions({protocol, link, rate, weight, unit});
    // Handles --help, --version and unknown options itself and ends the program for them.
    parser.process(app);

    if (!parser.isSet(protocol))
        fail(QStringLiteral("--protocol is missing (mt-sics, sbi, 8217 or ascii-stream)"));
    const auto id = gravwedge::protocolFromName(parser.value(protocol));
    // An unknown name and a known protocol without a player both end in a null player and so in
    // the same message. Past this check, id holds a value and the simulator gets the non-null
    // player it requires.
    std::unique_ptr<ScalePlayer> player = id ? ScalePlayer::make(*id) : nullptr;
    if (!player)
        fail(QStringLiteral("--protocol %1: not one of mt-sics, sbi, 8217, ascii-stream")
                 .arg(parser.value(protocol)));

    SerialSimOptions options;
    options.protocol = *id;
    options.linkPath = parser.value(link);
    // Without the option, the default from SerialSimOptions stands. Texts such as "0", "101" and
    // "2.5" are refused here rather than bounded later.
    if (parser.isSet(rate)) {
        bool ok = false;
        options.rate = parser.value(rate).toInt(&ok);
        if (!ok || options.rate < 1 || options.rate > 100)
            fail(QStringLiteral("--rate: a whole number from 1 to 100"));
    }
    if (parser.isSet(weight)) {
        QString shown;
        if (!scalesim::formatWeight(parser.value(weight), shown))
            fail(QStringLiteral("--weight: not a number with up to three decimals"));
        // The state counts in thousandths: the shown form "1,250" becomes 1250.
        options.state.grossMilli = shown.remove(u',').toLongLong();
    }
    if (parser.isSet(unit)) {
        // An empty unit is refused here just as the "unit" control line refuses it.
        if (parser.value(unit).trimmed().isEmpty())
            fail(QStringLiteral("--unit: the unit is missing"));
        options.state.unit = parser.value(unit).trimmed();
    }

    SerialSimulator sim(options, std::move(player));
    // Connected before start, which emits plugged for the first pty while it runs; connected
    // later, the first path would never be printed.
    QObject::connect(&sim, &SerialSimulator::plugged, [](const QString &path) {
        std::fprintf(stdout, "%s\n", path.toLocal8Bit().constData());
        // Output to a pipe is buffered in blocks, so without the flush a program waiting for the
        // path would not get it.
        std::fflush(stdout);
    });
    // Queued, because the signal is emitted from inside control, which then finishes first, and
    // because a quit called before exec would have no effect.
    QObject::connect(&sim, &SerialSimulator::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Ended from its terminal (Ctrl-C, the window closed) or by kill, it still removes its link:
    // left behind, it would point at a pty number that the next terminal gets. Set up before
    // the pty's path is printed, since whoever reads it may end the program at once.
    gravwedge::quitOnTerminationSignals(&app);
    QString error;
    // A missing pty or an occupied link path is fatal here, whereas the same failure on a later
    // "plug" is only reported.
    if (!sim.start(&error))
        fail(error);
    // No control line is longer than this.
    scalesim::ControlInput input(
        [&sim](const QString &line) {
            // A bad line is reported and the program goes on. The callback holds a reference to
            // sim, so input is declared after it and is destroyed before it.
            QString problem;
            if (!sim.control(line, &problem))
                std::fprintf(stderr, "serialsim: %s\n", problem.toLocal8Bit().constData());
        },
        4096);
    // On return the locals are destroyed, and the simulator's destructor closes the pty and
    // removes the link.
    return app.exec();
}
