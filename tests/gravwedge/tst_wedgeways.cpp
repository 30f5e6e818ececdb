// The other ways to a scale: its network interface over TCP on loopback,
// and a USB HID scale through a hidraw node (a FIFO stands in for the node:
// each write is one report, as each read of hidraw is), found by its report
// descriptor in a sysfs tree laid out in a temporary folder.
#include "ConfigFile.h"
#include "HidDiscovery.h"
#include "WedgeServer.h"
#include "WedgeTestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace gravlink::gravwedge;
using wedgetest::expect;

namespace {

// Every server in these tests gets this environment. Messages go to the test log, and the other
// members keep their defaults. hidReports then points sysRoot and devRoot at its temporary tree.
ChannelEnvironment loggingEnvironment()
{
    ChannelEnvironment env;
    env.message = [](const QString &line) { qInfo("%s", qPrintable(line)); };
    return env;
}

// Runs the keys through the program's own scaleFromKeys, so the tests start from a validated
// configuration. A refused key ends the whole run with its reason, and the empty optional is never
// dereferenced.
ScaleConfig configOf(const QMap<QString, QString> &keys)
{
    QString why;
    const std::optional<ScaleConfig> c = scaleFromKeys(QStringLiteral("t"), keys, &why);
    if (!c)
        qFatal("%s", qPrintable(why));
    return *c;
}

// Creates missing parent folders first, since QFile::open makes none. A short write counts as a
// failure too, so a truncated descriptor can't pass for a whole one.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A sysfs class folder entry for one hidraw node.
bool addHidraw(const QString &sysRoot, const QString &node, const QByteArray &descriptor,
               const QByteArray &name)
{
    const QString dir =
        sysRoot + QStringLiteral("/class/hidraw/") + node + QStringLiteral("/device");
    return writeFile(dir + QStringLiteral("/report_descriptor"), descriptor) &&
           writeFile(dir + QStringLiteral("/uevent"),
                     "DRIVER=hid-generic\nHID_ID=0003:00000922:00008003\nHID_NAME=" + name + "\n");
}

// hidDiscovery expects nodes carrying this descriptor to be found and those carrying the
// keyboard's to be passed over, so the two must stay distinguishable to findHidScales.
const QByteArray ScaleDescriptor = QByteArray::fromHex("068d000920a101c0");
const QByteArray KeyboardDescriptor = QByteArray::fromHex("05010906a101c0");

// The descriptor of this process's TCP socket whose own port is `localPort`, or -1.
int ownSocketAt(quint16 localPort)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The entries are links such as "socket:[123]" whose targets are no real files. QDir lists
    // such dangling links only with the System filter, so dropping it would hide the very sockets
    // sought.
    for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in a{};
        // getsockname overwrites the length, so it is set afresh for each descriptor.
        socklen_t len = sizeof a;
        // The call fails for descriptors that are not sockets, which skips them. The port comes
        // back in network byte order, hence ntohs before the comparison.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
            a.sin_family == AF_INET && ntohs(a.sin_port) == localPort)
            return fd;
    }
    return -1;
}

} // namespace

class TestWedgeWays : public QObject
{
    Q_OBJECT

private slots:
    void networkScale();
    void silentNetworkScaleIsConnectedAgain();
    void hidReports_data();
    void hidReports();
    void hidDiscovery();
};

void TestWedgeWays::networkScale()
{
    wedgetest::RuntimeDir runtime;
    QTcpServer fake;
    // No port is given, so the system picks a free one, and the configuration below asks the
    // listener which it was.
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    QTcpSocket *peer = nullptr;
    QByteArray weight = "S S      3.210 kg\r\n";
    connect(&fake, &QTcpServer::newConnection, this, [&] {
        peer = fake.nextPendingConnection();
        // The reply reads `weight` by reference, so a later assignment changes what the scale
        // answers. The socket pointer is copied instead, because `peer` moves on to the next
        // connection while this handler must keep answering its own.
        connect(peer, &QTcpSocket::readyRead, peer, [&weight, p = peer] {
            if (p->readAll().contains("SI\r\n"))
                p->write(weight);
        });
    });
    const ScaleConfig c = configOf({{"protocol", "mt-sics"},
                                    {"host", "127.0.0.1"},
                                    {"port", QString::number(fake.serverPort())},
                                    {"poll-interval-ms", "100"}});
    WedgeServer server({c}, loggingEnvironment(), {});
    QStringList errors;
    QVERIFY(server.start(&errors));
    wedgetest::LinkClient client;
    QVERIFY(client.connectTo(runtime.socketOf("winwedge"), "com1"));
    QVERIFY(client.adviseAll({"Weight", "Unit", "ErrorNumber", "ErrorText"}));
    // The scale sends 3.210 with a point, and the client must see the weight with a decimal comma.
    QVERIFY(client.waitFor(expect("Weight=3,210|Unit=kg|ErrorNumber=0")));

    // The scale's end drops the connection: shown, then connected again.
    weight = "S S      4.000 kg\r\n";
    // The new weight is set before the connection is dropped, so that 4,000 can only have come
    // over the second connection. A leftover 3,210 would not satisfy the wait below.
    QVERIFY(peer);
    peer->abort();
    QVERIFY(client.waitFor(expect("Weight=|ErrorNumber=2")));
    QVERIFY2(
        client.value("ErrorText").contains(QStringLiteral("127.0.0.1:%1").arg(fake.serverPort())),
        qPrintable(client.value("ErrorText")));
    // The longer limit leaves room for the pause before the connection is made again.
    QVERIFY(client.waitFor(expect("Weight=4,000|ErrorNumber=0"), 8000));

    // Nobody listens any more: a refused connect is an error, not a weight.
    fake.close();
    // By now `peer` is the second connection, stored by the newConnection handler. Closing the
    // listener leaves accepted sockets open, so this one has to be dropped separately, and after
    // the listener, or the reconnect could still succeed.
    peer->abort();
    QVERIFY(client.waitFor(expect("Weight=|ErrorNumber=2")));
}

void TestWedgeWays::silentNetworkScaleIsConnectedAgain()
{
    // A streaming scale whose host is gone without a word: no FIN, no
    // reset, only silence. TCP itself would notice after many minutes.
    wedgetest::RuntimeDir runtime;
    QTcpServer fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost));
    // Every accepted connection is kept, so the end of the test can count them and look at the
    // state of the first one.
    QList<QTcpSocket *> peers;
    QTcpSocket *streaming = nullptr;
    connect(&fake, &QTcpServer::newConnection, this, [&] {
        peers << fake.nextPendingConnection();
        // Only the newest connection is fed. Clearing `streaming` silences the scale, and the next
        // connection sets it again, so the stream resumes by itself after a reconnect.
        streaming = peers.last();
    });
    QTimer stream;
    connect(&stream, &QTimer::timeout, this, [&] {
        if (streaming && streaming->state() == QAbstractSocket::ConnectedState)
            streaming->write("ST,GS,+  1.234kg\r\n");
    });
    stream.start(100);
    const ScaleConfig c = configOf({{"protocol", "ascii-stream"},
                                    {"host", "127.0.0.1"},
                                    {"port", QString::number(fake.serverPort())},
                                    {"max-age-ms", "600"}});
    WedgeServer server({c}, loggingEnvironment(), {});
    QStringList errors;
    QVERIFY(server.start(&errors));
    wedgetest::LinkClient client;
    QVERIFY(client.connectTo(runtime.socketOf("winwedge"), "com1"));
    QVERIFY(client.adviseAll({"Weight", "ErrorNumber", "ErrorText"}));
    QVERIFY(client.waitFor(expect("Weight=1,234|ErrorNumber=0")));

    // Keep-alive on, with probes early enough to matter at a station.
    QCOMPARE(peers.size(), 1);
    // The port at the far end of the fake's socket is the client's own port. Searching for the
    // server port instead would find the fake's sockets, whose options say nothing about the
    // program's.
    const int fd = ownSocketAt(peers[0]->peerPort());
    QVERIFY(fd >= 0);
    int on = 0;
    int idle = 0;
    socklen_t len = sizeof on;
    QCOMPARE(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
    QCOMPARE(on, 1);
    // The length is both input and output of getsockopt, so it is set again before the second
    // call.
    len = sizeof idle;
    QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len), 0);
    // The value is in seconds. Linux's usual default of 7200 would fail here, so the check proves
    // that the program sets its own idle time.
    QVERIFY2(idle > 0 && idle <= 60, qPrintable(QString::number(idle)));

    streaming = nullptr; // silent, the connection left open
    // Silence shows in two stages. After max-age the weight is withdrawn with error 1 while the
    // connection stays, and only later does error 2 report that it is given up.
    QVERIFY(client.waitFor(expect("Weight=|ErrorNumber=1")));
    QVERIFY2(client.waitFor(expect("Weight=|ErrorNumber=2"), 8000),
             qPrintable(client.describe({"ErrorText"})));
    // With max-age-ms at 600, the 1.8 s in the text is three times that age (3 × 600 ms = 1800
    // ms). Changing the key above changes this text.
    QCOMPARE(client.value("ErrorText"),
             QStringLiteral("127.0.0.1:%1 sent nothing for 1.8 s; connecting again")
                 .arg(fake.serverPort()));
    QVERIFY(client.waitFor(expect("Weight=1,234|ErrorNumber=0"), 8000));
    // Exactly one reconnect is allowed, and the first connection must be closed from the program's
    // side, not left open beside the new one.
    QCOMPARE(peers.size(), 2);
    QVERIFY(QTest::qWaitFor([&] { return peers[0]->state() != QAbstractSocket::ConnectedState; }));
}

// A row's name is the mistake it would catch, not the expected behaviour. Only the items listed
// are compared, so a row can leave out whatever it does not decide.
void TestWedgeWays::hidReports_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("items");

    QTest::newRow("stable kilograms misread")
        << QByteArray::fromHex("030403fde204")
        << "Weight=1,250|Unit=kg|Stable=1|field(4)=1.250|ErrorNumber=0|RecordNumber=1";
    // A moving weight is still shown, but with Stable=0, and RecordNumber stays 0 because it is
    // not registered. The stable row above gets number 1.
    QTest::newRow("motion taken as stable")
        << QByteArray::fromHex("03030bff3419") << "Weight=645,2|Unit=oz|Stable=0|RecordNumber=0";
    QTest::newRow("under zero served as a weight")
        << QByteArray::fromHex("030503fd0a00") << "Weight=|field(4)=|ErrorNumber=4";
    QTest::newRow("over weight served as a weight")
        << QByteArray::fromHex("030603fd0a00") << "Weight=|ErrorNumber=3";
    QTest::newRow("scale fault served as a weight")
        << QByteArray::fromHex("030103fd0000") << "Weight=|ErrorNumber=6";
    // This report is five bytes long where the other rows have six. It must give error 5 and no
    // weight.
    QTest::newRow("report of the wrong size read")
        << QByteArray::fromHex("0304030000") << "Weight=|ErrorNumber=5";
}

void TestWedgeWays::hidReports()
{
    QFETCH(QByteArray, report);
    QFETCH(QString, items);

    wedgetest::RuntimeDir runtime;
    QTemporaryDir tree;
    const QString sys = tree.filePath("sys");
    const QString dev = tree.filePath("dev");
    QVERIFY(QDir().mkpath(dev));
    // The keyboard takes the lower node number, so a search that simply took the first node would
    // open the wrong device.
    QVERIFY(addHidraw(sys, "hidraw0", KeyboardDescriptor, "Keyboard"));
    QVERIFY(addHidraw(sys, "hidraw3", ScaleDescriptor, "Shipping Scale"));
    const QByteArray node = QFile::encodeName(dev + "/hidraw3");
    QVERIFY(::mkfifo(node.constData(), 0600) == 0);
    // Held open for writing, so that the reader never sees an end of file.
    const int writer = ::open(node.constData(), O_RDWR | O_CLOEXEC);
    // On Linux, opening a FIFO with O_RDWR returns at once, whereas O_WRONLY would block until the
    // server opened the other end.
    QVERIFY(writer >= 0);

    ChannelEnvironment env = loggingEnvironment();
    env.sysRoot = sys;
    env.devRoot = dev;
    const ScaleConfig c = configOf({{"protocol", "hid"}, {"device", "auto"}});
    WedgeServer server({c}, env, {dev});
    QStringList errors;
    QVERIFY(server.start(&errors));
    wedgetest::LinkClient client;
    QVERIFY(client.connectTo(runtime.socketOf("winwedge"), "com1"));
    const QMap<QString, QString> expected = expect(items);
    // The client subscribes to exactly the items the row checks, so the expected map serves as
    // both the request and the answer.
    QVERIFY(client.adviseAll(expected.keys()));
    QVERIFY(QTest::qWaitFor([&] { return server.channel("winwedge", "com1")->isOpen(); }));
    // A write this small goes into a FIFO in one piece, so the reader gets the report whole, as
    // from a real node.
    QCOMPARE(::write(writer, report.constData(), size_t(report.size())), ssize_t(report.size()));
    QVERIFY2(client.waitFor(expected), qPrintable(client.describe(expected.keys())));
    ::close(writer);
}

void TestWedgeWays::hidDiscovery()
{
    QTemporaryDir tree;
    const QString sys = tree.filePath("sys");
    QVERIFY(addHidraw(sys, "hidraw0", KeyboardDescriptor, "Keyboard"));
    // Node 10 is created before node 2, and the result must list 2 first. Sorting the names as
    // text would put hidraw10 ahead of hidraw2 and fail the comparison.
    QVERIFY(addHidraw(sys, "hidraw10", ScaleDescriptor, "Second Scale"));
    QVERIFY(addHidraw(sys, "hidraw2", ScaleDescriptor, "First Scale"));
    // A descriptor cut after two bytes, one of 5000 bytes and a missing one must each be passed
    // over without spoiling the search for the others.
    QVERIFY(addHidraw(sys, "hidraw4", ScaleDescriptor.left(2), "Cut Descriptor"));
    QVERIFY(addHidraw(sys, "hidraw5", QByteArray(5000, '\x05'), "Oversized"));
    QVERIFY(QDir().mkpath(sys + "/class/hidraw/hidraw6/device")); // no descriptor readable

    const QList<HidScaleInfo> found = findHidScales(sys, "/dev");
    QStringList nodes;
    for (const HidScaleInfo &h : found)
        nodes << h.node + u' ' + h.name + u' ' + h.hidId;
    // The name and the id come from the HID_NAME and HID_ID lines of the uevent file that
    // addHidraw writes.
    QCOMPARE(nodes, QStringList({"/dev/hidraw2 First Scale 0003:00000922:00008003",
                                 "/dev/hidraw10 Second Scale 0003:00000922:00008003"}));
    QVERIFY(findHidScales(tree.filePath("nothing"), "/dev").isEmpty());
}

QTEST_GUILESS_MAIN(TestWedgeWays)
#include "tst_wedgeways.moc"
