// The troubles of a serial line that are the system's, not the scale's: a
// port another program holds, the exclusive mode a closed port must not
// leave behind.
#include "SerialPortSystem.h"
#include "SerialTransport.h"
#include "WedgeTestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

using namespace gravlink::gravwedge;

namespace {

// Whether the terminal at `path` is in exclusive mode; root opens it anyway.
int exclusiveMode(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int on = -1;
    if (::ioctl(fd, TIOCGEXCL, &on) != 0)
        on = -1;
    ::close(fd);
    return on;
}

} // namespace

class TestWedgeSerial : public QObject
{
    Q_OBJECT

private slots:
    void exclusiveModeEndsWithTheClose();
    void busyPortBlamedOnTheGroup();
};

void TestWedgeSerial::exclusiveModeEndsWithTheClose()
{
    if (::geteuid() != 0)
        QSKIP("needs root to look at a terminal held in exclusive mode");
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    const QString pts = QFileInfo(scale.link()).canonicalFilePath();

    SerialTransport port(scale.link(), PortSettings{});
    QString why;
    QVERIFY2(port.open(&why), qPrintable(why));
    QCOMPARE(exclusiveMode(pts), 1); // no other program may take the scale's line meanwhile
    port.close();
    // A pseudo-terminal keeps the mode after the last close: left set, every
    // later open by a plain user would be refused as busy.
    QCOMPARE(exclusiveMode(pts), 0);
}

void TestWedgeSerial::busyPortBlamedOnTheGroup()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run gravwedge as another user");
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    const QString pts = QFileInfo(scale.link()).canonicalFilePath();
    QCOMPARE(::chmod(QFile::encodeName(pts).constData(), 0666), 0); // no group to blame
    const int held = ::open(QFile::encodeName(pts).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(held >= 0);
    QCOMPARE(::ioctl(held, TIOCEXCL), 0);

    // Who holds it is named where this user may see it.
    const QString me = QStringLiteral("(process %1)").arg(QCoreApplication::applicationPid());
    QVERIFY2(holdersOf(pts).filter(me).size() == 1, qPrintable(holdersOf(pts).join(u',')));

    // A plain user's gravwedge: the port is busy, and the group is not why.
    QTemporaryDir runtime;
    QCOMPARE(::chown(QFile::encodeName(runtime.path()).constData(), 65534, 65534), 0);
    QProcess wedge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    wedge.setProcessEnvironment(env);
    wedge.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
    });
    wedge.start(QStringLiteral(GRAVWEDGE_PATH), {"--device", pts, "--protocol", "mt-sics"});
    QVERIFY(wedge.waitForStarted());
    QByteArray err;
    const bool said = QTest::qWaitFor(
        [&] {
            err += wedge.readAllStandardError();
            return err.contains("in use by another program") ||
                   wedge.state() == QProcess::NotRunning;
        },
        10000);
    wedge.terminate();
    wedge.waitForFinished(5000);
    ::close(held);
    QVERIFY2(said && err.contains(QFile::encodeName(pts) + " is in use by another program"),
             err.constData());
    QVERIFY2(!err.contains("dialout"), err.constData());
}

QTEST_GUILESS_MAIN(TestWedgeSerial)
#include "tst_wedgeserial.moc"
