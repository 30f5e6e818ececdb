/*
 * Tests the scale simulator at two depths: its parsing functions are called directly on strings,
 * and the whole program is run as a child process. In the process tests, control lines go in
 * through standard input and their effects are read back through LinkField objects connected to
 * the topics the child serves. A start counts as complete once the ready file exists, so links are
 * made after that. RuntimeDir supplies the folders for the ready file and the sockets. Many row
 * names in the tables state the fault the row would expose, not the result it expects.
 */
#include "ControlLine.h"
#include "LinkField.h"
#include "LinkTestSupport.h"
#include "ScaleSimulator.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace gravlink::scalesim;
using gravlink::links::LinkField;

// Makes the enum storable in a QVariant, which QTest needs to carry a column of this type from a
// _data function to QFETCH.
Q_DECLARE_METATYPE(ControlCommand::Kind)

class TestScaleSim : public QObject
{
    Q_OBJECT

private slots:
    void controlLines_data();
    void controlLines();
    void weights_data();
    void weights();
    void wedgeRecords_data();
    void wedgeRecords();
    void weighingCommands_data();
    void weighingCommands();
    void runsAsAProgram();
    void helpAndBadOptions();
    void helpAndVersion_data();
    void helpAndVersion();
    void failedStartLeavesNoSocket_data();
    void failedStartLeavesNoSocket();
    void outsideLoginSessionWarnsOnce();

private:
    bool startSim(QProcess &p, const QString &runtime, const QStringList &extra = {});
};

void TestScaleSim::controlLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<ControlCommand::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("number");

    using C = ControlCommand;
    // Read the name as the fault that would be caught: an empty line parses well and yields
    // Nothing. The zeros are written qint64(0) because QTest checks the type of a value against
    // its column, and a plain 0 would be an int.
    QTest::newRow("empty line refused") << "" << true << C::Nothing << "" << qint64(0);
    QTest::newRow("comment taken as command")
        << "# weight 1" << true << C::Nothing << "" << qint64(0);
    QTest::newRow("weight not shown with comma")
        << "weight 12.5" << true << C::Weight << "12,500" << qint64(0);
    // The CR left over from a CR LF line end must not reach the number.
    QTest::newRow("CR of a Windows line kept")
        << "weight 2\r" << true << C::Weight << "2,000" << qint64(0);
    QTest::newRow("weight word accepted")
        << "weight heavy" << false << C::Nothing << "" << qint64(0);
    // One blank ends the keyword and the rest is kept as it stands, so " kg " retains a blank on
    // both sides.
    QTest::newRow("unit blanks trimmed") << "unit  kg " << true << C::Unit << " kg " << qint64(0);
    QTest::newRow("id lost") << "id SIM 7" << true << C::Id << "SIM 7" << qint64(0);
    QTest::newRow("counter parsed") << "counter 4711" << true << C::Counter << "" << qint64(4711);
    QTest::newRow("counter word accepted") << "counter x" << false << C::Nothing << "" << qint64(0);
    QTest::newRow("error number parsed")
        << "error 12" << true << C::ErrorNumber << "" << qint64(12);
    QTest::newRow("error text mistaken for number")
        << "errortext Waage \u00fcberlastet" << true << C::ErrorText << "Waage \u00fcberlastet"
        << qint64(0);
    // An empty text after the keyword is a valid command, so an error text can be set back to
    // nothing.
    QTest::newRow("empty error text refused")
        << "errortext " << true << C::ErrorText << "" << qint64(0);
    QTest::newRow("weigh with argument accepted")
        << "weigh now" << false << C::Nothing << "" << qint64(0);
    QTest::newRow("weigh not known") << "weigh" << true << C::Weigh << "" << qint64(0);
    QTest::newRow("refuse not known") << "refuse" << true << C::Refuse << "" << qint64(0);
    // For CrLf the text column holds the expected switch position; controlLines() turns it into
    // the flag to compare.
    QTest::newRow("crlf flag wrong") << "crlf on" << true << C::CrLf << "on" << qint64(0);
    QTest::newRow("crlf without on or off") << "crlf yes" << false << C::Nothing << "" << qint64(0);
    QTest::newRow("quit not known") << "quit" << true << C::Quit << "" << qint64(0);
    // Keywords are matched with their case: quit above is accepted, QUIT is not.
    QTest::newRow("keyword case ignored") << "QUIT" << false << C::Nothing << "" << qint64(0);
    QTest::newRow("unknown keyword accepted") << "tare" << false << C::Nothing << "" << qint64(0);
}

void TestScaleSim::controlLines()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(ControlCommand::Kind, kind);
    QFETCH(QString, text);
    QFETCH(qint64, number);

    ControlCommand c;
    c.kind = ControlCommand::Quit; // must stay untouched on an error
    QString error;
    QCOMPARE(parseControlLine(line, c, error), ok);
    // For a refused line the kind, text and number columns are not looked at; what counts is a
    // message and the Quit put in above.
    if (!ok) {
        QVERIFY(!error.isEmpty());
        QCOMPARE(c.kind, ControlCommand::Quit);
        return;
    }
    QCOMPARE(c.kind, kind);
    if (kind == ControlCommand::CrLf)
        QCOMPARE(c.flag, text == u"on");
    else
        QCOMPARE(c.text, text);
    QCOMPARE(c.number, number);
}

void TestScaleSim::weights_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    // An empty "shown" column means that the input must be refused. Accepted input comes out with
    // a comma and three decimals, whichever separator it had: 12.5 and 12,5 both give 12,500.
    QTest::newRow("point not turned into comma") << "12.5"
                                                 << "12,500";
    QTest::newRow("comma input refused") << "12,5"
                                         << "12,500";
    QTest::newRow("whole number without decimals") << "3"
                                                   << "3,000";
    QTest::newRow("sign lost") << "-0.12"
                               << "-0,120";
    QTest::newRow("leading zeros kept") << "007.100"
                                        << "7,100";
    // A fourth decimal is refused, since showing 1.2345 with three decimals would change the
    // weight unnoticed.
    QTest::newRow("four decimals rounded silently") << "1.2345"
                                                    << "";
    QTest::newRow("point without decimals") << "1."
                                            << "";
    QTest::newRow("decimals without whole part") << ".5"
                                                 << "";
    QTest::newRow("two separators") << "1.2.3"
                                    << "";
    QTest::newRow("too many digits overflow") << "1234567890"
                                              << "";
    QTest::newRow("empty taken as zero") << ""
                                         << "";
}

void TestScaleSim::weights()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);
    QString out;
    // The return value is tested against whether the row has an expected text, so one column
    // serves both outcomes; "out" is not examined after a refusal.
    QCOMPARE(formatWeight(input, out), !shown.isEmpty());
    if (!shown.isEmpty())
        QCOMPARE(out, shown);
}

void TestScaleSim::wedgeRecords_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QStringList>("fields");
    // The result has eight entries however short the record is: the five given fields are followed
    // by three empty ones, so a short record can clear what a longer one left in fields 6 to 8.
    QTest::newRow("short record leaves fields unset")
        << "N;+;;1,250;kg" << QStringList{"N", "+", "", "1,250", "kg", "", "", ""};
    QTest::newRow("blanks trimmed from fields")
        << " a ; b " << QStringList{" a ", " b ", "", "", "", "", "", ""};
    // Splitting stops at the eighth field, which takes the rest with its separators: ten values
    // end in 8;9;10.
    QTest::newRow("rest lost after field 8")
        << "1;2;3;4;5;6;7;8;9;10" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8;9;10"};
    QTest::newRow("empty record") << "" << QStringList{"", "", "", "", "", "", "", ""};
}

void TestScaleSim::wedgeRecords()
{
    QFETCH(QString, record);
    QFETCH(QStringList, fields);
    QCOMPARE(splitWedgeRecord(record), fields);
}

void TestScaleSim::weighingCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("registers");
    // A command registers a weighing when one of its parts between the | signs is exactly G{8}.
    // Here it is the second part, and the extra brace at the end does not matter.
    QTest::newRow("post-registration command ignored") << "S{1}|G{8}|I{1}}" << true;
    QTest::newRow("simple command registers") << "S{1}|G{1}|I{3}" << false;
    QTest::newRow("G{8} only as first part") << "G{8}" << true;
    QTest::newRow("G{80} taken for G{8}") << "S{1}|G{80}" << false;
    // Rules out a plain text search: S{G{8}} contains G{8}, but no part of the command equals it.
    QTest::newRow("G{8} inside a part") << "S{G{8}}" << false;
    QTest::newRow("lower case g") << "S{1}|g{8}" << false;
}

void TestScaleSim::weighingCommands()
{
    QFETCH(QString, command);
    QFETCH(bool, registers);
    QCOMPARE(ScaleSimulator::registersWeighing(command), registers);
}

// Starts the program and waits up to 1000 times 10 ms, about ten seconds, for the ready file. The
// file must be absent beforehand, or the wait would end at once. qWait() keeps the event loop of
// the test running meanwhile. False means that the file did not appear; a child that dies early is
// noticed only when the time is up.
bool TestScaleSim::startSim(QProcess &p, const QString &runtime, const QStringList &extra)
{
    const QString ready = runtime + QStringLiteral("/ready");
    p.start(QStringLiteral(SCALESIM_PATH),
            QStringList{QStringLiteral("--ready-file"), ready} + extra);
    for (int i = 0; i < 1000 && !QFile::exists(ready); ++i)
        QTest::qWait(10);
    return QFile::exists(ready);
}

void TestScaleSim::runsAsAProgram()
{
    // Declared before the process, so that on an early return the QProcess is destroyed first and
    // ends its child while this object still stands.
    linktest::RuntimeDir runtime;
    QProcess sim;
    QVERIFY(startSim(sim, runtime.path(), {QStringLiteral("--settle-ms"), QStringLiteral("20")}));

    // Topic and item come before the mode, because setMode() makes the link from them and returns
    // whether that worked.
    auto linked = [](LinkField &f, const QString &topic, const QString &item, int mode) {
        f.setTopic(topic);
        f.setItem(item);
        return f.setMode(mode);
    };
    const QString bsp = QStringLiteral("BSP|HUScale");
    LinkField weight, unit, id, counter, error, errorText, command, wedge4;
    QVERIFY(linked(weight, bsp, QStringLiteral("GrossWeight"), 1));
    QVERIFY(linked(unit, bsp, QStringLiteral("ScaleUnit"), 1));
    QVERIFY(linked(id, bsp, QStringLiteral("SystemNumber"), 1));
    // In mode 3 the test waits for the notified signal instead of a new text. The fields in mode 1
    // follow changes by themselves, and mode 2 is used below for sending commands.
    QVERIFY(linked(counter, bsp, QStringLiteral("ConsecutiveNumber"), 3));
    QVERIFY(linked(error, bsp, QStringLiteral("ErrorNumber"), 1));
    QVERIFY(linked(errorText, bsp, QStringLiteral("ErrorText"), 1));
    QVERIFY(linked(command, bsp, QString(), 2));
    QVERIFY(linked(wedge4, QStringLiteral("winwedge|com1"), QStringLiteral("field(4)"), 1));
    // These are the values the program starts with when no option sets them. They are compared
    // without a wait, so they must be there as soon as setMode() has returned.
    QCOMPARE(weight.text(), QStringLiteral("1,250"));
    QCOMPARE(unit.text(), QStringLiteral("kg"));
    QCOMPARE(id.text(), QStringLiteral("SIM-0001"));
    QCOMPARE(error.text(), QStringLiteral("0"));
    QCOMPARE(wedge4.text(), QStringLiteral("1,250"));

    sim.write("weight 12.5\nunit lb\nid W-9\nerror 7\nerrortext Overload\n"
              "wedge 1;2;3;4,5;g\n");
    // The wedge line ends the batch, so its field is the one to wait for; the lines before it are
    // then compared without waiting.
    QTRY_COMPARE(wedge4.text(), QStringLiteral("4,5"));
    QCOMPARE(weight.text(), QStringLiteral("12,500"));
    QCOMPARE(unit.text(), QStringLiteral("lb"));
    QCOMPARE(id.text(), QStringLiteral("W-9"));
    QCOMPARE(error.text(), QStringLiteral("7"));
    QCOMPARE(errorText.text(), QStringLiteral("Overload"));

    sim.write("crlf on\n");
    // The switch also acts on the weight already shown: it is sent again with CR LF at its end,
    // without a new weight line.
    QTRY_COMPARE(weight.text(), QStringLiteral("12,500\r\n"));

    // The weighing command raises the running number once.
    QSignalSpy notified(&counter, &LinkField::notified);
    QVERIFY(command.execute(QStringLiteral("S{1}|G{8}|I{1}}")));
    QTRY_COMPARE(notified.size(), 1);
    // The signal announced the change, and switching to mode 1 fetches the value. It is 1001 after
    // this registration, and the weigh line then takes it to 1002.
    QVERIFY(counter.setMode(1));
    QCOMPARE(counter.text(), QStringLiteral("1001"));
    sim.write("weigh\n");
    QTRY_COMPARE(counter.text(), QStringLiteral("1002"));

    // "refuse" holds for the next command only. The id change after it
    // tells when the simulator has read the line.
    sim.write("refuse\nid SYNC\n");
    QTRY_COMPARE(id.text(), QStringLiteral("SYNC"));
    QVERIFY(!command.execute(QStringLiteral("S{1}|G{1}|I{3}")));
    QVERIFY(command.execute(QStringLiteral("S{1}|G{1}|I{3}")));
    // A refused command must not cost the link, so the field is still in mode 2.
    QCOMPARE(command.mode(), 2);

    // The end of standard input ends the program, and the links with it.
    sim.closeWriteChannel();
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    // Losing the link sets the mode to 0 but leaves the last text in the field.
    QTRY_COMPARE(weight.mode(), 0);
    QCOMPARE(weight.text(), QStringLiteral("12,500\r\n"));
    // QDir::System makes the listing include sockets; without it the list would be empty even if
    // one had been left behind.
    QCOMPARE(QDir(runtime.linkDir()).entryList(QDir::System | QDir::NoDotAndDotDot), QStringList());
}

void TestScaleSim::helpAndBadOptions()
{
    linktest::RuntimeDir runtime;
    QProcess help;
    help.start(QStringLiteral(SCALESIM_PATH), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(10000));
    QCOMPARE(help.exitCode(), 0);
    QVERIFY(help.readAllStandardOutput().contains("--ready-file"));

    QProcess bad;
    bad.start(QStringLiteral(SCALESIM_PATH), {QStringLiteral("--weight"), QStringLiteral("x")});
    QVERIFY(bad.waitForFinished(10000));
    QVERIFY(bad.exitCode() != 0);

    // Quiet unless asked: a normal run writes nothing.
    QProcess quiet;
    QVERIFY(startSim(quiet, runtime.path()));
    // An unknown line is neither reported nor fatal: the quit after it is still obeyed and gives
    // exit code 0.
    quiet.write("nonsense\nquit\n");
    QVERIFY(quiet.waitForFinished(10000));
    QCOMPARE(quiet.exitCode(), 0);
    QCOMPARE(quiet.readAllStandardError(), QByteArray());
    QCOMPARE(quiet.readAllStandardOutput(), QByteArray());
}

void TestScaleSim::helpAndVersion_data()
{
    // As every program of the project answers them: on standard output,
    // status 0, nothing on standard error.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    // The line feed at the end matters to helpAndVersion(): an expected text ending in one is
    // compared with the whole output, the others are searched for in it.
    const QByteArray version("scalesim " GRAVLINK_VERSION "\n");
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("-v") << QStringList{"-v"} << version;
    QTest::newRow("--help names the version option")
        << QStringList{"--help"} << QByteArray("-v, --version");
    QTest::newRow("-h") << QStringList{"-h"} << QByteArray("--ready-file");
    QTest::newRow("--help-all") << QStringList{"--help-all"} << QByteArray("--ready-file");
}

void TestScaleSim::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    linktest::RuntimeDir runtime;
    QProcess sim;
    sim.start(QStringLiteral(SCALESIM_PATH), arguments);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    const QByteArray printed = sim.readAllStandardOutput();
    if (out.endsWith('\n'))
        QCOMPARE(printed, out);
    else
        QVERIFY2(printed.contains(out), printed.constData());
    QCOMPARE(sim.readAllStandardError(), QByteArray());
    // Nothing was served.
    QVERIFY(!QFileInfo::exists(runtime.linkDir()));
}

void TestScaleSim::failedStartLeavesNoSocket_data()
{
    // Which service another scale program serves already, if any, and what
    // the link folder holds once scalesim has given up: only the other
    // program's socket, never one of scalesim's own.
    QTest::addColumn<QString>("servedAlready");
    QTest::addColumn<bool>("readyFileFails");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("left");
    // A bsp.sock in the folder here would mean that the service already set up was not withdrawn
    // when the other one failed.
    QTest::newRow("winwedge served already: BSP's socket goes again")
        << "winwedge" << false << QByteArray("service winwedge is served already")
        << QStringList{"winwedge.sock"};
    QTest::newRow("BSP served already: nothing made")
        << "BSP" << false << QByteArray("service BSP is served already") << QStringList{"bsp.sock"};
    QTest::newRow("the ready file cannot be written: both sockets go")
        << "" << true << QByteArray("cannot write") << QStringList();
}

void TestScaleSim::failedStartLeavesNoSocket()
{
    QFETCH(QString, servedAlready);
    QFETCH(bool, readyFileFails);
    QFETCH(QByteArray, message);
    QFETCH(QStringList, left);

    linktest::RuntimeDir runtime;
    // Must live until the folder is listed, since its own socket is among the names expected
    // there.
    std::unique_ptr<linktest::ServerThread> other;
    if (!servedAlready.isEmpty()) {
        other = std::make_unique<linktest::ServerThread>(servedAlready);
        QVERIFY2(other->listening(), qPrintable(other->error()));
    }
    // The folder "missing" is not created, so the ready file cannot be opened there, although both
    // services are free.
    const QString ready = readyFileFails ? runtime.path() + QStringLiteral("/missing/ready")
                                         : runtime.path() + QStringLiteral("/ready");
    QProcess sim;
    sim.start(QStringLiteral(SCALESIM_PATH), {QStringLiteral("--ready-file"), ready});
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    // Status 2 together with NormalExit tells a reported failure from a crash.
    QCOMPARE(sim.exitCode(), 2);
    const QByteArray err = sim.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
    QCOMPARE(QDir(runtime.linkDir()).entryList(QDir::System | QDir::NoDotAndDotDot), left);
}

void TestScaleSim::outsideLoginSessionWarnsOnce()
{
    // Without XDG_RUNTIME_DIR the link folder is in Qt's fallback, which Qt
    // warns about at each look-up; the simulator looks up two services.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // With TMPDIR pointing here, Qt creates its fallback folder inside tmp, where the test can
    // find it. Both changes are made in a copy of the environment that is handed to the child; the
    // test process keeps its own.
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    QProcess sim;
    sim.setProcessEnvironment(environment);
    const QString ready = tmp.filePath(QStringLiteral("ready"));
    sim.start(QStringLiteral(SCALESIM_PATH), {QStringLiteral("--ready-file"), ready});
    // The wait also ends when the program stops early, so a failed start shows at once; the next
    // check tells the two cases apart.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ready) || sim.state() == QProcess::NotRunning,
                             10000);
    QVERIFY(QFileInfo::exists(ready));
    const QStringList folders =
        QDir(tmp.path())
            .entryList({QStringLiteral("runtime-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    // The names come back sorted, so the expected list has to be in alphabetical order.
    QCOMPARE(QDir(tmp.filePath(folders.first() + QStringLiteral("/gravlink-links")))
                 .entryList(QDir::System | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("bsp.sock"), QStringLiteral("winwedge.sock")}));
    sim.write("quit\n");
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 0);
    const QByteArray err = sim.readAllStandardError();
    // Counts the variable's name in the output: zero would mean that the warning was lost, two
    // that it came for both look-ups.
    QVERIFY2(err.count("XDG_RUNTIME_DIR") == 1, err.constData());
}

// Creates no GUI application, so the tests run without a display; the event loop that the QTRY
// waits need is still there.
QTEST_GUILESS_MAIN(TestScaleSim)
#include "tst_scalesim.moc"
