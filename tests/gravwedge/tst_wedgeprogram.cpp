// The program as a station runs it: gravwedge in a process of its own on a
// simulated serial scale, read by gravlink's own link field with the
// settings of gravconf's "Winwedge" suggestion; and its command line.
#include "LinkField.h"
#include "Presets.h"
#include "Probe.h"
#include "WedgeTestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

using gravlink::links::LinkField;

namespace {

// Finds the preset by its button text, so the tests link with the topic, items and mode a station
// gets from that suggestion. If none matches, qFatal ends the whole test program, so callers need
// no check of their own.
const gravlink::setup::Preset &winwedgePreset()
{
    for (const gravlink::setup::Preset &p : gravlink::setup::presets()) {
        // qstrcmp compares the characters; a plain == would compare two addresses.
        if (qstrcmp(p.button, "Winwedge") == 0)
            return p;
    }
    qFatal("no Winwedge preset");
}

// What one finished gravwedge left behind. A status of -1 lies outside the 0 to 255 a Unix exit
// code can have, so a run that hung, crashed or did not start cannot pass for an expected 0, 1 or
// 2.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// `asUser`: run through runuser as that user (the test runs as root).
Run runWedge(const QStringList &args, const QString &asUser = QString())
{
    // No environment is set here, so the child inherits this process's own; a test that changes
    // XDG_CONFIG_HOME must do so before it calls runWedge.
    QProcess p;
    if (asUser.isEmpty())
        p.start(QStringLiteral(GRAVWEDGE_PATH), args);
    else
        p.start(QStringLiteral("runuser"),
                QStringList{"-u", asUser, "--", QStringLiteral(GRAVWEDGE_PATH)} + args);
    Run r;
    // False after 20 seconds, and also when the program could not be started. The second wait
    // collects the killed child before the QProcess is destroyed; the Run goes back with -1 and
    // empty texts.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() has a meaning only after a normal exit, so a crash becomes -1. Both texts are
    // still read then, and the failing test can print them.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and a slot with a _data partner once for
// each row of its table. The link tests keep a QProcess running while fields read from it, the
// probe table calls probePort in this process, and the rest go through runWedge, which waits for
// the exit. XDG_CONFIG_HOME, once set by a slot, stays set for the slots after it.
class TestWedgeProgram : public QObject
{
    Q_OBJECT

private slots:
    void winwedgePresetReadsTheScale();
    void postRegistrationWaitsForTheWeighing_data();
    void postRegistrationWaitsForTheWeighing();
    void probeFindsTheProtocol_data();
    void probeFindsTheProtocol();
    void probeSectionFitsTheStation();
    void oldConfigurationRefused();
    void checkSaysOkForAPortThisUserMayNotOpen();
    void commandLine_data();
    void commandLine();
};

void TestWedgeProgram::winwedgePresetReadsTheScale()
{
    wedgetest::RuntimeDir runtime;
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath("usb-Balance_0815-if00"));
    QVERIFY(scale.plug());
    // The answer is in place before gravwedge starts, so that its first poll already finds a scale
    // that talks.
    scale.setReply("SI\r\n", "S S     12.345 kg\r\n");

    // Declared after the directories and the scale, hence destroyed before them: when a QVERIFY
    // returns early, the child is killed while its line and its runtime directory still exist.
    QProcess wedge;
    wedge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The 800 ms age limit is kept far below the 5000 ms allowed further down for the weight to
    // empty; a limit near that wait would make the test fail by chance.
    wedge.start(QStringLiteral(GRAVWEDGE_PATH),
                {"--device", scale.link(), "--protocol", "mt-sics", "--set", "max-age-ms=800"});
    QVERIFY(wedge.waitForStarted());

    const auto &preset = winwedgePreset().fields;
    // The preset holds the mode as text and setMode takes a number; toInt would give 0 for text
    // that is no number.
    const int mode = preset.LinkMode.toInt();
    LinkField weight;
    LinkField unit;
    LinkField error;
    weight.setTopic(preset.LinkTopic);
    weight.setItem(preset.LinkVal);
    unit.setTopic(preset.LinkTopic);
    unit.setItem(preset.LinkUnit);
    error.setTopic(preset.LinkTopic);
    error.setItem("ErrorText");
    // waitForStarted only says that the process runs, not that it listens yet, so the first link
    // is tried again for up to 10 seconds. Once it stands the server is up, and the unit and error
    // fields get a single try.
    QVERIFY(QTest::qWaitFor([&] { return weight.setMode(mode); }, 10000));
    QVERIFY(unit.setMode(mode));
    QVERIFY(error.setMode(mode));
    // A link can stand before the first weight has come in, so the text is waited for. The unit is
    // then compared without a wait: it must have reached its field no later than the weight.
    QVERIFY(QTest::qWaitFor([&] { return weight.text() == u"12.345"; }));
    QCOMPARE(unit.text(), QStringLiteral("kg"));

    // The scale goes silent: the field the server reads empties, and the
    // error field says why.
    scale.clearReplies();
    QVERIFY(QTest::qWaitFor([&] { return weight.text().isEmpty(); }, 5000));
    // Only the start of the message is compared, which leaves its remaining wording free to
    // change.
    QVERIFY(QTest::qWaitFor([&] { return error.text().startsWith(u"no answer from"); }, 5000));

    wedge.terminate(); // a normal end: the socket file goes with it
    QVERIFY(wedge.waitForFinished(10000));
    QCOMPARE(wedge.exitCode(), 0);
    QVERIFY(!QFile::exists(runtime.socketOf("winwedge")));
}

void TestWedgeProgram::postRegistrationWaitsForTheWeighing_data()
{
    // Whether the running number's field is already linked before the
    // command (every later setup) or is linked hot only after it (the first
    // setup, whose hot advise of the number must not let the number out).
    QTest::addColumn<bool>("linkedBefore");
    QTest::newRow("linked before the command") << true;
    QTest::newRow("first linked hot after the command") << false;
}

void TestWedgeProgram::postRegistrationWaitsForTheWeighing()
{
    // As gravlink's link setup does it: the command first, the notify advise
    // of the running number after the command's answer. The number of the
    // weighing that answers the command must reach that advise, and at once:
    // the delay for stations that never advise it again is longer than the
    // wait below.
    QFETCH(bool, linkedBefore);
    wedgetest::RuntimeDir runtime;
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath("usb-Balance_0815-if00"));
    QVERIFY(scale.plug());
    // Both requests bring the same record, so the weight cannot tell the second weighing from the
    // first; only the record number can.
    scale.setReply("SI\r\n", "S S     12.345 kg\r\n");
    scale.setReply("S\r\n", "S S     12.345 kg\r\n");
    QProcess wedge;
    wedge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With a delay of 10000 ms against the 5000 ms wait for the notice, a number let out by the
    // delay alone comes too late and fails the row.
    wedge.start(QStringLiteral(GRAVWEDGE_PATH), {"--device", scale.link(), "--protocol", "mt-sics",
                                                 "--set", "register-delay-ms=10000"});
    QVERIFY(wedge.waitForStarted());

    // A field of its own watches for record 1, so that the command is sent only after the first
    // weighing has been registered and the next number must be 2.
    LinkField first;
    first.setTopic("winwedge|com1");
    first.setItem("RecordNumber");
    QVERIFY(QTest::qWaitFor([&] { return first.setMode(LinkField::Automatic); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return first.text() == u"1"; })); // the first weighing
    LinkField number;
    number.setTopic("winwedge|com1");
    number.setItem("RecordNumber");
    // In the first row this link is made while the other field still holds its own, so the number
    // stays linked without a gap up to the command.
    if (linkedBefore)
        QVERIFY(number.setMode(LinkField::Automatic));
    // From here the running number is linked by the second field alone in the first row and by no
    // field in the second, which is the difference the two rows are about.
    QVERIFY(first.setMode(LinkField::None));

    // This field gets a topic but no item: it shows nothing and only carries the command over its
    // link.
    LinkField command;
    command.setTopic("winwedge|com1");
    QVERIFY(command.setMode(LinkField::Manual));
    QVERIFY(command.execute("weigh")); // the same weight, registered anew
    // Unlinking and linking hot again repeats the steps of a link setup. In the second row the
    // field was not linked yet, so the Automatic that follows is its first link.
    QVERIFY(number.setMode(LinkField::None));
    QVERIFY(number.setMode(LinkField::Automatic));
    QCOMPARE(number.text(), QStringLiteral("1")); // held until the notify advise
    QVERIFY(number.setMode(LinkField::Notify));
    int notices = 0;
    connect(&number, &LinkField::notified, this, [&] { ++notices; });
    QVERIFY(QTest::qWaitFor([&] { return notices > 0; }, 5000));
    // The notices are only counted, they are not read for a value; the number itself is fetched by
    // linking hot once more. One command has to move it by exactly one, from 1 to 2.
    QVERIFY(number.setMode(LinkField::Automatic));
    QCOMPARE(number.text(), QStringLiteral("2"));

    wedge.terminate();
    QVERIFY(wedge.waitForFinished(10000));
}

void TestWedgeProgram::probeFindsTheProtocol_data()
{
    // Each row gives the single request the simulated scale answers. The expected report text is
    // about a try that failed, so a row checks both that other settings were tried and reported
    // and that the right protocol was still found.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("found"); // protocol, or empty
    QTest::addColumn<QString>("report");

    QTest::newRow("sbi balance taken for another")
        << QByteArray("\x1bP") << QByteArray("+   123.56 g  \r\n") << "sbi"
        << "mt-sics at 9600 8N1 software flow control: no answer";
    // The literal is split after \x02 because a hex escape takes every hex digit that follows it:
    // written in one piece, the 01 of the weight would become part of the escape.
    QTest::newRow("8217 scale taken for another") << QByteArray("W")
                                                  << QByteArray("\x02"
                                                                "01.234\r")
                                                  << "8217"
                                                  << "sbi at 1200 7O1: no answer";
    // The answer comes to the right request but holds no readable record. It has to be counted as
    // unreadable and must not make mt-sics the protocol found.
    QTest::newRow("noise taken for a scale")
        << QByteArray("SI\r\n") << QByteArray("\xff\xfe\x85\r\n") << ""
        << "mt-sics at 9600 8N1 software flow control: 1 unreadable record(s)";
}

void TestWedgeProgram::probeFindsTheProtocol()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, found);
    QFETCH(QString, report);

    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath("usb-Unknown-if00"));
    QVERIFY(scale.plug());
    scale.setReply(request, reply);
    const gravlink::gravwedge::ProbeResult r = gravlink::gravwedge::probePort(scale.link(), 400);
    // The report is checked before the result because every row expects one, found or not; on
    // failure the whole report is printed.
    QVERIFY2(r.report.contains(report), qPrintable(r.report));
    // A row without a protocol ends here, since the checks below dereference r.found, which is
    // empty in that case.
    if (found.isEmpty()) {
        QVERIFY2(!r.found, qPrintable(r.report));
        return;
    }
    QVERIFY2(r.found, qPrintable(r.report));
    QCOMPARE(gravlink::gravwedge::protocolName(r.found->protocol), found);
    // The device must come back as the link that was passed in, not as the terminal behind it.
    QCOMPARE(r.found->device, scale.link());
}

void TestWedgeProgram::probeSectionFitsTheStation()
{
    // The printed section is pasted into the file --config names, and a scale that sends no
    // unit needs one named there, else the station's unit stays blank.
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath("usb-Retail-if00"));
    QVERIFY(scale.plug());
    scale.setReply(QByteArray("W"), QByteArray("\x02"
                                               "01.234\r"));
    // The file is named but not created: the probe has to succeed without it and still print its
    // path in the heading.
    const QString file = devices.filePath("station.toml");
    const Run r = runWedge({"--config", file, "--probe", scale.link()});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains(QStringLiteral("A table for %1:").arg(file)), qPrintable(r.out));
    // The protocol is expected in quotes because a bare 8217 would be an integer in TOML, not a
    // string.
    QVERIFY2(r.out.contains(QStringLiteral("[scale.scale1]\nprotocol = '8217'\n")),
             qPrintable(r.out));
    // The newlines on both sides make this a whole line of its own. It is commented out, so
    // pasting the section sets no unit until someone removes the sign and picks one.
    QVERIFY2(r.out.contains(QStringLiteral("\n# unit = 'kg'\n")), qPrintable(r.out));
}

// A row is named after the failure it would reveal, so "check of a good file fails" expects status
// 0. The statuses follow a pattern: 2 for a start refused over its command line or lack of
// configuration, 1 for a --check that finds an error or a probe or journal read that finds
// nothing, 0 otherwise.
void TestWedgeProgram::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>(
        "configFile"); // written to $XDG_CONFIG_HOME/gravlink/gravwedge.toml
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text"); // in standard output or standard error

    QTest::newRow("help without the modes")
        << QStringList{"--help"} << QByteArray() << 0 << "--list-ports";
    QTest::newRow("help without the exit statuses")
        << QStringList{"--help"} << QByteArray() << 0 << "  2  wrong command line";
    QTest::newRow("help without the keys of the file")
        << QStringList{"--help"} << QByteArray() << 0
        << "  serve-moving (true/false; default false): ";
    QTest::newRow("version missing")
        << QStringList{"--version"} << QByteArray() << 0 << "gravwedge 0.1.0";
    // A device that is not plugged in is only mentioned: the configuration itself is good, so the
    // status stays 0.
    QTest::newRow("check of a good file fails")
        << QStringList{"--check"}
        << QByteArray("[scale.scale1]\nprotocol = 'mt-sics'\n"
                      "device = '/dev/serial/by-id/nothing'\n")
        << 0 << "is not there now";
    QTest::newRow("check without the web face's address")
        << QStringList{"--check"}
        << QByteArray("[scale.scale1]\nprotocol = 'sbi'\ndevice = '/dev/x'\n[http]\n"
                      "listen = '127.0.0.1:8080'\nallow-origin = ['https://erp.example.com']\n")
        << 0 << "ok: http on 127.0.0.1:8080, for https://erp.example.com\n";
    // The file switches the web face on and the option switches it off; the answer "http off"
    // shows that the command line wins.
    QTest::newRow("--http not over the file")
        << QStringList{"--check", "--http", "off"}
        << QByteArray("[scale.scale1]\nprotocol = 'sbi'\ndevice = '/dev/x'\n[http]\n"
                      "listen = '127.0.0.1:8080'\n")
        << 0 << "ok: http off\n";
    QTest::newRow("--http with port 0 refused")
        << QStringList{"--check", "--http", "[::1]:0", "--protocol", "hid"} << QByteArray() << 0
        << "ok: http on [::1]:0\n";
    QTest::newRow("bad --http taken for the default")
        << QStringList{"--http", "localhost"} << QByteArray() << 2
        << "--http: \"localhost\" is not ADDRESS:PORT";
    QTest::newRow("generic scale off the suggestion's fields without a note")
        << QStringList{"--check"}
        << QByteArray("[scale.g]\nprotocol = 'generic'\ndevice = '/dev/x'\nweight-field = 3\n"
                      "unit-field = 4\n")
        << 0 << "note: ";
    // The 2:1 is line and column: the protocol key stands at the start of the second line, below
    // the table's heading.
    QTest::newRow("check passes an unknown protocol")
        << QStringList{"--check"}
        << QByteArray("[scale.scale1]\nprotocol = 'nope'\ndevice = '/dev/x'\n") << 1
        << "gravwedge.toml:2:1: [scale.scale1] protocol: unknown protocol \"nope\"";
    // The file holds a protocol that would give status 1 if it were read, so status 0 proves that
    // a scale on the command line replaces it. In 9600 7O1 the rate comes from --set and the 7O1
    // is what sbi has without it.
    QTest::newRow("check of one scale reads the file instead")
        << QStringList{"--check", "--device", "/dev/serial/by-id/nothing", "--protocol", "sbi",
                       "--set",   "baud=9600"}
        << QByteArray("[scale.other]\nprotocol = 'nope'\n") << 0
        << "ok: [scale] sbi on /dev/serial/by-id/nothing (9600 7O1)";
    QTest::newRow("check of one bad scale passes")
        << QStringList{"--check", "--device", "/dev/ttyS0", "--protocol",
                       "sbi",     "--set",    "baud=fast"}
        << QByteArray() << 1 << "baud=fast: \"fast\" is no value";
    QTest::newRow("hid without a device refused")
        << QStringList{"--check", "--protocol", "hid"} << QByteArray() << 0
        << "ok: [scale] hid on the first HID scale found";
    QTest::newRow("check of a hid scale passes a baud rate")
        << QStringList{"--check", "--protocol", "hid", "--set", "baud=9600"} << QByteArray() << 1
        << "baud: the line settings belong to a serial scale (device), not to a hid scale";
    // The same kind of mistake as in the hid row above, but without --check, so the status is 2
    // and not 1.
    QTest::newRow("network scale with a baud rate starts")
        << QStringList{"--host",     "10.0.0.9", "--port", "4001",
                       "--protocol", "mt-sics",  "--set",  "baud=4800"}
        << QByteArray() << 2 << "not to a network scale";
    QTest::newRow("no configuration starts anyway")
        << QStringList{} << QByteArray() << 2 << "--device PATH --protocol NAME";
    QTest::newRow("device without protocol starts")
        << QStringList{"--device", "/dev/ttyUSB0"} << QByteArray() << 2 << "--protocol is missing";
    QTest::newRow("host without port starts")
        << QStringList{"--host", "10.0.0.9", "--protocol", "mt-sics"} << QByteArray() << 2
        << "without port";
    QTest::newRow("list of ports fails")
        << QStringList{"--list-ports"} << QByteArray() << 0 << "HID scales:";
    // The last row of the table runs this same command and looks for another sentence: one failed
    // probe has to print both.
    QTest::newRow("probe of a missing port succeeds")
        << QStringList{"--probe", "/dev/serial/by-id/nothing-here"} << QByteArray() << 1
        << "is not there";
    QTest::newRow("help without the journal")
        << QStringList{"--help"} << QByteArray() << 0 << "Print the registered weighings";
    QTest::newRow("check without the journal's file and days")
        << QStringList{"--check"}
        << QByteArray("[scale.scale1]\nprotocol = 'sbi'\ndevice = '/dev/x'\n[journal]\n"
                      "path = '/srv/station/weighings.sqlite'\nkeep-days = 30\n")
        << 0 << "ok: journal /srv/station/weighings.sqlite, rows kept 30 days\n";
    // The text stops before the path, since without a file the journal's place depends on the
    // environment; the next row names a path and can compare it whole.
    QTest::newRow("journal read without one there")
        << QStringList{"--journal"} << QByteArray() << 1 << "there is no journal at ";
    QTest::newRow("journal read from elsewhere than the file names")
        << QStringList{"--journal", "--csv"}
        << QByteArray("[journal]\npath = '/nonexistent/weighings.sqlite'\n") << 1
        << "there is no journal at /nonexistent/weighings.sqlite";
    QTest::newRow("journal read that serves a scale too")
        << QStringList{"--journal", "--device", "/dev/ttyUSB0"} << QByteArray() << 2
        << "--journal reads the journal and takes only --config and its reading options, not "
           "--device";
    QTest::newRow("reading option taken without --journal")
        << QStringList{"--since", "2026-12-25"} << QByteArray() << 2
        << "--since goes with --journal";
    QTest::newRow("journal read with a time that is none")
        << QStringList{"--journal", "--until", "yesterday"} << QByteArray() << 2
        << "--until yesterday is not a time";
    QTest::newRow("probe of a port that does not open blames the cable")
        << QStringList{"--probe", "/dev/serial/by-id/nothing-here"} << QByteArray() << 1
        << "did not open (the reason is above), so no protocol was tried";
}

void TestWedgeProgram::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, configFile);
    QFETCH(int, status);
    QFETCH(QString, text);

    wedgetest::RuntimeDir runtime;
    QTemporaryDir config;
    // Set for every row, also those without a file, so that a gravwedge.toml in the home of
    // whoever runs the tests is not picked up.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // An empty column means no file at all, not an empty one. The QFile closes at the end of this
    // block, so the text is on disk before gravwedge starts.
    if (!configFile.isEmpty()) {
        QDir().mkpath(config.filePath("gravlink"));
        QFile f(config.filePath("gravlink/gravwedge.toml"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(configFile);
    }
    const Run r = runWedge(args);
    QCOMPARE(r.status, status);
    // Both outputs are joined because a row does not say which of them carries its text.
    QVERIFY2((r.out + r.err).contains(text), qPrintable(r.out + r.err));
}

void TestWedgeProgram::oldConfigurationRefused()
{
    // A station updated from a version that read gravwedge.conf serves nothing from a file it
    // would have to guess at, and says once how to go on.
    wedgetest::RuntimeDir runtime;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QDir().mkpath(config.filePath("gravlink"));
    QFile f(config.filePath("gravlink/gravwedge.conf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[scale1]\nprotocol = mt-sics\ndevice = /dev/serial/by-id/nothing\n");
    // This QFile lives until the end of the function, so it has to be closed by hand; otherwise
    // the text could still sit in its buffer when gravwedge looks for the file.
    f.close();
    const Run served = runWedge({});
    // The old file is refused in both ways of running, with 2 when gravwedge would serve and with
    // 1 under --check.
    QCOMPARE(served.status, 2);
    // Counted, not just searched for: a second copy of the message fails the test too.
    QCOMPARE(served.err.count(u"gravwedge.conf: gravwedge reads "), 1);
    QVERIFY2(served.err.contains(u"each [NAME] becomes [scale.NAME]"), qPrintable(served.err));
    const Run checked = runWedge({"--check"});
    QCOMPARE(checked.status, 1);
    QVERIFY2(checked.err.contains(u"convert this one"), qPrintable(checked.err));
}

void TestWedgeProgram::checkSaysOkForAPortThisUserMayNotOpen()
{
    // A real terminal, as a serial port is one. Root opens any device, so as
    // root the check runs as a plain user, the way a station's user meets it.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Runs on every way out, including a failed QCOMPARE and the QSKIP below. Until then both ends
    // stay open, as the terminal must exist for both runs of gravwedge.
    const auto closeBoth = qScopeGuard([&] {
        ::close(slave);
        ::close(master);
    });
    QString user;
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty() ||
            !::getpwnam("nobody"))
            QSKIP("running as root without runuser or the user nobody: root opens any port");
        user = QStringLiteral("nobody");
        // With 0600 only the owner may open the terminal, and nobody is not its owner.
        QCOMPARE(::chmod(name, 0600), 0);
    } else {
        user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        // Here the user owns the terminal, so the owner's rights have to go as well; an owner may
        // still change the mode back later.
        QCOMPARE(::chmod(name, 0), 0);
    }
    const QString device = QString::fromLocal8Bit(name);
    const QStringList args{"--check", "--device", device, "--protocol", "sbi"};
    const QString runAs = ::geteuid() == 0 ? user : QString();

    const Run refused = runWedge(args, runAs);
    QCOMPARE(refused.status, 0); // the group may be granted before the scale is served
    QVERIFY2(refused.out.contains(QStringLiteral("ok: [scale] sbi on ") + device),
             qPrintable(refused.out + refused.err));
    QVERIFY2(refused.out.contains(QStringLiteral("    warning: %1 cannot be opened by user %2: "
                                                 "permission denied; ")
                                      .arg(device, user)),
             qPrintable(refused.out + refused.err));
    struct stat st
    {
    };
    QCOMPARE(::stat(name, &st), 0);
    // The group is read from the terminal itself, because its name differs between systems and the
    // warning has to name the one that counts here.
    const QString group = QString::fromLocal8Bit(::getgrgid(st.st_gid)->gr_name);
    QVERIFY2(refused.out.contains(QStringLiteral("group %1").arg(group)), qPrintable(refused.out));

    // Once the user may open it, nothing is said.
    QCOMPARE(::chmod(name, 0666), 0);
    const Run allowed = runWedge(args, runAs);
    QCOMPARE(allowed.status, 0);
    QVERIFY2(!allowed.out.contains(QStringLiteral("warning:")), qPrintable(allowed.out));
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestWedgeProgram)
#include "tst_wedgeprogram.moc"
