#include "LinkTestSupport.h"

#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
    bool ok() const { return m_fd >= 0; }
    void send(const QByteArray &bytes)
    {
        (void)!::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
    }
    // The next line without its line feed; "<closed>" when the scale program
    // hung up, "<silent>" when nothing came within ten seconds.
    QByteArray line()
    {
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
            if (n <= 0)
                return "<closed>";
            m_in.append(buf, n);
        }
    }

private:
    int m_fd = -1;
    QByteArray m_in;
};

} // namespace

class TestLinkServer : public QObject
{
    Q_OBJECT

private slots:
    void conversation_data();
    void conversation();
    void pushesFollowAdvises();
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
    QTest::newRow("topic compared by case")
        << QByteArray("OPEN,huscale\nREQUEST,grossWEIGHT\n") << L{"OK", "OK,1%2C250%0D%0A"};
    QTest::newRow("unknown item answered")
        << QByteArray("OPEN,HUScale\nREQUEST,Nothing\nADVISE,Nothing,HOT\n")
        << L{"OK", "NO,unknown item", "NO,unknown item"};
    QTest::newRow("second open accepted")
        << QByteArray("OPEN,HUScale\nOPEN,HUScale\n") << L{"OK", "NO,conversation already open"};
    QTest::newRow("advise kinds confused")
        << QByteArray("OPEN,HUScale\nADVISE,GrossWeight,WARM\nADVISE,GrossWeight,HOT\n"
                      "ADVISE,GrossWeight,LUKEWARM\n")
        << L{"OK", "OK", "OK,1%2C250%0D%0A", "NO,bad request"};
    QTest::newRow("unadvise of nothing accepted")
        << QByteArray("OPEN,HUScale\nUNADVISE,GrossWeight\nADVISE,GrossWeight,WARM\n"
                      "UNADVISE,grossweight\n")
        << L{"OK", "NO,not advised", "OK", "OK"};
    QTest::newRow("unknown verb or field count")
        << QByteArray("HELLO\nOPEN\nOPEN,HUScale,x\nREQUEST\n")
        << L{"NO,bad request", "NO,bad request", "NO,bad request", "NO,bad request"};
    QTest::newRow("execute before open") << QByteArray("EXECUTE,x\n") << L{"NO,no conversation"};
    QTest::newRow("execute answered")
        << QByteArray("OPEN,HUScale\nEXECUTE,ok\nEXECUTE,no\n") << L{"OK", "OK", "NO,refused"};
    QTest::newRow("malformed frame kept alive")
        << QByteArray("OPEN,HUScale\nREQUEST,Gross\x01Weight\nREQUEST,GrossWeight\n")
        << L{"OK", "<closed>"};
    QTest::newRow("oversized frame kept alive")
        << QByteArray("OPEN,HUScale\n") + QByteArray(70000, 'R') << L{"OK", "<closed>"};
    QTest::newRow("end not closing") << QByteArray("END\n") << L{"<closed>"};
    QTest::newRow("ping not answered") << QByteArray("PING\nOPEN,HUScale\nPING\nPING,x\n")
                                       << L{"OK", "OK", "OK", "NO,bad request"};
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
    QCOMPARE(warm.line(), "NOTICE,field(4)");
    QCOMPARE(warm.line(), "NOTICE,field(4)");
    QCOMPARE(valued.line(), "NOTICE,Field(4),2%2C0");
    QCOMPARE(valued.line(), "NOTICE,Field(4),3%2C0");
    hot.send("UNADVISE,field(4)\nREQUEST,field(5)\n");
    QCOMPARE(hot.line(), "OK");
    QCOMPARE(hot.line(), "OK,g");

    server.endAll();
    QCOMPARE(hot.line(), "END");
    QCOMPARE(hot.line(), "<closed>");
    QCOMPARE(warm.line(), "END");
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
    const QByteArray path = QFile::encodeName(runtime.linkDir() + QStringLiteral("/bsp.sock"));
    // Let the stranger reach the socket; only the check of its user remains.
    QCOMPARE(::chmod(QFile::encodeName(runtime.path()).constData(), 0711), 0);
    QCOMPARE(::chmod(QFile::encodeName(runtime.linkDir()).constData(), 0711), 0);
    QCOMPARE(::chmod(path.constData(), 0777), 0);

    const pid_t child = ::fork();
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
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            ::_exit(2);
        char buf[64];
        ::_exit(::recv(fd, buf, sizeof buf, 0) > 0 ? 1 : 0);
    }
    QVERIFY(child > 0);
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(server.conversations(), 0);
}

QTEST_GUILESS_MAIN(TestLinkServer)
#include "tst_linkserver.moc"
