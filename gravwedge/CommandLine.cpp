/*
 * Turns the command line into one run of the program: reading the journal, listing ports, probing
 * a port, checking the settings, or serving scales until a signal ends it. The modes are tried in
 * that order and the first that applies returns its exit status. Checking and serving share one
 * path: the scales come either from the options or from the configuration file, end up in a
 * LoadedConfig, and have --http laid over them. Results go to standard output, while errors, notes
 * and the messages of a serving run go to standard error.
 */
#include "CommandLine.h"

#include "ConfigFile.h"
#include "ConfigKeys.h"
#include "DeviceAccess.h"
#include "PortListing.h"
#include "Probe.h"
#include "ProtocolPreset.h"
#include "TerminationSignals.h"
#include "WedgeServer.h"
#include "WeighingJournal.h"
#include "WeighingJournalCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace gravlink::gravwedge {

namespace {

// Adds the program's name and the line end itself, so callers pass bare text.
void err(const QString &line)
{
    std::fprintf(stderr, "gravwedge: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Writes the text as it is, so callers supply their own line ends. The flush makes progress lines,
// such as those of a probe, appear at once even when standard output is a pipe.
void out(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

QString protocolHelp()
{
    QString text = QStringLiteral("Protocols:\n");
    // The negative width pads on the right: each name fills at least 13 columns, so the
    // descriptions line up. The hid line below is added by hand with the same width.
    for (const ProtocolPreset &p : protocolPresets())
        text += QStringLiteral("  %1  %2\n").arg(p.name, -13).arg(p.description);
    text += QStringLiteral("  %1  USB HID point-of-sale scale through hidraw (found by its report "
                           "descriptor)\n")
                .arg(QStringLiteral("hid"), -13);
    return text;
}

QString describeHttp(const HttpSettings &http)
{
    if (!http.enabled)
        return QStringLiteral("ok: http off\n");
    // An IPv6 address has colons of its own, so it is put in brackets to set the port apart: ::1
    // with port 8080 shows as [::1]:8080.
    const QString address = http.address.protocol() == QAbstractSocket::IPv6Protocol
                                ? u'[' + http.address.toString() + u']'
                                : http.address.toString();
    QString line = QStringLiteral("ok: http on %1:%2").arg(address).arg(http.port);
    if (!http.allowOrigins.isEmpty())
        line += QStringLiteral(", for %1").arg(http.allowOrigins.join(QStringLiteral(", ")));
    if (!http.allowCommands)
        line += QStringLiteral(", without commands");
    return line + u'\n';
}

QString describeJournal(const JournalSettings &journal)
{
    if (!journal.enabled)
        return QStringLiteral("ok: journal off\n");
    return QStringLiteral("ok: journal %1, rows kept %2 days\n")
        .arg(weighingJournalPath(journal))
        .arg(journal.keepDays);
}

// Prints what --check says of the scales read, from the file or the command line.
int check(const LoadedConfig &loaded)
{
    // All values go into the text with a single arg call, so a percent sign with a digit inside a
    // name or topic is not taken for a placeholder.
    for (const ScaleConfig &c : loaded.scales) {
        out(QStringLiteral("ok: [%1] %2 on %3, served as %4|%5\n")
                .arg(c.name,
                     c.way == ScaleConfig::Way::Hid ? QStringLiteral("hid")
                                                    : protocolName(c.protocol),
                     c.describeWay(), c.service, c.topic));
        // Without a device path there is no node whose presence or access could be tested.
        if (c.device.isEmpty())
            continue;
        // An absent device is only a note and leaves the exit status alone, since a scale may be
        // plugged in later.
        if (!QFileInfo::exists(c.device)) {
            out(QStringLiteral("    note: %1 is not there now; it is opened once it is plugged "
                               "in\n")
                    .arg(c.device));
            continue;
        }
        // A warning, no failure: the group may be granted before the scale is served.
        const QString problem = deviceAccessProblem(c.device);
        if (!problem.isEmpty())
            out(QStringLiteral("    warning: %1 %2\n").arg(c.device, problem));
    }
    if (!loaded.scales.isEmpty()) { // without a scale nothing is served, nor kept
        out(describeHttp(loaded.station.http));
        out(describeJournal(loaded.station.journal));
    }
    for (const QString &n : loaded.notes)
        out(QStringLiteral("note: %1\n").arg(n));
    for (const QString &e : loaded.errors)
        err(e);
    // Zero needs both no error and at least one scale. Notes and warnings do not count, but a
    // configuration that yields no scale fails even when nothing else is wrong with it.
    return loaded.errors.isEmpty() && !loaded.scales.isEmpty() ? 0 : 1;
}

int probe(const QString &device, const QString &configPath)
{
    out(QStringLiteral("Probing %1 ...\n").arg(device));
    // probePort reports its progress through the callback, which indents each line under the
    // heading. The result then tells two failures apart: the port did not open, or it opened and
    // no protocol answered.
    const ProbeResult r = probePort(
        device, 1500, [](const QString &line) { out(QStringLiteral("  %1\n").arg(line)); });
    if (!r.opened) {
        out(QStringLiteral("The port did not open (the reason is above), so no protocol was "
                           "tried; --list-ports lists the serial ports.\n"));
        return 1;
    }
    if (!r.found) {
        out(QStringLiteral("No protocol answered. Check the cable (a null-modem cable for "
                           "RS-232 between two computers' style ports), the scale's interface "
                           "menu, and try protocol generic (see docs/scales.md).\n"));
        return 1;
    }
    // The path is only shown here; nothing is written to the file. The table comes from
    // configSection under the name scale1, and the user copies it over.
    out(QStringLiteral("\nA table for %1:\n\n%2")
            .arg(configPath, configSection(QStringLiteral("scale1"), *r.found)));
    // These lines begin with # so that they stay comments when they are pasted into the file along
    // with the table.
    if (r.unitMissing)
        out(QStringLiteral("# The scale sends no unit: name it, or Unit and field(5) stay "
                           "empty.\n# unit = 'kg'\n"));
    return 0;
}

// `--journal`: the rows of the journal the file's [journal] table names
// (the default file without one). Nothing else is read or served.
int readJournal(const QCommandLineParser &parser, const QString &configPath)
{
    // The whole file is loaded, but only errors whose text carries the [journal] mark are shown: a
    // mistake in a scale's table does not matter for reading the journal. The test depends on the
    // wording of the loader's messages, so the two must change together.
    const LoadedConfig loaded = loadConfigFile(configPath);
    for (const QString &e : loaded.errors) {
        if (e.contains(QLatin1String(": [journal] ")))
            err(e);
    }
    return printWeighingJournal(parser, loaded.station.journal);
}

} // namespace

// Returns the exit status listed in the help text below. A mode that only reports returns before
// any server exists; only serving enters the event loop.
int runCommandLine(int argc, char *argv[])
{
    // The application object comes first because the parser reads its arguments and the server
    // needs it for the event loop. Being declared first, it is also destroyed after the server.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("gravwedge"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRAVWEDGE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Scale program for real scales: reads serial, network and USB HID scales "
                       "and serves their values over the link protocol, by default as service "
                       "\"winwedge\", topic \"com1\", items field(1)..field(8), Weight, Unit, "
                       "Stable, Status, RecordNumber, ErrorNumber, ErrorText.\n"
                       "Without --device or --host it serves the scales of the configuration "
                       "file (%1, TOML: one [scale.NAME] table per scale, [http], [journal]; "
                       "text in quotes, bytes with <ESC>-style names or \\xHH).\n\n%2\n%3\n"
                       "Exit status:\n"
                       "  0  ended by SIGTERM, SIGINT or SIGHUP; --list-ports; a --check that\n"
                       "     found nothing wrong; a --probe that found a protocol; --journal\n"
                       "     printed the rows (also none)\n"
                       "  1  --check found something wrong (a missing file too); --probe found\n"
                       "     no protocol or could not open the port; --journal could not read\n"
                       "     the journal\n"
                       "  2  wrong command line, no configuration file, no scale to serve, or\n"
                       "     the scales could not be served\n")
            .arg(defaultConfigPath(), protocolHelp(), keysHelp()));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Configuration file (default %1).").arg(defaultConfigPath()),
        QStringLiteral("path"));
    const QCommandLineOption checkOpt(
        QStringLiteral("check"),
        QStringLiteral("Read the configuration, say what is wrong, exit non-zero if anything is."));
    const QCommandLineOption listOpt(
        QStringLiteral("list-ports"),
        QStringLiteral("List serial ports with their /dev/serial/by-id names, and HID scales."));
    const QCommandLineOption probeOpt(
        QStringLiteral("probe"),
        QStringLiteral("Try each protocol's port settings and request on a serial port, say "
                       "which answers, and print a [scale.NAME] table for it."),
        QStringLiteral("port"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Serve one scale on this serial port or "
                                                   "hidraw node, without a configuration file."),
                                    QStringLiteral("path"));
    const QCommandLineOption protocol(QStringLiteral("protocol"),
                                      QStringLiteral("The protocol of --device or --host."),
                                      QStringLiteral("name"));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Serve one network scale at this host."),
                                  QStringLiteral("host"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The TCP port of --host."),
                                  QStringLiteral("port"));
    const QCommandLineOption set(
        QStringLiteral("set"),
        QStringLiteral("With --device or --host: any key of a [scale.NAME] table, the value as "
                       "in the file but text without quotes, such as baud=4800 or topic=com2 "
                       "(repeatable)."),
        QStringLiteral("key=value"));
    const QCommandLineOption http(
        QStringLiteral("http"),
        QStringLiteral("Where the HTTP and WebSocket face listens, over [http] listen of the "
                       "file: ADDRESS:PORT (port 0: any free one) or off."),
        QStringLiteral("address:port|off"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Trace every link message on standard error."));
    parser.addOptions(
        {config, checkOpt, listOpt, probeOpt, device, protocol, host, port, set, http, verbose});
    // The journal's options must be known to the parser before process runs, because process ends
    // the program on an option it does not know. It also answers --help and --version itself and
    // does not return then.
    addWeighingJournalOptions(parser);
    parser.process(app);

    if (!parser.positionalArguments().isEmpty()) {
        err(QStringLiteral("unexpected argument \"%1\" (see --help)")
                .arg(parser.positionalArguments().first()));
        return 2;
    }
    // The path serves three ways: as the file to load, as the place of the journal's settings, and
    // as the name shown above a probe's table.
    const QString configPath = parser.isSet(config) ? parser.value(config) : defaultConfigPath();
    const QStringList readingOptions{QStringLiteral("since"),  QStringLiteral("until"),
                                     QStringLiteral("scale"),  QStringLiteral("blank-only"),
                                     QStringLiteral("number"), QStringLiteral("csv"),
                                     QStringLiteral("json")};
    // The journal comes before the other modes so that a mixed command line is refused rather than
    // half obeyed. --config is left out of the list below because it chooses the file with the
    // journal's settings.
    if (wantsWeighingJournal(parser)) {
        for (const QCommandLineOption &other :
             {checkOpt, listOpt, probeOpt, device, protocol, host, port, set, http, verbose}) {
            if (parser.isSet(other)) {
                err(QStringLiteral("--journal reads the journal and takes only --config and its "
                                   "reading options, not --%1")
                        .arg(other.names().constFirst()));
                return 2;
            }
        }
        return readJournal(parser, configPath);
    }
    // Reading options without --journal are an error; otherwise they would have no effect and the
    // program would go on to serve.
    for (const QString &name : readingOptions) {
        if (parser.isSet(name)) {
            err(QStringLiteral("--%1 goes with --journal").arg(name));
            return 2;
        }
    }
    if (parser.isSet(listOpt)) {
        out(listPorts());
        return 0;
    }
    if (parser.isSet(probeOpt))
        return probe(parser.value(probeOpt), configPath);
    const bool checking = parser.isSet(checkOpt);
    // The command line's --http is over the file's: checked before anything is read.
    HttpSettings httpOverride;
    if (parser.isSet(http)) {
        QString why;
        if (!parseHttpListen(parser.value(http), &httpOverride, &why)) {
            err(QStringLiteral("--http: %1").arg(why));
            return 2;
        }
    }
    // Works on its own copy and replaces only the switch, address and port. The allowed origins
    // and the permission for commands stay as the file set them.
    const auto withHttp = [&](LoadedConfig loaded) {
        if (parser.isSet(http)) {
            loaded.station.http.enabled = httpOverride.enabled;
            loaded.station.http.address = httpOverride.address;
            loaded.station.http.port = httpOverride.port;
        }
        return loaded;
    };

    QList<ScaleConfig> scales;
    StationSettings station;
    // A HID scale needs no path: like device = auto in the file, it is the first one found.
    const bool hidWithoutDevice = parser.isSet(protocol) && !parser.isSet(device) &&
                                  !parser.isSet(host) && parser.value(protocol).trimmed() == u"hid";
    // One scale from the options instead of the file. Giving --protocol hid alone is enough, while
    // any other protocol needs --device or --host as well.
    const bool single = parser.isSet(device) || parser.isSet(host) || hidWithoutDevice;
    if (single) {
        if (parser.isSet(config)) {
            err(QStringLiteral("--config and --device/--host exclude each other"));
            return 2;
        }
        if (!parser.isSet(protocol)) {
            err(QStringLiteral("--protocol is missing (see --help for the names)"));
            return 2;
        }
        QMap<QString, QString> keys;
        for (const QString &kv : parser.values(set)) {
            const qsizetype eq = kv.indexOf(u'=');
            // Refuses both a missing equals sign (-1) and an empty key (0). Only the first sign
            // splits, so topic=a=b gives the key topic and the value a=b.
            if (eq <= 0) {
                err(QStringLiteral("--set %1: give key=value").arg(kv));
                return 2;
            }
            keys.insert(kv.left(eq).trimmed(), kv.mid(eq + 1));
        }
        // Inserted after the --set pairs, so the options of their own win: with --protocol given,
        // a protocol set through --set is replaced. Among repeated --set pairs for one key the
        // last one counts.
        keys.insert(QStringLiteral("protocol"), parser.value(protocol));
        if (parser.isSet(device))
            keys.insert(QStringLiteral("device"), parser.value(device));
        if (parser.isSet(host))
            keys.insert(QStringLiteral("host"), parser.value(host));
        if (parser.isSet(port))
            keys.insert(QStringLiteral("port"), parser.value(port));
        QString why;
        const std::optional<ScaleConfig> c = scaleFromKeys(QStringLiteral("scale"), keys, &why);
        LoadedConfig loaded;
        if (c) {
            loaded.scales << *c;
            if (const QString note = winwedgeFieldsNote(*c); !note.isEmpty())
                loaded.notes << note;
        } else {
            // The reason is kept as a load error so that --check can report it just as it reports
            // errors from a file.
            loaded.errors << why;
        }
        loaded = withHttp(loaded);
        // This comes before the test for a missing scale: a faulty scale ends with status 1 under
        // --check, but with 2 when it was meant to be served.
        if (checking) // the scale of the command line, not the file it does without
            return check(loaded);
        if (!c) {
            err(why);
            return 2;
        }
        for (const QString &n : loaded.notes)
            err(QStringLiteral("note: %1").arg(n));
        scales << *c;
        station = loaded.station;
    } else {
        // Without a single scale these options would have nothing to act on. --http is not among
        // them, since it also applies to the file's scales.
        if (parser.isSet(protocol) || parser.isSet(port) || parser.isSet(set)) {
            err(QStringLiteral("--protocol, --port and --set need --device or --host"));
            return 2;
        }
        const LoadedConfig loaded = withHttp(loadConfigFile(configPath));
        // Checking comes before the test for a missing file, so that case too is reported by check
        // and ends with 1, not 2.
        if (checking)
            return check(loaded);
        if (loaded.missing) {
            err(QStringLiteral("no configuration: %1 is not there. Give --device PATH --protocol "
                               "NAME for one scale, or write the file (see docs/scales.md; "
                               "--probe PORT prints a [scale.NAME] table).")
                    .arg(configPath));
            return 2;
        }
        // Errors in the file do not stop the program by themselves: the scales that could be read
        // are still served, and only an empty list ends the run.
        for (const QString &e : loaded.errors)
            err(e);
        for (const QString &n : loaded.notes)
            err(QStringLiteral("note: %1").arg(n));
        scales = loaded.scales;
        station = loaded.station;
        if (scales.isEmpty()) {
            err(QStringLiteral("no scale to serve in %1").arg(configPath));
            return 2;
        }
    }

    ChannelEnvironment env;
    env.message = [](const QString &line) { err(line); };
    if (parser.isSet(verbose))
        env.trace = [](const QString &line) { err(line); };
    WedgeServer server(scales, env);
    // The HTTP settings and the journal are handed over before start, and the journal's path is
    // announced only when keepJournal returns true.
    server.setHttp(station.http);
    if (server.keepJournal(station.journal))
        err(QStringLiteral("journal: the weighings are kept in %1")
                .arg(weighingJournalPath(station.journal)));
    QStringList errors;
    const bool started = server.start(&errors);
    // Errors are printed whether or not the start succeeded, as a server that did start may still
    // report some. Only a false result ends the program.
    for (const QString &e : errors)
        err(e);
    if (!started)
        return 2;
    for (const ScaleConfig &c : scales) {
        // A scale is announced only if the server has a channel under its service and topic, so
        // the list shows what is really served.
        if (server.channel(c.service, c.topic))
            err(QStringLiteral("%1: serving %2 as %3|%4")
                    .arg(c.name, c.describeWay(), c.service, c.topic));
    }
    // Termination signals end the event loop instead of killing the process, so exec returns and
    // the server is destroyed in the normal way.
    quitOnTerminationSignals(&app);
    return app.exec();
}

} // namespace gravlink::gravwedge
