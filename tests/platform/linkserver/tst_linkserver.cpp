/*
 * Drives a LinkServer over its Unix socket with RawClient, a bare client that sends raw bytes and
 * reads the answers line by line, so that the tests hold the wire format itself. Mostly the server
 * runs on the thread of a ServerThread, which leaves the test's thread free to block in poll.
 * HeldCommands builds on that: it keeps the responders of commands, so that a test chooses when
 * they are answered. One test has the server on its own thread instead, because there a responder
 * is used after the server is gone.
 */
#include "LinkTestSupport.h"

#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

using gravlink::linkserver::ExecuteResponder;
using gravlink::linkserver::LinkServer;
using linktest::RuntimeDir;
using linktest::ServerThread;

namespace {

// A hand-held client, as a third party would write it.
class RawClient
{
public:
    explicit RawClient(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // False after a failed connect and after close(). True does not mean that the server has taken
    // the client: a connect succeeds as soon as the listening socket has queued it.
    bool ok() const { return m_fd >= 0; }
    // MSG_NOSIGNAL turns a write to a server that hung up into an error instead of a SIGPIPE that
    // would kill the test program. The result is dropped because the next line() shows what became
    // of the conversation; with the oversized frame the server may close while bytes are still
    // being sent.
    void send(const QByteArray &bytes)
    {
        (void)!::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
    }
    // The next line without its line feed; "<closed>" when the scale program
    // hung up, "<silent>" when nothing came within ten seconds.
    QByteArray line()
    {
        // The buffer is searched before the socket is read, since one recv may bring several lines
        // or a part of one. After "OK\nOK,1\n" the first call returns "OK" and leaves "OK,1\n" for
        // the second. So lines that came before a hang-up are handed out first, and "<closed>"
        // only after them.
        for (;;) {
            const qsizetype nl = m_in.indexOf('\n');
            if (nl >= 0) {
                const QByteArray l = m_in.first(nl);
                m_in.remove(0, nl + 1);
                return l;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return "<silent>";
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            // The end of the stream and a receive error, such as a reset by the peer, count alike
            // as closed.
            if (n <= 0)
                return "<closed>";
            m_in.append(buf, n);
        }
    }

    void close()
    {
        ::close(m_fd);
        // Keeps the destructor from closing the same number again, which by then may belong to
        // another descriptor.
        m_fd = -1;
    }

private:
    int m_fd = -1;
    // Received but not yet returned by line(): whole lines, or the start of one.
    QByteArray m_in;
};

// A scale program that answers its commands later: the responders it was
// given, to be answered by the test on the server's thread.
struct HeldCommands
{
    // The handler is set on the server's thread, where it also runs. It captures this, so the
    // object must stay where it is while commands can still arrive.
    explicit HeldCommands(ServerThread &s) : server(s)
    {
        server.run([this] {
            server.server()->setDeferredExecuteHandler(
                [this](const QString &, const QString &, ExecuteResponder r) {
                    // Moving the responder out of the handler keeps the command unanswered after
                    // the handler returns. The place in held is the order of arrival.
                    held.push_back(std::move(r));
                });
        });
    }
    ~HeldCommands()
    {
        server.run([this] { held.clear(); }); // an unanswered one refuses, on its thread
    }
    // Waits until the n-th command (from 1) has reached the handler.
    bool arrived(int n)
    {
        // held never shrinks during a test, so n counts the answered commands too. It starts at 1
        // while answer() and pending() take an index from 0: once arrived(2) holds, answer(1) is
        // valid. A command that does not come makes this false after the default timeout of
        // qWaitFor.
        return QTest::qWaitFor([&] {
            qsizetype got = 0;
            // run() has to be finished when it returns, as got is a local variable that is read
            // right after it.
            server.run([&] { got = qsizetype(held.size()); });
            return got >= n;
        });
    }
    // A verdict is "ok" or "no:<reason>"; what follows the first colon is the reason. "no:busy"
    // refuses with "busy", and "no:" with an empty reason, which the client is to see as
    // "NO,refused".
    void answer(int i, const QString &verdict)
    {
        server.run([&] {
            ExecuteResponder &r = held.at(size_t(i));
            if (verdict == u"ok")
                r.accept();
            else
                r.refuse(verdict.section(u':', 1));
        });
    }
    bool pending(int i)
    {
        bool p = false;
        server.run([&] { p = held.at(size_t(i)).isPending(); });
        return p;
    }

    ServerThread &server;
    std::vector<ExecuteResponder> held; // touched on the server's thread only
};

} // namespace

// A test makes its RuntimeDir before its servers and clients, so these are destroyed first and the
// directory outlasts their sockets. Nothing is shared between the tests.
class TestLinkServer : public QObject
{
    Q_OBJECT

private slots:
    void conversation_data();
    void conversation();
    void pushesFollowAdvises();
    void deferredAnswerKeepsTheOrder_data();
    void deferredAnswerKeepsTheOrder();
    void answerOwedToAnEndedConversation_data();
    void answerOwedToAnEndedConversation();
    void responderOutlivesItsServer_data();
    void responderOutlivesItsServer();
    void staleSocketIsReplacedLiveOneKept();
    void clientOfAnotherUserIsRefused();
};

void TestLinkServer::conversation_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<QByteArray>>("answers");
    using L = QList<QByteArray>;

    QTest::newRow("request before the topic is open")
        << QByteArray("REQUEST,GrossWeight\n") << L{"NO,no conversation"};
    QTest::newRow("unknown topic accepted") << QByteArray("OPEN,Other\n") << L{"NO,unknown topic"};
    // Topic and item are both found whatever their case. The comma and the CR LF in the value come
    // back escaped, so the answer stays one line.
    QTest::newRow("topic compared by case")
        << QByteArray("OPEN,huscale\nREQUEST,grossWEIGHT\n") << L{"OK", "OK,1%2C250%0D%0A"};
    QTest::newRow("unknown item answered")
        << QByteArray("OPEN,HUScale\nREQUEST,Nothing\nADVISE,Nothing,HOT\n")
        << L{"OK", "NO,unknown item", "NO,unknown item"};
    QTest::newRow("second open accepted")
        << QByteArray("OPEN,HUScale\nOPEN,HUScale\n") << L{"OK", "NO,conversation already open"};
    // A WARM advise is answered by a bare OK, a HOT one by OK with the present value. The second
    // advise of the same item is accepted, and a kind that is not known is a bad request.
    QTest::newRow("advise kinds confused")
        << QByteArray("OPEN,HUScale\nADVISE,GrossWeight,WARM\nADVISE,GrossWeight,HOT\n"
                      "ADVISE,GrossWeight,LUKEWARM\n")
        << L{"OK", "OK", "OK,1%2C250%0D%0A", "NO,bad request"};
    QTest::newRow("unadvise of nothing accepted")
        << QByteArray("OPEN,HUScale\nUNADVISE,GrossWeight\nADVISE,GrossWeight,WARM\n"
                      "UNADVISE,grossweight\n")
        << L{"OK", "NO,not advised", "OK", "OK"};
    // The shape is checked before the state: REQUEST without an item is a bad request here
    // although no topic is open. The client is not cut off for it, since the four frames get four
    // answers.
    QTest::newRow("unknown verb or field count")
        << QByteArray("HELLO\nOPEN\nOPEN,HUScale,x\nREQUEST\n")
        << L{"NO,bad request", "NO,bad request", "NO,bad request", "NO,bad request"};
    QTest::newRow("execute before open") << QByteArray("EXECUTE,x\n") << L{"NO,no conversation"};
    QTest::newRow("execute answered")
        << QByteArray("OPEN,HUScale\nEXECUTE,ok\nEXECUTE,no\n") << L{"OK", "OK", "NO,refused"};
    // A malformed frame, unlike a bad request, ends the conversation: the good REQUEST behind it
    // gets no answer.
    QTest::newRow("malformed frame kept alive")
        << QByteArray("OPEN,HUScale\nREQUEST,Gross\x01Weight\nREQUEST,GrossWeight\n")
        << L{"OK", "<closed>"};
    // There is no line feed behind the 70000 bytes, so the server has to give up on the length
    // alone and not wait for the end of the line.
    QTest::newRow("oversized frame kept alive")
        << QByteArray("OPEN,HUScale\n") + QByteArray(70000, 'R') << L{"OK", "<closed>"};
    QTest::newRow("end not closing") << QByteArray("END\n") << L{"<closed>"};
    QTest::newRow("ping not answered") << QByteArray("PING\nOPEN,HUScale\nPING\nPING,x\n")
                                       << L{"OK", "OK", "OK", "NO,bad request"};
    // The three frames arrive together, so the answer may still be on its way out when END is
    // handled. It must be sent before the socket closes.
    QTest::newRow("answer in front of end lost")
        << QByteArray("OPEN,HUScale\nREQUEST,GrossWeight\nEND\n")
        << L{"OK", "OK,1%2C250%0D%0A", "<closed>"};
    QTest::newRow("answer in front of a malformed frame lost")
        << QByteArray("OPEN,HUScale\nREQUEST,GrossWeight\n\x01\n")
        << L{"OK", "OK,1%2C250%0D%0A", "<closed>"};
}

void TestLinkServer::conversation()
{
    QFETCH(QByteArray, sent);
    QFETCH(QList<QByteArray>, answers);
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    QVERIFY(server.listening());
    server.setValue(QStringLiteral("HUScale"), QStringLiteral("GrossWeight"),
                    QStringLiteral("1,250\r\n"));
    server.setExecuteHandler(
        [](const QString &, const QString &command) { return command == QStringLiteral("ok"); });
    RawClient client(runtime.linkDir() + QStringLiteral("/bsp.sock"));
    QVERIFY(client.ok());
    // The whole row goes out in one send, so the server also has to split the frames and answer
    // them in order.
    client.send(sent);
    for (const QByteArray &expected : answers)
        QCOMPARE(client.line(), expected);
}

void TestLinkServer::pushesFollowAdvises()
{
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("winwedge"));
    const QString com1 = QStringLiteral("com1");
    server.setValue(com1, QStringLiteral("field(4)"), QStringLiteral("1,0"));
    server.setValue(com1, QStringLiteral("field(5)"), QStringLiteral("kg"));
    RawClient hot(runtime.linkDir() + QStringLiteral("/winwedge.sock"));
    RawClient warm(runtime.linkDir() + QStringLiteral("/winwedge.sock"));
    RawClient valued(runtime.linkDir() + QStringLiteral("/winwedge.sock"));
    hot.send("OPEN,COM1\nADVISE,FIELD(4),HOT\n");
    warm.send("OPEN,com1\nADVISE,field(4),WARM\n");
    valued.send("OPEN,com1\nADVISE,Field(4),WARMVALUE\n");
    // The answers to the advises are read before the value changes. Otherwise a change could come
    // before an advise was in place, and its push would be missing.
    QCOMPARE(valued.line(), "OK");
    QCOMPARE(valued.line(), "OK");
    QCOMPARE(hot.line(), "OK");
    QCOMPARE(hot.line(), "OK,1%2C0");
    QCOMPARE(warm.line(), "OK");
    QCOMPARE(warm.line(), "OK");

    server.setValue(com1, QStringLiteral("field(4)"), QStringLiteral("2,0"));
    server.setValue(com1, QStringLiteral("field(4)"), QStringLiteral("2,0")); // no change, no push
    server.setValue(com1, QStringLiteral("field(5)"), QStringLiteral("g"));   // not advised
    server.setValue(com1, QStringLiteral("field(4)"), QStringLiteral("3,0"));
    // Pushes name the item as the client spelled it.
    QCOMPARE(hot.line(), "DATA,FIELD(4),2%2C0");
    QCOMPARE(hot.line(), "DATA,FIELD(4),3%2C0");
    // WARM tells only that the value changed, WARMVALUE adds the new value to the notice, and HOT
    // sends it as DATA. Two changes give two notices, not one.
    QCOMPARE(warm.line(), "NOTICE,field(4)");
    QCOMPARE(warm.line(), "NOTICE,field(4)");
    QCOMPARE(valued.line(), "NOTICE,Field(4),2%2C0");
    QCOMPARE(valued.line(), "NOTICE,Field(4),3%2C0");
    // The item was advised as FIELD(4) and is given up as field(4). A push for field(5) sent by
    // mistake would stand in the socket before these answers and be read in their place.
    hot.send("UNADVISE,field(4)\nREQUEST,field(5)\n");
    QCOMPARE(hot.line(), "OK");
    QCOMPARE(hot.line(), "OK,g");

    // The server says END itself before it hangs up, whereas an END from the client is answered by
    // the closing alone.
    server.endAll();
    QCOMPARE(hot.line(), "END");
    QCOMPARE(hot.line(), "<closed>");
    QCOMPARE(warm.line(), "END");
}

void TestLinkServer::deferredAnswerKeepsTheOrder_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("verdicts"); // per command, in order: "ok" or "no:<reason>"
    QTest::addColumn<QList<QByteArray>>("answers");
    using L = QList<QByteArray>;

    // The value changes while the command waits: a request answered out of
    // turn would still carry the old one, and come before the DATA push.
    QTest::newRow("request behind a waiting command answered first")
        << QByteArray("OPEN,HUScale\nADVISE,GrossWeight,HOT\nEXECUTE,x\nREQUEST,GrossWeight\n"
                      "PING\n")
        << QStringList{"ok"} << L{"OK", "OK,1", "DATA,GrossWeight,2", "OK", "OK,2", "OK"};
    QTest::newRow("refusal's reason lost")
        << QByteArray("OPEN,HUScale\nEXECUTE,x\nEXECUTE,y\n") << QStringList{"no:busy", "no:"}
        << L{"OK", "NO,busy", "NO,refused"};
    // Traced: x is refused with "first", only then does y count as the next command and get its
    // OK, and the request behind both reads 2, the value set while x was waiting.
    QTest::newRow("second command handled before the first is answered")
        << QByteArray("OPEN,HUScale\nEXECUTE,x\nEXECUTE,y\nREQUEST,GrossWeight\n")
        << QStringList{"no:first", "ok"} << L{"OK", "NO,first", "OK", "OK,2"};
    // END waits its turn like the other frames: the owed answer goes out first, then the socket
    // closes, and the REQUEST behind END is not answered.
    QTest::newRow("end behind a waiting command cuts its answer")
        << QByteArray("OPEN,HUScale\nEXECUTE,x\nEND\nREQUEST,GrossWeight\n") << QStringList{"ok"}
        << L{"OK", "OK", "<closed>"};
}

void TestLinkServer::deferredAnswerKeepsTheOrder()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, verdicts);
    QFETCH(QList<QByteArray>, answers);
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    QVERIFY(server.listening());
    server.setValue(QStringLiteral("HUScale"), QStringLiteral("GrossWeight"), QStringLiteral("1"));
    HeldCommands commands(server);
    RawClient client(runtime.linkDir() + QStringLiteral("/bsp.sock"));
    client.send(sent);
    for (int i = 0; i < verdicts.size(); ++i) {
        // A later command comes to the handler once the one before it is answered, so the wait has
        // to stand inside the loop and not in front of it.
        QVERIFY(commands.arrived(i + 1));
        if (i == 0) // pushes go on while the answer waits
            server.setValue(QStringLiteral("HUScale"), QStringLiteral("GrossWeight"),
                            QStringLiteral("2"));
        QVERIFY(commands.pending(i));
        commands.answer(i, verdicts.at(i));
        QVERIFY(!commands.pending(i));
        // By now the next command may be waiting. If the used responder still worked, this would
        // accept that command, and the row with "no:first" and "ok" or the one with "no:busy"
        // would get a wrong or an extra line.
        commands.answer(i, QStringLiteral("ok")); // a second answer: nothing
    }
    for (const QByteArray &expected : answers)
        QCOMPARE(client.line(), expected);
}

void TestLinkServer::answerOwedToAnEndedConversation_data()
{
    QTest::addColumn<bool>("clientLeaves"); // else the scale program ends every conversation
    QTest::newRow("client hangs up") << true;
    QTest::newRow("scale program ends the conversations") << false;
}

void TestLinkServer::answerOwedToAnEndedConversation()
{
    QFETCH(bool, clientLeaves);
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    QVERIFY(server.listening());
    server.setValue(QStringLiteral("HUScale"), QStringLiteral("GrossWeight"), QStringLiteral("1"));
    HeldCommands commands(server);
    const QString path = runtime.linkDir() + QStringLiteral("/bsp.sock");
    RawClient gone(path);
    gone.send("OPEN,HUScale\nEXECUTE,x\n");
    QVERIFY(commands.arrived(1));
    // Takes the answer to OPEN out of the way, so that the next line read is the END of the other
    // branch.
    QCOMPARE(gone.line(), "OK");
    if (clientLeaves) {
        gone.close();
    } else {
        server.endAll();
        QCOMPARE(gone.line(), "END");
        QCOMPARE(gone.line(), "<closed>");
    }
    // The server learns of a hang-up on its own thread some time after close(), so the test waits
    // for the count to fall to 0 before it looks at the responder.
    QVERIFY(QTest::qWaitFor([&] { return server.conversations() == 0; }));
    // The end of the conversation settles the responder although nobody answered it.
    QVERIFY(!commands.pending(0));

    // The old responder must not answer the command of the next conversation.
    RawClient next(path);
    next.send("OPEN,HUScale\nEXECUTE,y\nPING\n");
    // The responder of the ended conversation is still in held at index 0, so the new command is
    // the second to arrive and has index 1.
    QVERIFY(commands.arrived(2));
    // If this reached the new conversation, the line after the answer to OPEN would be "OK" and
    // not "NO,second".
    commands.answer(0, QStringLiteral("ok"));
    commands.answer(1, QStringLiteral("no:second"));
    QCOMPARE(next.line(), "OK");
    QCOMPARE(next.line(), "NO,second");
    QCOMPARE(next.line(), "OK");
}

void TestLinkServer::responderOutlivesItsServer_data()
{
    QTest::addColumn<bool>("answerFirst"); // answered just before the server goes
    QTest::addColumn<QList<QByteArray>>("answers");
    using L = QList<QByteArray>;
    // Answered: the held request is to be taken at the next pass, which
    // never comes for this server.
    QTest::newRow("answered, held request taken by a dead server")
        << true << L{"OK", "OK", "END", "<closed>"};
    // The EXECUTE is left without an answer: after the OK for OPEN the client sees only END and
    // the hang-up.
    QTest::newRow("unanswered, answered on a dead server") << false << L{"OK", "END", "<closed>"};
}

void TestLinkServer::responderOutlivesItsServer()
{
    QFETCH(bool, answerFirst);
    QFETCH(QList<QByteArray>, answers);
    // On this thread, so that the responder can be used after its server.
    RuntimeDir runtime;
    auto server = std::make_unique<LinkServer>(QStringLiteral("BSP"));
    QVERIFY(server->listen());
    server->setValue(QStringLiteral("HUScale"), QStringLiteral("GrossWeight"), QStringLiteral("1"));
    std::vector<ExecuteResponder> held;
    server->setDeferredExecuteHandler([&](const QString &, const QString &, ExecuteResponder r) {
        held.push_back(std::move(r));
    });
    RawClient client(runtime.linkDir() + QStringLiteral("/bsp.sock"));
    client.send("OPEN,HUScale\nEXECUTE,x\nREQUEST,GrossWeight\n");
    // The server shares this thread, so it can accept and read only while qWaitFor runs the event
    // loop.
    QVERIFY(QTest::qWaitFor([&] { return held.size() == 1; }));
    // Taken out of held so that the test has the responder by itself, beyond the life of the
    // server.
    ExecuteResponder late = std::move(held.front());
    if (answerFirst)
        late.accept();
    // Destroying the server ends the conversation. What it wrote stays in the client's socket, so
    // the lines can be read below although no server is left to run.
    server.reset();
    QTest::qWait(0); // a pass of the event loop, for anything left posted
    QVERIFY(!late.isPending());
    late.refuse(); // nothing, and nothing on destruction either
    for (const QByteArray &expected : answers)
        QCOMPARE(client.line(), expected);
}

void TestLinkServer::staleSocketIsReplacedLiveOneKept()
{
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    {
        // A socket file that nobody listens on any more.
        linktest::SilentListener dead(dir + QStringLiteral("/bsp.sock"));
        QVERIFY(dead.ok());
    }
    {
        ServerThread first(QStringLiteral("BSP"));
        QVERIFY2(first.listening(), qPrintable(first.error()));
        // "bsp" and "BSP" lead to the same socket file, bsp.sock. The first server still listens
        // on it, so the second must fail and leave it alone.
        ServerThread second(QStringLiteral("bsp"));
        QVERIFY(!second.listening());
        QVERIFY(second.error().contains(QStringLiteral("served already")));
    }
    // Something that is not a socket is not removed.
    QFile file(dir + QStringLiteral("/winwedge.sock"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    ServerThread third(QStringLiteral("winwedge"));
    QVERIFY(!third.listening());
    QVERIFY(QFile::exists(file.fileName()));
}

void TestLinkServer::clientOfAnotherUserIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to connect as another user");
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    QVERIFY(server.listening());
    server.setValue(QStringLiteral("HUScale"), QStringLiteral("GrossWeight"), QStringLiteral("1"));
    // Encoded before the fork, because the child may not allocate memory: the parent has a server
    // thread, which could hold the allocator's lock at the moment of the fork.
    const QByteArray path = QFile::encodeName(runtime.linkDir() + QStringLiteral("/bsp.sock"));
    // Let the stranger reach the socket; only the check of its user remains.
    QCOMPARE(::chmod(QFile::encodeName(runtime.path()).constData(), 0711), 0);
    QCOMPARE(::chmod(QFile::encodeName(runtime.linkDir()).constData(), 0711), 0);
    // Connecting to a Unix socket needs write permission on its file; 0711 on the two directories
    // lets others pass through them.
    QCOMPARE(::chmod(path.constData(), 0777), 0);

    const pid_t child = ::fork();
    // In the child the groups go first, then the group id, then the user id, since after setuid
    // the right to change the others is gone. It leaves by _exit, so that the exit handlers copied
    // from the parent do not run.
    if (child == 0) {
        // Plain system calls only. Exit 0: refused; 1: answered; 2+: setup.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            ::_exit(4);
        (void)!::send(fd, "OPEN,HUScale\nREQUEST,GrossWeight\n", 33, MSG_NOSIGNAL);
        // A hang-up wakes poll as well, so a refusal is seen at once and only a silent server uses
        // up the ten seconds.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            ::_exit(2);
        char buf[64];
        ::_exit(::recv(fd, buf, sizeof buf, 0) > 0 ? 1 : 0);
    }
    QVERIFY(child > 0);
    int status = -1;
    // Blocks this thread until the child is done, which works because the server answers on its
    // own.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // The refused client must not be left behind as a conversation either.
    QCOMPARE(server.conversations(), 0);
}

// The application object without a GUI provides the event loop for qWaitFor and for the server
// that lives on the test's thread.
QTEST_GUILESS_MAIN(TestLinkServer)
#include "tst_linkserver.moc"
