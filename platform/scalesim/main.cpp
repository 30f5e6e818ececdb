#include "ControlLine.h"
#include "ScaleSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace gravlink::scalesim;

namespace {

// Reads control lines from standard input as they come; EOF ends the
// program, as does "quit".
class ControlInput : public QObject
{
public:
    ControlInput(ScaleSimulator &sim, bool verbose) : m_sim(sim), m_verbose(verbose)
    {
        m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ControlInput::readInput);
    }

private:
    void readInput()
    {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            return;
        if (n <= 0) {
            m_notifier->setEnabled(false);
            if (!m_buffer.isEmpty())
                handle(QString::fromUtf8(std::exchange(m_buffer, {})));
            QCoreApplication::quit();
            return;
        }
        m_buffer.append(buf, n);
        qsizetype nl;
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_buffer.first(nl));
            m_buffer.remove(0, nl + 1);
            handle(line);
        }
        // A line without end would grow without bound; it is no control line.
        if (m_buffer.size() > MaxLineBytes)
            m_buffer.clear();
    }
    static constexpr qsizetype MaxLineBytes = 65536;
    void handle(const QString &line)
    {
        ControlCommand c;
        QString error;
        if (parseControlLine(line, c, error))
            m_sim.apply(c);
        else if (m_verbose)
            std::fprintf(stderr, "scalesim: %s\n", error.toLocal8Bit().constData());
    }

    ScaleSimulator &m_sim;
    bool m_verbose;
    QSocketNotifier *m_notifier;
    QByteArray m_buffer;
};

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "scalesim: %s\n", text.toLocal8Bit().constData());
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("scalesim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Scale simulator: serves the link services \"BSP\" (topic \"HUScale\") and\n"
        "\"winwedge\" (topic \"com1\") in the user's link folder, and reads control\n"
        "lines on standard input: weight N, unit T, id T, counter N, error N,\n"
        "errortext T, wedge F1;F2;...;F8, weigh, refuse, crlf on|off, end, quit.\n"
        "It ends on \"quit\" and at the end of standard input."));
    parser.addHelpOption();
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
    parser.process(app);

    SimulatorOptions options;
    if (parser.isSet(weight) && !formatWeight(parser.value(weight), options.weight))
        fail(QStringLiteral("--weight: not a number with up to three decimals"));
    if (parser.isSet(unit))
        options.unit = parser.value(unit);
    if (parser.isSet(id))
        options.id = parser.value(id);
    bool ok = true;
    if (parser.isSet(counter))
        options.counter = parser.value(counter).toLongLong(&ok);
    if (!ok)
        fail(QStringLiteral("--counter: not a whole number"));
    if (parser.isSet(settle))
        options.settleMs = parser.value(settle).toInt(&ok);
    if (!ok || options.settleMs < 0)
        fail(QStringLiteral("--settle-ms: not a number of milliseconds"));
    options.crlf = parser.isSet(crlf);
    options.verbose = parser.isSet(verbose);

    ScaleSimulator sim(options);
    QString error;
    if (!sim.start(&error))
        fail(error);
    QObject::connect(&sim, &ScaleSimulator::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    ControlInput input(sim, options.verbose);

    if (parser.isSet(ready)) {
        QSaveFile file(parser.value(ready));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n') < 0 ||
            !file.commit())
            fail(QStringLiteral("cannot write %1").arg(parser.value(ready)));
    }
    return app.exec();
}
