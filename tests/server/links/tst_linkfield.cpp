/*
 * Tests LinkField, a field that links to a topic and item of a server over a local socket, in mode
 * 1 (hot: the value is pushed), 2 (manual: for commands) and 3 (warm: only a notice). Most tests
 * make a private runtime folder, start a server on its own thread or a scripted peer that sends
 * chosen bytes, then set topic, item and mode and check the mode, the text and the counted
 * signals. Pushes reach the field through the event loop, so tests wait with QTRY macros for what
 * must come and call settle() before checking that nothing more did.
 */
#include "LinkField.h"
#include "LinkLabel.h"
#include "LinkLineEdit.h"
#include "LinkTestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

using gravlink::links::LinkField;
using linktest::RuntimeDir;
using linktest::ServerThread;

namespace {

// The field takes "service|topic" in one string, while the server's own calls take the topic
// alone, as in HuScale below.
const QString Topic = QStringLiteral("BSP|HUScale");
const QString HuScale = QStringLiteral("HUScale");
const QString Gross = QStringLiteral("GrossWeight");

// What modesAgainstServers sets up or does to the link: which server runs, which name is wrong, or
// what happens once the link is open.
enum class Scenario
{
    ValueChanges,
    ItemUnknown,
    TopicUnknown,
    NoServer,
    ServerSilent,
    ServerEndsConversation,
    ServerKilled,
};

// Deliver whatever already sits in the sockets. Every push of a blocking
// setValue is in the kernel's buffers when it returns, so a few passes are
// enough; nothing here waits on the clock.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

bool waitForFile(const QString &path)
{
    // Gives up after 1000 waits of 10 ms, about ten seconds. The result is read from the file
    // system again, so the caller can fail the test on a timeout.
    for (int i = 0; i < 1000 && !QFile::exists(path); ++i)
        QTest::qWait(10);
    return QFile::exists(path);
}

} // namespace

// Lets Scenario travel through a test table column and QFETCH. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Scenario)

class TestLinkField : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test. A slot whose name ends in _data only fills the
    // table for the test it is named after, which then runs once per row.
    void modesAgainstServers_data();
    void modesAgainstServers();
    void otherModesAreRefused();
    void execute_data();
    void execute();
    void lateAnswerAfterTimeoutIsDropped();
    void namesIgnoreCase_data();
    void namesIgnoreCase();
    void hostileServiceNames_data();
    void hostileServiceNames();
    void untrustedLinkFolder_data();
    void untrustedLinkFolder();
    void hostilePeer_data();
    void hostilePeer();
    void protocolErrorBeforeTheAnswer_data();
    void protocolErrorBeforeTheAnswer();
    void serverOfAnotherUserIsRefused();
    void pushesDuringAWaitAreKept_data();
    void pushesDuringAWaitAreKept();
    void setModeFromChangedHandler();
    void carriageReturnCutFromChangedHandler();
    void notifyHandlerSwitchesToAutomatic();
    void setTextRaisesChangedOnlyOnChange();
    void widgetsMirrorTheField();
    void keptConversation_data();
    void keptConversation();
    void modeChangesShareTheConversation();
    void nothingArrivesInModeZero_data();
    void nothingArrivesInModeZero();
    void refusedItemKeepsModeZero();
    void deadConversationIsReplaced_data();
    void deadConversationIsReplaced();
};

namespace {

// Counts the connections a server accepts.
class ConnectionCounter
{
public:
    // Must be set up before the first client connects, or that connection is missed. It goes by
    // the wording of the server's trace line, so a change of that text would leave the count at 0.
    explicit ConnectionCounter(ServerThread &server)
    {
        server.run([this, &server] {
            server.server()->setTraceHandler([this](const QString &line) {
                if (line.endsWith(QStringLiteral("client connected")))
                    ++m_count;
            });
        });
    }
    int count() const { return m_count; }

private:
    // Atomic because the trace handler counts on the server's side while the test reads the number
    // from its own thread.
    std::atomic<int> m_count{0};
};

} // namespace

// "opens" is the result expected from setMode; the last four columns are checked after the
// scenario has played out. Many row names state the wrong behaviour that a failure of the row
// would mean, not the expected one.
void TestLinkField::modesAgainstServers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("modeAfter");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("notices");

    // v1 is there when the link opens and v2 is pushed later. A hot link takes both, which makes 2
    // changes; when the server goes away after v1, the text stays "1,250", with 1 change and mode
    // 0.
    const QString v1 = QStringLiteral("1,250");
    const QString v2 = QStringLiteral("2,500");
    // clang-format off
    QTest::newRow("hot link misses a change")        << 1 << Scenario::ValueChanges << true << 1 << v2 << 2 << 0;
    QTest::newRow("manual link touches the text")    << 2 << Scenario::ValueChanges << true << 2 << QString() << 0 << 0;
    // A warm link hears of the change once but does not fetch the value, so its text stays empty.
    QTest::newRow("warm link misses the notice")     << 3 << Scenario::ValueChanges << true << 3 << QString() << 0 << 1;
    QTest::newRow("hot link opens on unknown item")  << 1 << Scenario::ItemUnknown << false << 0 << QString() << 0 << 0;
    // Mode 2 does not check the item, so the link opens although the server does not know it. An
    // unknown topic is refused in every mode.
    QTest::newRow("manual link checks the item")     << 2 << Scenario::ItemUnknown << true << 2 << QString() << 0 << 0;
    QTest::newRow("warm link opens on unknown item") << 3 << Scenario::ItemUnknown << false << 0 << QString() << 0 << 0;
    QTest::newRow("hot link opens on unknown topic") << 1 << Scenario::TopicUnknown << false << 0 << QString() << 0 << 0;
    QTest::newRow("manual link on unknown topic")    << 2 << Scenario::TopicUnknown << false << 0 << QString() << 0 << 0;
    QTest::newRow("warm link on unknown topic")      << 3 << Scenario::TopicUnknown << false << 0 << QString() << 0 << 0;
    QTest::newRow("hot link without server")         << 1 << Scenario::NoServer << false << 0 << QString() << 0 << 0;
    QTest::newRow("manual link without server")      << 2 << Scenario::NoServer << false << 0 << QString() << 0 << 0;
    QTest::newRow("warm link without server")        << 3 << Scenario::NoServer << false << 0 << QString() << 0 << 0;
    // The listener never answers, so only the field's own timeout can end setMode.
    QTest::newRow("hot link waits for ever")         << 1 << Scenario::ServerSilent << false << 0 << QString() << 0 << 0;
    QTest::newRow("manual link waits for ever")      << 2 << Scenario::ServerSilent << false << 0 << QString() << 0 << 0;
    QTest::newRow("warm link waits for ever")        << 3 << Scenario::ServerSilent << false << 0 << QString() << 0 << 0;
    QTest::newRow("hot link outlives its end")       << 1 << Scenario::ServerEndsConversation << true << 0 << v1 << 1 << 0;
    QTest::newRow("manual link outlives its end")    << 2 << Scenario::ServerEndsConversation << true << 0 << QString() << 0 << 0;
    QTest::newRow("warm link outlives its end")      << 3 << Scenario::ServerEndsConversation << true << 0 << QString() << 0 << 0;
    QTest::newRow("hot link outlives its server")    << 1 << Scenario::ServerKilled << true << 0 << v1 << 1 << 0;
    QTest::newRow("manual link outlives its server") << 2 << Scenario::ServerKilled << true << 0 << QString() << 0 << 0;
    QTest::newRow("warm link outlives its server")   << 3 << Scenario::ServerKilled << true << 0 << QString() << 0 << 0;
    // clang-format on
}

void TestLinkField::modesAgainstServers()
{
    QFETCH(int, mode);
    QFETCH(Scenario, scenario);
    QFETCH(bool, opens);
    QFETCH(int, modeAfter);
    QFETCH(QString, textAfter);
    QFETCH(int, changes);
    QFETCH(int, notices);

    RuntimeDir runtime;
    // Held by pointer because each scenario needs at most one of these, made only in its own
    // branch.
    std::unique_ptr<ServerThread> server;
    std::unique_ptr<linktest::SilentListener> silent;
    QProcess scalesim;
    const QString dir = runtime.ensureLinkDir();
    QVERIFY(!dir.isEmpty());

    switch (scenario) {
    case Scenario::NoServer:
        break;
    case Scenario::ServerSilent:
        // The socket file carries the service's name in lower case, so "BSP" is looked for at
        // bsp.sock.
        silent = std::make_unique<linktest::SilentListener>(dir + QStringLiteral("/bsp.sock"));
        QVERIFY(silent->ok());
        break;
    // Runs a real separate process, since a thread inside the test could not be killed. No value
    // is set here: the hot row expects "1,250", so the program has to serve that by itself.
    case Scenario::ServerKilled: {
        const QString ready = runtime.path() + QStringLiteral("/ready");
        scalesim.start(QStringLiteral(SCALESIM_PATH), {QStringLiteral("--ready-file"), ready});
        QVERIFY(waitForFile(ready));
        break;
    }
    default:
        server = std::make_unique<ServerThread>(QStringLiteral("BSP"));
        QVERIFY2(server->listening(), qPrintable(server->error()));
        // Set before the field links, so that a hot link finds this value as its first text.
        server->setValue(HuScale, Gross, QStringLiteral("1,250"));
        break;
    }

    LinkField field;
    // The spies must exist before setMode, because a hot link already raises changed for its first
    // value while the mode is being set.
    QSignalSpy changed(&field, &LinkField::changed);
    QSignalSpy notified(&field, &LinkField::notified);
    field.setTopic(scenario == Scenario::TopicUnknown ? QStringLiteral("BSP|Nowhere") : Topic);
    field.setItem(scenario == Scenario::ItemUnknown ? QStringLiteral("Nothing") : Gross);
    // Two tenths of a second in place of the default of 50 tenths, so the silent rows end quickly.
    if (scenario == Scenario::ServerSilent)
        field.setTimeoutTenths(2);

    QCOMPARE(field.setMode(mode), opens);
    // A mode that could not be set leaves the field at 0, not at the mode asked for.
    QCOMPARE(field.mode(), opens ? mode : 0);

    switch (scenario) {
    case Scenario::ValueChanges:
        server->setValue(HuScale, Gross, QStringLiteral("2,500"));
        // Only modes 1 and 3 have something to wait for. In mode 2 nothing may arrive, which the
        // checks after settle() show.
        if (mode == LinkField::Automatic)
            QTRY_COMPARE(field.text(), QStringLiteral("2,500"));
        if (mode == LinkField::Notify)
            QTRY_COMPARE(notified.size(), 1);
        break;
    case Scenario::ServerEndsConversation:
        server->endAll();
        // The field learns of the end through its event loop, so the mode drops to 0 only while
        // QTRY_COMPARE runs events.
        QTRY_COMPARE(field.mode(), 0);
        break;
    case Scenario::ServerKilled:
        scalesim.kill();
        QVERIFY(scalesim.waitForFinished(10000));
        QTRY_COMPARE(field.mode(), 0);
        break;
    default:
        break;
    }
    // A signal too many would still be sitting in the socket; handling it first makes the counts
    // below strict.
    settle();
    QCOMPARE(field.mode(), modeAfter);
    QCOMPARE(field.text(), textAfter);
    QCOMPARE(changed.size(), changes);
    QCOMPARE(notified.size(), notices);
}

void TestLinkField::otherModesAreRefused()
{
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    LinkField field;
    field.setTopic(Topic);
    field.setItem(Gross);
    QVERIFY(field.setMode(1));
    // Values just below and just above the range 0 to 3, and one far outside it.
    for (int bad : {-1, 4, 99}) {
        QVERIFY(!field.setMode(bad));
        QCOMPARE(field.mode(), 1); // the open link stays as it was
    }
    // The mode number alone would not show that the link still works, so a new value has to come
    // through it.
    server.setValue(HuScale, Gross, QStringLiteral("3,000"));
    QTRY_COMPARE(field.text(), QStringLiteral("3,000"));
    QVERIFY(field.setMode(0));
    QVERIFY(field.setMode(0)); // closing a closed link does not fail either
    QCOMPARE(field.mode(), 0);
}

void TestLinkField::execute_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("expected");
    QTest::newRow("accepted command reported as refused") << 2 << true << true;
    QTest::newRow("refused command reported as sent") << 2 << false << false;
    // In mode 0 execute() has to fail although the handler would accept, and the handler must not
    // be called at all.
    QTest::newRow("command sent without a conversation") << 0 << true << false;
    QTest::newRow("command lost on a hot link") << 1 << true << true;
}

void TestLinkField::execute()
{
    QFETCH(int, mode);
    QFETCH(bool, accept);
    QFETCH(bool, expected);

    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    QStringList received;
    // Records before it answers, so a refused command is listed too. That is how the test tells
    // "refused by the server" from "never sent".
    server.setExecuteHandler([&](const QString &topic, const QString &command) {
        received << topic + u'/' + command;
        return accept;
    });

    LinkField field;
    field.setTopic(Topic);
    // In mode 2 the link is opened without an item; the item is set afterwards, while the link is
    // open, and must not disturb it.
    if (mode != 2)
        field.setItem(Gross);
    QCOMPARE(field.setMode(mode), true);
    if (mode == 2)
        field.setItem(QStringLiteral("foScale")); // as the link setup does
    // Commas, CR and a stray brace must arrive exactly as sent.
    const QString command = QStringLiteral("S{1}|G{8}|I{1}},\r\n\u00e4");
    QCOMPARE(field.execute(command), expected);
    server.run([] {}); // the handler ran before the answer; this orders the read
    // Each entry is the topic, a slash and the command, so the topic given to the handler is
    // checked along with the text.
    QCOMPARE(received, mode == 0 ? QStringList() : QStringList{HuScale + u'/' + command});
    QCOMPARE(field.mode(), mode); // a refused command leaves the link open
}

// The first command times out in the field while the server still holds it. The answer then
// arrives with nobody waiting for it and must not be matched to a later command.
void TestLinkField::lateAnswerAfterTimeoutIsDropped()
{
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    QSemaphore release;
    std::atomic<int> calls{0};
    server.setExecuteHandler([&](const QString &, const QString &command) {
        if (calls++ == 0)
            release.acquire(); // hold the first answer until the field gave up
        return command == QStringLiteral("second");
    });
    LinkField field;
    field.setTopic(Topic);
    // A tenth of a second is enough to let the first command time out. It is raised to 50 tenths
    // below, so that the later commands get their real answers.
    field.setTimeoutTenths(1);
    QVERIFY(field.setMode(2));
    QVERIFY(!field.execute(QStringLiteral("first")));
    // Only now, with the first execute() already failed, may the handler go on and its answer be
    // sent.
    release.release();
    field.setTimeoutTenths(50);
    // The first command's late OK must not be taken as the second's answer:
    // the second is refused by the handler.
    QVERIFY(!field.execute(QStringLiteral("refused")));
    // The handler accepts this command and no other. A field that is one answer behind would take
    // an earlier refusal for this one and fail here.
    QVERIFY(field.execute(QStringLiteral("second")));
    QCOMPARE(field.mode(), 2);
}

void TestLinkField::namesIgnoreCase_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("item");
    QTest::newRow("service compared by case") << "bsp|HUScale"
                                              << "GrossWeight";
    QTest::newRow("topic compared by case") << "BSP|huscale"
                                            << "GrossWeight";
    QTest::newRow("item compared by case") << "BSP|HUScale"
                                           << "GROSSWEIGHT";
    QTest::newRow("all compared by case") << "bSp|HuScAlE"
                                          << "grossweight";
}

void TestLinkField::namesIgnoreCase()
{
    QFETCH(QString, topic);
    QFETCH(QString, item);
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    LinkField field;
    field.setTopic(topic);
    field.setItem(item);
    QVERIFY(field.setMode(1));
    QCOMPARE(field.text(), QStringLiteral("1,250"));
    // The server's side is given yet another spelling, so the push as well as the opening has to
    // match without regard to case.
    server.setValue(QStringLiteral("HUSCALE"), QStringLiteral("grossWEIGHT"), QStringLiteral("2"));
    QTRY_COMPARE(field.text(), QStringLiteral("2"));
}

// Service names that cannot stand for a socket file in the link folder: empty, made of dots,
// holding a slash or a NUL, or too long.
void TestLinkField::hostileServiceNames_data()
{
    QTest::addColumn<QString>("service");
    QTest::newRow("empty name") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("climbs out of the folder") << QStringLiteral("../evil");
    QTest::newRow("absolute path") << QStringLiteral("/tmp/evil");
    QTest::newRow("slash inside") << QStringLiteral("a/b");
    // The length 6 is given by hand so that the NUL and the "x" after it stay in the string. As a
    // C string the name would end at "evil".
    QTest::newRow("NUL cuts the name") << QString::fromUtf16(u"evil\0x", 6);
    // A Unix socket address on Linux has room for 108 bytes of path, so 120 letters cannot fit
    // whatever the folder is.
    QTest::newRow("too long for a socket address") << QString(120, u'a');
}

void TestLinkField::hostileServiceNames()
{
    QFETCH(QString, service);
    RuntimeDir runtime;
    QVERIFY(!runtime.ensureLinkDir().isEmpty());
    // Sockets where a name used as a path would lead: none may be reached.
    linktest::SilentListener outside(runtime.path() + QStringLiteral("/evil.sock"));
    // Sits exactly where the NUL row would lead if the name were cut short, without the .sock
    // ending.
    linktest::SilentListener cut(runtime.linkDir() + QStringLiteral("/evil"));
    QVERIFY(outside.ok() && cut.ok());

    LinkField field;
    field.setTopic(service + QStringLiteral("|HUScale"));
    field.setItem(Gross);
    field.setTimeoutTenths(2);
    for (int mode : {1, 2, 3}) {
        QVERIFY(!field.setMode(mode));
        QCOMPARE(field.mode(), 0);
    }
    // A failed setMode is not enough: the field must not even have tried to connect to either
    // socket.
    QVERIFY(!outside.hasPendingClient());
    QVERIFY(!cut.hasPendingClient());

    // The server must turn down the same names. The folder listing then shows that it left no
    // file; QDir::System is needed because sockets are not listed without it.
    gravlink::linkserver::LinkServer server(service);
    QVERIFY(!server.listen());
    QCOMPARE(
        QDir(runtime.linkDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList{QStringLiteral("evil")});
}

void TestLinkField::untrustedLinkFolder_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::newRow("folder open to others") << "chmod";
    QTest::newRow("folder is a symbolic link") << "symlink";
    QTest::newRow("folder of another user") << "chown";
}

// The server is already listening when the folder is changed, and its socket can still be reached,
// so a refusal has to come from the check of the folder.
void TestLinkField::untrustedLinkFolder()
{
    QFETCH(QString, tamper);
    // Only root may give a folder to another user, so without root this row is skipped rather than
    // failed.
    if (tamper == u"chown" && ::geteuid() != 0)
        QSKIP("changing the owner needs root");
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    QVERIFY(server.listening());
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    const QByteArray dir = QFile::encodeName(runtime.linkDir());
    if (tamper == u"chmod") {
        QCOMPARE(::chmod(dir.constData(), 0755), 0);
    } else if (tamper == u"symlink") {
        const QByteArray real = QFile::encodeName(runtime.path() + QStringLiteral("/real"));
        // The folder moves away and a link takes its old name. The path still leads to the live
        // socket, but its last step is no longer a real folder.
        QCOMPARE(::rename(dir.constData(), real.constData()), 0);
        QCOMPARE(::symlink(real.constData(), dir.constData()), 0);
    } else {
        QCOMPARE(::chown(dir.constData(), 65534, 65534), 0);
    }

    LinkField field;
    field.setTopic(Topic);
    field.setItem(Gross);
    QVERIFY(!field.setMode(1));
    QCOMPARE(field.mode(), 0);
    // A server must refuse to listen in such a folder as well. It uses another service name, so
    // the socket already there cannot be the reason.
    gravlink::linkserver::LinkServer other(QStringLiteral("winwedge"));
    QVERIFY(!other.listen());
}

// "replies" holds the answer to OPEN and then the one to the advise; "later" is sent once the link
// is open. Rows with "opens" false fail during setMode, the others lose an open link.
void TestLinkField::hostilePeer_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("later");
    QTest::addColumn<bool>("opens");

    const QByteArray ok = "OK\n";
    // %2C is the escaped comma. Written plainly, "1,250" would be read as two fields, "1" and
    // "250".
    const QByteArray value = "OK,1%2C250\n";
    QTest::newRow("raw control byte in an answer")
        << QList<QByteArray>{"OK\r\n"} << QByteArray() << false;
    // G is not a hexadecimal digit; the next row has only one digit before the frame ends.
    QTest::newRow("bad escape in an answer")
        << QList<QByteArray>{ok, "OK,%G1\n"} << QByteArray() << false;
    QTest::newRow("cut escape in an answer")
        << QList<QByteArray>{ok, "OK,%4\n"} << QByteArray() << false;
    // The escape itself is well formed, but the byte FF occurs nowhere in valid UTF-8.
    QTest::newRow("invalid UTF-8 in an answer")
        << QList<QByteArray>{ok, "OK,%FF\n"} << QByteArray() << false;
    // Has no newline, so the frame never ends and the field must give up on its length.
    QTest::newRow("oversized answer")
        << QList<QByteArray>{ok, "OK," + QByteArray(70000, 'x')} << QByteArray() << false;
    // A bare OK is a full answer to a warm advise, but a hot link must be given the value with it.
    QTest::newRow("hot answer without value") << QList<QByteArray>{ok, ok} << QByteArray() << false;
    QTest::newRow("unknown verb as answer")
        << QList<QByteArray>{"HELLO\n"} << QByteArray() << false;
    QTest::newRow("malformed push later")
        << QList<QByteArray>{ok, value} << QByteArray("DATA,x,\x80\n") << true;
    QTest::newRow("oversized push later")
        << QList<QByteArray>{ok, value} << QByteArray(70000, 'D') << true;
    // A well-formed OK, wrong only because no request is waiting for an answer.
    QTest::newRow("answer nobody asked for")
        << QList<QByteArray>{ok, value} << QByteArray("OK\n") << true;
    QTest::newRow("push with missing field")
        << QList<QByteArray>{ok, value} << QByteArray("DATA,x\n") << true;
}

void TestLinkField::hostilePeer()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, later);
    QFETCH(bool, opens);
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    linktest::ScriptedPeer peer(dir + QStringLiteral("/bsp.sock"), replies);

    LinkField field;
    QSignalSpy changed(&field, &LinkField::changed);
    field.setTopic(Topic);
    field.setItem(Gross);
    field.setTimeoutTenths(50);
    QCOMPARE(field.setMode(1), opens);
    if (!opens) {
        QCOMPARE(field.mode(), 0);
        return;
    }
    QCOMPARE(field.text(), QStringLiteral("1,250"));
    peer.sendLater(later);
    // One bad push ends the link. The last good text stays, and the single change counted below is
    // the one from the opening.
    QTRY_COMPARE(field.mode(), 0);
    QCOMPARE(field.text(), QStringLiteral("1,250"));
    QCOMPARE(changed.size(), 1);
}

// The same bytes must give the same result however they are cut into
// reads: a protocol error in front of the hot advise's answer loses the
// conversation, and the set fails, also when the answer came in the same
// read behind it.
void TestLinkField::protocolErrorBeforeTheAnswer_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("rest");

    const QList<std::pair<const char *, QByteArray>> errors{
        {"unknown verb", "HELLO,1\n"},
        {"push with a missing field", "DATA,GrossWeight\n"},
        {"malformed frame", "DATA,GrossWeight,1\x01\n"},
        {"conversation ended", "END\n"},
    };
    for (const auto &[name, error] : errors) {
        // The OK for OPEN, then the error, then a valid answer to the advise. The valid part must
        // not rescue the link, even when it arrives in the same read.
        const QByteArray bytes = "OK\n" + error + "OK,1%2C250\n";
        // Cut 0 is the one write; every other cut sends the bytes in two.
        for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
            QTest::addRow("%s before the answer, cut at %d", name, int(cut))
                << bytes.left(cut) << bytes.mid(cut);
        }
    }
}

void TestLinkField::protocolErrorBeforeTheAnswer()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, rest);
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    // OPEN and the advise arrive in one write; the answers in two pieces.
    linktest::ScriptedPeer peer(dir + QStringLiteral("/bsp.sock"), {first, rest}, true);

    LinkField field;
    QSignalSpy lost(&field, &LinkField::linkLost);
    field.setTopic(Topic);
    field.setItem(Gross);
    QVERIFY(!field.setMode(1));
    QCOMPARE(field.mode(), 0);
    // The value "1,250" was in the stream behind the error, so an empty text shows that it was not
    // taken over.
    QCOMPARE(field.text(), QString());
    settle();
    QCOMPARE(lost.size(), 0); // a set never loses what it never had
}

// Forks a child that becomes another user and listens on the service's socket. Everything else
// about the link is in order, so the field has to fail on who owns the process at the other end.
void TestLinkField::serverOfAnotherUserIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a scale program as another user");
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    // Made before the fork, as the child keeps to plain system calls and only uses the finished
    // bytes.
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/bsp.sock"));
    QCOMPARE(::chmod(QFile::encodeName(runtime.path()).constData(), 0711), 0);
    // The other user must be able to create a socket in here, and 0711 on the parent folder lets
    // it pass through. This one is closed again before the field links.
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);

    // The child writes to "ready" once it listens. The test keeps the write end of "hold" open for
    // as long as the child is needed.
    int ready[2];
    int hold[2];
    QCOMPARE(::pipe(ready), 0);
    QCOMPARE(::pipe(hold), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The stranger: answers every line with OK, so only the check of the
        // peer's user can make the link fail. Plain system calls only.
        ::close(ready[0]);
        ::close(hold[1]);
        // The order matters: after setuid the process no longer has the right to change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = linktest::listenAtNative(path.constData());
        if (fd < 0)
            ::_exit(4);
        (void)!::write(ready[1], "r", 1);
        // The first entry is the listening socket and, after the accept, the one client. The
        // second reports a hang-up when the test closes its end of "hold", which ends the loop;
        // ten seconds without any event end it too.
        pollfd p[2] = {{fd, POLLIN, 0}, {hold[0], POLLIN, 0}};
        int client = -1;
        while (::poll(p, 2, 10000) > 0 && !(p[1].revents)) {
            if (client < 0) {
                client = ::accept(fd, nullptr, nullptr);
                p[0].fd = client;
                continue;
            }
            char buf[512];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            // One OK per newline, so two requests that arrive in a single read get two answers.
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n')
                    (void)!::send(client, "OK\n", 3, MSG_NOSIGNAL);
            }
        }
        ::_exit(0);
    }
    QVERIFY(child > 0);
    ::close(ready[1]);
    ::close(hold[0]);
    char c = 0;
    // With the parent's copy of the write end closed, a child that dies early makes this read
    // return 0 instead of blocking for ever.
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    // Back to the mode the link folder must have. Otherwise the check of the folder would refuse
    // the link and the test would pass for the wrong reason.
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0700), 0);

    LinkField field;
    field.setTopic(Topic);
    field.setTimeoutTenths(20);
    // Kept in a variable instead of being checked here, because a failing QVERIFY returns at once
    // and would leave the child neither released nor waited for.
    const bool opened = started && field.setMode(2);
    ::close(hold[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY(started);
    QVERIFY(!opened);
    QCOMPARE(field.mode(), 0);
}

// Two cases: the push belongs to a second field that is not waiting, or to the very field that
// waits for its command's answer.
void TestLinkField::pushesDuringAWaitAreKept_data()
{
    QTest::addColumn<bool>("ownConnection");
    QTest::newRow("push for another field lost during a wait") << false;
    QTest::newRow("push before the answer lost on its own link") << true;
}

void TestLinkField::pushesDuringAWaitAreKept()
{
    QFETCH(bool, ownConnection);
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    gravlink::linkserver::LinkServer *ls = server.server();
    // The command changes the weight before it is answered: the push is on
    // its way while the executing field waits.
    server.setExecuteHandler([ls](const QString &, const QString &command) {
        ls->setValue(HuScale, Gross, command);
        return true;
    });

    LinkField watcher;
    LinkField commander;
    QSignalSpy watched(&watcher, &LinkField::changed);
    QSignalSpy commanded(&commander, &LinkField::changed);
    for (LinkField *f : {&watcher, &commander}) {
        f->setTopic(Topic);
        f->setItem(Gross);
    }
    QVERIFY(watcher.setMode(1));
    // In the own-link case the commander is hot itself and receives the push; otherwise it is a
    // manual link and the watcher receives it.
    QVERIFY(commander.setMode(ownConnection ? 1 : 2));
    LinkField &executing = commander;
    LinkField &receiving = ownConnection ? commander : watcher;
    QSignalSpy &spy = ownConnection ? commanded : watched;
    // Taken after the links are open, so the change raised by each hot link's first value is not
    // counted as a push.
    const auto before = spy.size();

    QVERIFY(executing.execute(QStringLiteral("7,000")));
    // No handler ran inside the execute: the text is the old one yet.
    QCOMPARE(spy.size(), before);
    QCOMPARE(receiving.text(), QStringLiteral("1,250"));
    QTRY_COMPARE(receiving.text(), QStringLiteral("7,000"));
    // Exactly one more change: the push was kept during the wait and delivered once.
    QCOMPARE(spy.size(), before + 1);

    // A second command while the first push might still wait: both arrive,
    // in order.
    QVERIFY(executing.execute(QStringLiteral("8,000")));
    QVERIFY(executing.execute(QStringLiteral("9,000")));
    QTRY_COMPARE(receiving.text(), QStringLiteral("9,000"));
    // Three pushes in all since the count was taken: 7,000, 8,000 and 9,000. A push that was
    // merged or dropped would make the number smaller.
    QCOMPARE(spy.size(), before + 3);
}

void TestLinkField::setModeFromChangedHandler()
{
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    server.setValue(HuScale, QStringLiteral("ErrorNumber"), QStringLiteral("3"));
    LinkField field;
    field.setTopic(Topic);
    field.setItem(QStringLiteral("ErrorNumber"));
    int handled = 0;
    QList<bool> results;
    // As the error number's handler does: relink from inside the event.
    connect(&field, &LinkField::changed, &field, [&] {
        ++handled;
        // The relink brings the same value again. An equal text raises no changed signal, and that
        // is what stops this handler from calling itself without end.
        results << field.setMode(1);
    });
    QVERIFY(field.setMode(1));
    QCOMPARE(field.mode(), 1);
    QCOMPARE(field.text(), QStringLiteral("3"));
    QCOMPARE(handled, 1);
    QCOMPARE(results, QList<bool>{true});

    server.setValue(HuScale, QStringLiteral("ErrorNumber"), QStringLiteral("4"));
    QTRY_COMPARE(field.text(), QStringLiteral("4"));
    QCOMPARE(field.mode(), 1);
    // Still linked after relinking from the handler: the next value comes.
    server.setValue(HuScale, QStringLiteral("ErrorNumber"), QStringLiteral("5"));
    QTRY_COMPARE(field.text(), QStringLiteral("5"));
    // One call for each of the values 3, 4 and 5, and none for the relinks made inside the
    // handler.
    QCOMPARE(handled, 3);
    QTRY_COMPARE(server.conversations(), 1); // the relinked ones were closed
}

// The handler changes the text from inside the signal that reports it, so changed is raised a
// second time, nested in the first. Field and widget must both end on the shortened text.
void TestLinkField::carriageReturnCutFromChangedHandler()
{
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    server.setValue(HuScale, Gross, QStringLiteral("12,345\r\n"));
    gravlink::links::LinkLineEdit edit;
    LinkField &field = edit.link();
    QStringList seen;
    connect(&field, &LinkField::changed, &field, [&] {
        // Recorded before the cut, so each value from the server leaves two entries: as received,
        // then as cut.
        seen << field.text();
        const qsizetype cr = field.text().indexOf(u'\r');
        if (cr >= 0)
            field.setText(field.text().left(cr));
    });
    field.setTopic(Topic);
    field.setItem(Gross);
    QVERIFY(field.setMode(1));
    QCOMPARE(field.text(), QStringLiteral("12,345"));
    QCOMPARE(edit.text(), QStringLiteral("12,345"));
    // The carriage return comes first here, at index 0, so left(0) leaves an empty text although
    // digits follow.
    server.setValue(HuScale, Gross, QStringLiteral("\r2,000\r\r\n"));
    QTRY_COMPARE(seen.size(), 4);
    QCOMPARE(field.text(), QString());
    QCOMPARE(edit.text(), QString());
    QCOMPARE(seen, (QStringList{"12,345\r\n", "12,345", "\r2,000\r\r\n", ""}));
}

void TestLinkField::notifyHandlerSwitchesToAutomatic()
{
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    const QString counter = QStringLiteral("ConsecutiveNumber");
    server.setValue(HuScale, counter, QStringLiteral("1000"));
    LinkField field;
    field.setTopic(Topic);
    field.setItem(counter);
    bool flag = false;
    QString textWhenFlagged;
    connect(&field, &LinkField::notified, &field, [&] {
        // Going hot inside the notice fetches the current value before setMode returns, so the
        // text read two lines below is already the new one.
        field.setMode(1);
        flag = true;
        textWhenFlagged = field.text();
    });
    QVERIFY(field.setMode(3));
    // The warm link is open but has taken no value; a text here would hide whether the handler
    // fetched it.
    QCOMPARE(field.text(), QString());
    server.setValue(HuScale, counter, QStringLiteral("1001"));
    QTRY_VERIFY(flag);
    QCOMPARE(textWhenFlagged, QStringLiteral("1001"));
    QCOMPARE(field.mode(), 1);
    // Two changes in a row: the link is hot now and fires no notice.
    flag = false;
    server.setValue(HuScale, counter, QStringLiteral("1002"));
    QTRY_COMPARE(field.text(), QStringLiteral("1002"));
    QVERIFY(!flag);
}

void TestLinkField::setTextRaisesChangedOnlyOnChange()
{
    LinkField field;
    QSignalSpy changed(&field, &LinkField::changed);
    // The text is empty from the start, so setting an empty string is no change and raises
    // nothing.
    field.setText(QString());
    QCOMPARE(changed.size(), 0);
    field.setText(QStringLiteral("a"));
    field.setText(QStringLiteral("a"));
    QCOMPARE(changed.size(), 1);
    // The default timeout, 50 tenths, is five seconds.
    QCOMPARE(field.timeoutTenths(), 50);
}

void TestLinkField::widgetsMirrorTheField()
{
    gravlink::links::LinkLineEdit edit;
    QSignalSpy changed(&edit.link(), &LinkField::changed);
    edit.link().setText(QStringLiteral("1,250"));
    QCOMPARE(edit.text(), QStringLiteral("1,250"));
    // clear() empties the widget from code and must not count as a change of the field. With the
    // expected total of 3 there is room only for setText and the two keys typed.
    edit.clear();
    QTest::keyClicks(&edit, QStringLiteral("42"));
    QCOMPARE(edit.link().text(), QStringLiteral("42"));
    QCOMPARE(changed.size(), 3); // "1,250", "4", "42"

    gravlink::links::LinkLabel label;
    label.link().setText(QStringLiteral("Execute-Object:foScale"));
    QCOMPARE(label.text(), QStringLiteral("Execute-Object:foScale"));
}

// "connections" counts every connection since the start, the first one included: 1 means the
// conversation was kept and used again, 2 that a new one was made. The row names state the wrong
// outcome.
void TestLinkField::keptConversation_data()
{
    QTest::addColumn<QString>("secondTopic");
    QTest::addColumn<bool>("eventsBetween");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QString>("valueAfter");

    const QString other = QStringLiteral("BSP|Other");
    // clang-format off
    QTest::newRow("same topic connects anew")                 << Topic << false << 1 << "2,500";
    QTest::newRow("same topic connects anew after events")     << Topic << true << 1 << "2,500";
    QTest::newRow("topic in another case connects anew")       << "bsp|huscale" << false << 1 << "2,500";
    // A conversation belongs to one topic, so another topic needs its own connection and shows its
    // own value.
    QTest::newRow("new topic rides the old conversation")      << other << false << 2 << "9,000";
    QTest::newRow("new topic after events rides the old one")  << other << true << 2 << "9,000";
    // clang-format on
}

void TestLinkField::keptConversation()
{
    QFETCH(QString, secondTopic);
    QFETCH(bool, eventsBetween);
    QFETCH(int, connections);
    QFETCH(QString, valueAfter);

    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    ConnectionCounter counter(server);
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    server.setValue(QStringLiteral("Other"), Gross, QStringLiteral("9,000"));

    LinkField field;
    QSignalSpy changed(&field, &LinkField::changed);
    field.setTopic(Topic);
    field.setItem(Gross);
    QVERIFY(field.setMode(1));
    // Mode 0 stops the link but may keep the conversation, which is what the connection count
    // below is about.
    QVERIFY(field.setMode(0));
    // A change while the mode is 0 must not reach the field ...
    server.setValue(HuScale, Gross, QStringLiteral("2,500"));
    if (eventsBetween)
        settle();
    QCOMPARE(field.text(), QStringLiteral("1,250"));
    QCOMPARE(changed.size(), 1);

    // ... and the next link must start from the current value.
    field.setTopic(secondTopic);
    QVERIFY(field.setMode(1));
    QCOMPARE(field.mode(), 1);
    QCOMPARE(field.text(), valueAfter);
    // The opening's 1,250 and the value of the second link. The change made in mode 0 adds no
    // event of its own.
    QCOMPARE(changed.size(), 2);
    // mid(4) drops "BSP|" and leaves the topic: "BSP|Other" becomes "Other".
    server.setValue(secondTopic.mid(4), Gross, QStringLiteral("3,000"));
    QTRY_COMPARE(field.text(), QStringLiteral("3,000"));
    QCOMPARE(changed.size(), 3);
    QCOMPARE(counter.count(), connections);
    // The conversation on the old topic is closed, not left behind.
    QTRY_COMPARE(server.conversations(), 1);
}

// Takes one field through hot, warm, hot and two manual links without passing through mode 0, and
// expects a single connection for all of it.
void TestLinkField::modeChangesShareTheConversation()
{
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    ConnectionCounter counter(server);
    const QString number = QStringLiteral("ConsecutiveNumber");
    server.setValue(HuScale, number, QStringLiteral("1000"));
    QStringList commands;
    server.setExecuteHandler([&](const QString &, const QString &command) {
        commands << command;
        return true;
    });

    LinkField field;
    QSignalSpy changed(&field, &LinkField::changed);
    QSignalSpy notified(&field, &LinkField::notified);
    field.setTopic(Topic);
    field.setItem(number);

    // The running number's round of a post registration: hot, warm, a
    // notice, hot again.
    QVERIFY(field.setMode(1));
    QCOMPARE(field.text(), QStringLiteral("1000"));
    QVERIFY(field.setMode(3));
    server.setValue(HuScale, number, QStringLiteral("1001"));
    QTRY_COMPARE(notified.size(), 1);
    // The notice carries no value into the text; the 1001 appears only when the link turns hot
    // again.
    QCOMPARE(field.text(), QStringLiteral("1000"));
    QVERIFY(field.setMode(1));
    QCOMPARE(field.text(), QStringLiteral("1001"));
    // A warm advise left for a hot one sends no more notices.
    server.setValue(HuScale, number, QStringLiteral("1002"));
    QTRY_COMPARE(field.text(), QStringLiteral("1002"));
    settle();
    QCOMPARE(notified.size(), 1);

    // The command link of two setups in a row: each sends its command.
    for (int setup = 0; setup < 2; ++setup) {
        QVERIFY(field.setMode(2));
        // Changing the item in mode 2 must not end the conversation, as the command that follows
        // still has to go out.
        field.setItem(QStringLiteral("foScale"));
        QVERIFY(field.execute(QStringLiteral("S{1}|G{1}|I{3}")));
        field.setItem(number);
    }
    // An empty job on the server's thread, so that its writes to "commands" are finished before
    // the list is read here.
    server.run([] {});
    QCOMPARE(commands.size(), 2);
    // A hot link left for mode 2 delivers nothing more.
    server.setValue(HuScale, number, QStringLiteral("1003"));
    settle();
    QCOMPARE(field.text(), QStringLiteral("1002"));
    // The three values 1000, 1001 and 1002. The 1003 was set while the field was in mode 2 and
    // must not appear.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(counter.count(), 1);
}

// "eventsBetween" tells whether the event loop runs while the mode is 0. Without it the old pushes
// are still unread in the socket when the next link is set, and have to be dropped there.
void TestLinkField::nothingArrivesInModeZero_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("eventsBetween");
    QTest::addColumn<bool>("otherItem");
    // clang-format off
    QTest::newRow("hot link delivers data in mode 0")           << 1 << true << false;
    QTest::newRow("hot link re-opened delivers stale data")     << 1 << false << false;
    QTest::newRow("hot link on a new item takes the old data")  << 1 << false << true;
    QTest::newRow("warm link notifies in mode 0")               << 3 << true << false;
    QTest::newRow("warm link re-opened fires a stale notice")   << 3 << false << false;
    QTest::newRow("warm link on a new item fires the old one")  << 3 << false << true;
    // clang-format on
}

void TestLinkField::nothingArrivesInModeZero()
{
    QFETCH(int, mode);
    QFETCH(bool, eventsBetween);
    QFETCH(bool, otherItem);
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    const QString unit = QStringLiteral("ScaleUnit");
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    server.setValue(HuScale, unit, QStringLiteral("kg"));

    LinkField field;
    QSignalSpy changed(&field, &LinkField::changed);
    QSignalSpy notified(&field, &LinkField::notified);
    field.setTopic(Topic);
    field.setItem(Gross);
    QVERIFY(field.setMode(mode));
    // 1 for a hot link, which has taken its first value, and 0 for a warm one.
    const auto changes = changed.size();
    QVERIFY(field.setMode(0));
    for (const char *value : {"2,000", "3,000", "4,000"})
        server.setValue(HuScale, Gross, QString::fromLatin1(value));
    if (eventsBetween) {
        settle();
        QCOMPARE(changed.size(), changes);
        QCOMPARE(notified.size(), 0);
        server.run([] {}); // the stop has been read by now
        server.setValue(HuScale, Gross, QStringLiteral("5,000"));
        settle();
        QCOMPARE(changed.size(), changes);
        QCOMPARE(notified.size(), 0);
    }
    // What came in mode 0 stays out of the new link too.
    const QString item = otherItem ? unit : Gross;
    field.setItem(item);
    QVERIFY(field.setMode(mode));
    settle();
    QCOMPARE(notified.size(), 0);
    // The value the server holds at the moment of the new link: the unit's own, the late 5,000, or
    // the last of the three values set in a row.
    const QString now = otherItem       ? QStringLiteral("kg")
                        : eventsBetween ? QStringLiteral("5,000")
                                        : QStringLiteral("4,000");
    if (mode == 1) {
        QCOMPARE(field.text(), now);
        // Only one more change: the 2,000 and 3,000 pushed before must not show up as steps on the
        // way to the current value.
        QCOMPARE(changed.size(), changes + 1);
    } else {
        QCOMPARE(field.text(), QString());
        QCOMPARE(changed.size(), 0);
    }
    // And the link works on: one change, one event; the old item is quiet.
    if (otherItem)
        server.setValue(HuScale, Gross, QStringLiteral("9,000"));
    // Sent after the change of the old item, so when this value has arrived an unwanted event from
    // the old one would have come before it.
    server.setValue(HuScale, item, QStringLiteral("6,000"));
    if (mode == 1)
        QTRY_COMPARE(field.text(), QStringLiteral("6,000"));
    else
        QTRY_COMPARE(notified.size(), 1);
    settle();
    QCOMPARE(notified.size(), mode == 1 ? 0 : 1);
    // For a hot link 1 + 2 = 3: the first value, the one found on linking again, and 6,000.
    QCOMPARE(changed.size(), mode == 1 ? changes + 2 : 0);
}

void TestLinkField::refusedItemKeepsModeZero()
{
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    ConnectionCounter counter(server);
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    LinkField field;
    QSignalSpy notified(&field, &LinkField::notified);
    field.setTopic(Topic);
    field.setItem(QStringLiteral("Nothing"));
    // Repeated and mixed, because each refusal must leave the field able to ask again over the
    // kept conversation.
    for (int mode : {1, 3, 1}) {
        QVERIFY(!field.setMode(mode));
        QCOMPARE(field.mode(), 0);
        QCOMPARE(field.text(), QString());
    }
    QVERIFY(!field.execute(QStringLiteral("S{1}"))); // no link, whatever is kept
    field.setItem(Gross);
    QVERIFY(field.setMode(3));
    field.setItem(QStringLiteral("Nothing"));
    // Unlike a mode number out of range, which leaves the open link alone, a refused item gives up
    // the warm link that was there and ends in mode 0.
    QVERIFY(!field.setMode(1));
    QCOMPARE(field.mode(), 0);
    // The warm advise on the good item is stopped, not left running.
    server.setValue(HuScale, Gross, QStringLiteral("2,000"));
    settle();
    QCOMPARE(notified.size(), 0);
    field.setItem(Gross);
    QVERIFY(field.setMode(1));
    QCOMPARE(field.text(), QStringLiteral("2,000"));
    // A refused item does not cost the conversation: all these attempts went over one connection.
    QCOMPARE(counter.count(), 1);
}

void TestLinkField::deadConversationIsReplaced_data()
{
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<int>("mode");
    QTest::newRow("ended conversation fails the hot link") << false << 1;
    QTest::newRow("ended conversation fails the manual link") << false << 2;
    QTest::newRow("hung-up conversation fails the hot link") << true << 1;
    QTest::newRow("hung-up conversation fails the warm link") << true << 3;
}

// The conversation kept after mode 0 dies before the field is used again. The next setMode has to
// notice that by itself and connect anew instead of failing.
void TestLinkField::deadConversationIsReplaced()
{
    QFETCH(bool, hangUp);
    QFETCH(int, mode);
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    std::unique_ptr<linktest::ScriptedPeer> peer;
    std::unique_ptr<ServerThread> server;
    if (hangUp) {
        // A peer that answers OPEN and the advise, then goes without END.
        peer = std::make_unique<linktest::ScriptedPeer>(
            dir + QStringLiteral("/bsp.sock"),
            QList<QByteArray>{"OK\n", mode == 1 ? "OK,1%2C250\n" : "OK\n"});
    } else {
        server = std::make_unique<ServerThread>(QStringLiteral("BSP"));
        server->setValue(HuScale, Gross, QStringLiteral("1,250"));
    }

    LinkField field;
    QSignalSpy changed(&field, &LinkField::changed);
    field.setTopic(Topic);
    field.setItem(Gross);
    QVERIFY(field.setMode(mode));
    QVERIFY(field.setMode(0));
    // No event loop runs from here to the set: only the set can find out.
    if (hangUp) {
        // Destroying the peer comes first, as the new server listens for the same service in the
        // same folder.
        peer.reset();
        server = std::make_unique<ServerThread>(QStringLiteral("BSP"));
        QVERIFY2(server->listening(), qPrintable(server->error()));
    } else {
        // The conversation is ended on the server's side while this thread handles no events, so
        // the field still takes it for usable.
        server->endAll();
    }
    server->setValue(HuScale, Gross, QStringLiteral("7,000"));
    QVERIFY(field.setMode(mode));
    QCOMPARE(field.mode(), mode);
    if (mode == 1)
        QCOMPARE(field.text(), QStringLiteral("7,000"));
    // A manual link shows no value, so a command that is answered is the proof that the new
    // conversation works.
    if (mode == 2)
        QVERIFY(field.execute(QStringLiteral("S{1}")));
    server->setValue(HuScale, Gross, QStringLiteral("8,000"));
    if (mode == 1)
        QTRY_COMPARE(field.text(), QStringLiteral("8,000"));
    settle();
    QCOMPARE(field.mode(), mode);
    // Only the new conversation may remain on the server.
    QCOMPARE(server->conversations(), 1);
}

// Supplies main() with the application object that the widgets and the event loop need. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestLinkField)
#include "tst_linkfield.moc"
