// vellcall as a user runs it: against the echo server, against scripted
// servers that misbehave, and with wrong usage.

#include "VellTestSupport.h"
#include "VellWire.h"

#include <QtTest>

using namespace velltest;

namespace {

// The start value -1 stands for a run that did not finish and -2 for a crash, so neither can pass
// for an exit code the tests expect.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runVellCall(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral(VELLCALL_PATH), arguments);
    Run r;
    // A program that cannot be started also ends up here. The text put into err then shows up as
    // the message of the failing check, and the wait after kill lets the process end before p is
    // destroyed.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = "vellcall did not finish";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The echo server as a child process; its port comes through the port file.
class EchoServer
{
public:
    EchoServer()
    {
        const QString portFile = dir_.filePath(QStringLiteral("port"));
        process_.start(QStringLiteral(ECHO_SERVER_PATH),
                       {QStringLiteral("port=0"), QStringLiteral("portfile=") + portFile,
                        QStringLiteral("timeout=30000")});
        QElapsedTimer timer;
        timer.start();
        // A port of 0 means not known yet: an empty file converts to 0 and the loop goes on. If
        // the time runs out, port() gives "0" and the test fails at its first call.
        while (port_ == 0 && timer.elapsed() < kWaitMs) {
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly))
                port_ = f.readAll().trimmed().toInt();
            else
                QThread::msleep(5);
        }
    }
    ~EchoServer()
    {
        // Ends a server that a failed test left running; after a successful exitCode() there is
        // nothing to kill.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QString port() const { return QString::number(port_); }
    // The server ends by itself once its one connection ends.
    int exitCode()
    {
        // Meant for one call per server: waitForFinished returns false for a process already known
        // to have ended, which would give -1.
        if (!process_.waitForFinished(kWaitMs))
            return -1;
        return process_.exitCode();
    }

private:
    // Declared before process_, so the directory is removed only after the process object is gone.
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

QByteArray u32(uint32_t v)
{
    QByteArray b(4, '\0');
    // Writes the highest byte first, the order of a frame's length field: 0x7fffffff becomes 7f ff
    // ff ff.
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Every test starts the real program anew, so no state passes from one to
// the next.
class TestVellCallTool : public QObject
{
    Q_OBJECT

private slots:
    void replyPrintedFieldByField();
    void jsonAndRepeat();
    void failures_data();
    void failures();
    void usageErrors_data();
    void usageErrors();
    void helpNamesTheExitCodes();
    void helpAndVersion_data();
    void helpAndVersion();
};

void TestVellCallTool::replyPrintedFieldByField()
{
    EchoServer echo;
    // The text mixes quotes and a non-ASCII letter to exercise the escaping of the printed output,
    // and --line adds the second line that the reply count shows.
    const Run r = runVellCall({QStringLiteral("--port"), echo.port(), QStringLiteral("--reserved"),
                               QStringLiteral("note \"q\" \u00e4"), QStringLiteral("--line"),
                               QStringLiteral("second"), QStringLiteral("SCALE1")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.err, QByteArray());
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.value(0), QByteArray("reply 1 (2 lines)"));
    // The six printed fields are padded to their full widths, 15 + 3 + 20 + 20 + 20 + 10, which
    // add up to the 88 bytes of one line. A field that was not given comes back as blanks.
    QCOMPARE(lines.value(1), QByteArray("  GrossWeight    \"               \""));
    QCOMPARE(lines.value(2), QByteArray("  WeightUnit     \"   \""));
    // The text has 10 characters, so 10 blanks fill the field to 20. The letter shows as the
    // single byte e4, which proves it travelled as Latin-1 and not as two UTF-8 bytes.
    QCOMPARE(lines.value(3), QByteArray("  Reserved       \"note \\\"q\\\" \\xe4          \""));
    QCOMPARE(lines.value(4), QByteArray("  ScaleId        \"                    \""));
    QCOMPARE(lines.value(5), QByteArray("  RunningNumber  \"                    \""));
    QCOMPARE(lines.value(6), QByteArray("  ScaleName      \"SCALE1    \""));
    // The server ends when its connection does, so a clean status here also shows that the client
    // hung up properly.
    QCOMPARE(echo.exitCode(), 0);
}

void TestVellCallTool::jsonAndRepeat()
{
    EchoServer echo;
    const Run r =
        runVellCall({QStringLiteral("--port"), echo.port(), QStringLiteral("--json"),
                     QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--reserved"),
                     QStringLiteral("\u00e4"), QStringLiteral("S 2")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Trimming drops the final newline, which would otherwise give a fourth, empty element.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(lines[i], &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(o.value(QStringLiteral("reply")).toInt(), i + 1);
        QCOMPARE(o.value(QStringLiteral("ScaleName")).toString(), QStringLiteral("S 2       "));
        // JSON carries the letter itself, not the \xe4 escape of the plain output, and keeps the
        // padding to 20 characters.
        QCOMPARE(o.value(QStringLiteral("Reserved")).toString(),
                 QStringLiteral("\u00e4").leftJustified(20, QLatin1Char(' ')));
        QCOMPARE(o.value(QStringLiteral("WeightUnit")).toString(), QStringLiteral("   "));
    }
    QCOMPARE(echo.exitCode(), 0);
}

void TestVellCallTool::failures_data()
{
    // An answer of "none" is a third special value, for a port without a listener. Any other
    // content is sent as it stands, and an empty one makes the scripted server stay silent.
    QTest::addColumn<QByteArray>("answer"); // of a scripted server; "echo" = the echo server
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    std::string error;
    vell::wire::appendError(error, 15, "function not served");
    std::string shortLines;
    // A named variable, because the table entry holds only a pointer to these bytes and they must
    // still exist when appendReply reads them.
    const QByteArray eighty(80, 'x');
    vell::wire::appendReply(
        shortLines,
        {{"ET_WEIGHT", 80, 1, reinterpret_cast<const unsigned char *>(eighty.constData())}});
    std::string noLines;
    vell::wire::appendReply(noLines, {{"ET_WEIGHT", 88, 0, nullptr}});

    // The rows fix one exit code per kind of failure: 2 for no connection, 3 for a time-out, 4 for
    // an error reply, 5 for a reply that cannot be used and 6 for a connection closed too early.
    QTest::newRow("function the echo server does not serve")
        << QByteArray("echo") << QStringList{QStringLiteral("--function"), QStringLiteral("Z_X")}
        << 4 << QByteArray("function not served");
    QTest::newRow("nobody listens on the port")
        << QByteArray("none") << QStringList() << 2 << QByteArray("cannot connect");
    // The short time-out keeps the row quick and stays far below kWaitMs, after which the scripted
    // server would close and change the outcome.
    QTest::newRow("server never answers")
        << QByteArray() << QStringList{QStringLiteral("--timeout"), QStringLiteral("300")} << 3
        << QByteArray("no answer within 300 ms");
    QTest::newRow("error reply") << QByteArray::fromStdString(error) << QStringList() << 4
                                 << QByteArray("function not served");
    QTest::newRow("reply with other line length")
        << QByteArray::fromStdString(shortLines) << QStringList() << 5
        << QByteArray("line length 80");
    QTest::newRow("reply without line 1")
        << QByteArray::fromStdString(noLines) << QStringList() << 5 << QByteArray("no line 1");
    // Only the length field is sent before the server ends its side, so code 5 and not 6 shows
    // that the length is refused before any body is awaited.
    QTest::newRow("reply length over the maximum")
        << u32(0x7fffffff) << QStringList() << 5 << QByteArray("malformed reply");
    // Six bytes are the length field and two bytes of the body, so the client is still waiting for
    // the rest when the end of the stream arrives.
    QTest::newRow("reply cut short, then the server closes")
        << QByteArray::fromStdString(noLines).left(6) << QStringList() << 6
        << QByteArray("closed the connection");
}

void TestVellCallTool::failures()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    // Held outside the branches so that the chosen server outlives the run of vellcall below.
    std::unique_ptr<EchoServer> echo;
    std::unique_ptr<ScriptedServer> scripted;
    QString port;
    if (answer == "echo") {
        echo = std::make_unique<EchoServer>();
        port = echo->port();
    } else if (answer == "none") {
        // A port that was just free: bound, then released.
        ScriptedServer gone(QByteArray{});
        port = QString::number(gone.port());
        // Destroyed before gone, as it is declared later. Its close makes the thread's first read
        // return 0, so the join in gone's destructor need not wait for kWaitMs, and the listener
        // is closed before vellcall runs.
        RawPeer wake; // lets the scripted server's thread end at once
        wake.connectTo(gone.port());
    } else {
        scripted = std::make_unique<ScriptedServer>(answer);
        port = QString::number(scripted->port());
    }
    const Run r = runVellCall(QStringList{QStringLiteral("--port"), port} + extra +
                              QStringList{QStringLiteral("SCALE1")});
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.startsWith("vellcall: "), r.err.constData());
    QVERIFY2(r.err.contains(message), r.err.constData());
    // A failure is reported as exactly one line, with nothing on standard output, so scripts can
    // rely on both.
    QCOMPARE(r.err.count('\n'), 1);
}

void TestVellCallTool::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--colour"), QStringLiteral("S")} << QByteArray("colour");
    QTest::newRow("no scale name") << QStringList() << QByteArray("scale name");
    // Eleven characters, one over the limit; the row with 21 characters of reserved text does the
    // same for the limit of 20.
    QTest::newRow("scale name over 10 characters")
        << QStringList{QStringLiteral("ELEVENCHARS")} << QByteArray("10");
    QTest::newRow("reserved text over 20 characters")
        << QStringList{QStringLiteral("--reserved"), QString(21, QLatin1Char('r')),
                       QStringLiteral("S")}
        << QByteArray("20");
    QTest::newRow("character outside Latin-1")
        << QStringList{QStringLiteral("S\u20ac")} << QByteArray("Latin-1");
    QTest::newRow("port not a number")
        << QStringList{QStringLiteral("--port"), QStringLiteral("x"), QStringLiteral("S")}
        << QByteArray("--port");
    QTest::newRow("repeat zero") << QStringList{QStringLiteral("--repeat"), QStringLiteral("0"),
                                                QStringLiteral("S")}
                                 << QByteArray("--repeat");
}

void TestVellCallTool::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    // No server is started for these rows; code 1, not the 2 of a failed connection, shows that
    // the arguments are rejected first.
    const Run r = runVellCall(arguments);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
}

void TestVellCallTool::helpNamesTheExitCodes()
{
    const Run r = runVellCall({QStringLiteral("--help")});
    QCOMPARE(r.exitCode, 0);
    // The text doubles as the failure message, so a failed check names the missing entry.
    for (const char *text : {"--function", "--repeat", "--json", "--timeout", "Exit codes",
                             "3  time-out", "HU_GET_VELL_DATA"})
        QVERIFY2(r.out.contains(text), text);
}

void TestVellCallTool::helpAndVersion_data()
{
    // As every program of the project answers them: on standard output,
    // status 0, nothing on standard error, no call made.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    // Ends in a newline, which helpAndVersion takes as the sign to compare the whole output; the
    // help rows have none and are only searched for.
    const QByteArray version("vellcall " GRAVLINK_VERSION "\n");
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("-v") << QStringList{"-v"} << version;
    QTest::newRow("--version with a scale name") << QStringList{"--version", "S"} << version;
    QTest::newRow("--help names the version option")
        << QStringList{"--help"} << QByteArray("-v, --version");
    QTest::newRow("-h") << QStringList{"-h"} << QByteArray("Exit codes");
    QTest::newRow("--help-all needs no scale name")
        << QStringList{"--help-all"} << QByteArray("--json");
}

void TestVellCallTool::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    const Run r = runVellCall(arguments);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    if (out.endsWith('\n'))
        QCOMPARE(r.out, out);
    else
        QVERIFY2(r.out.contains(out), r.out.constData());
    QCOMPARE(r.err, QByteArray());
}

QTEST_GUILESS_MAIN(TestVellCallTool)
#include "tst_vellcall.moc"
