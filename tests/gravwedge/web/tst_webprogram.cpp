// The gravwedge program with its web face: where it listens, what it says,
// and that it does not start against the rules. The scale is serialsim's
// simulator on a pty, on this test's event loop.
#include "WebTestSupport.h"

#include <QProcess>
#include <QRegularExpression>

using namespace webtest;

namespace {

// gravwedge for one simulated scale, its standard error kept.
class Program
{
public:
    explicit Program(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_runtime.path());
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_err += m_process.readAllStandardError(); });
        m_process.start(QStringLiteral(GRAVWEDGE_PATH), args);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    // The port of "gravwedge: http: listening on 127.0.0.1:N", 0 if it never comes.
    quint16 listeningPort()
    {
        static const QRegularExpression line(
            QStringLiteral("gravwedge: http: listening on 127\\.0\\.0\\.1:(\\d+)\\n"));
        QRegularExpressionMatch m;
        [[maybe_unused]] const bool said = QTest::qWaitFor(
            [&] {
                m = line.match(QString::fromLocal8Bit(m_err));
                return m.hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            10000);
        return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
    }
    // The exit status once it ended by itself; -1 if it did not within 10 s.
    int exitStatus()
    {
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 10000))
            return -1;
        m_err += m_process.readAllStandardError();
        return m_process.exitCode();
    }
    QString err() const { return QString::fromLocal8Bit(m_err); }
    // True once `text` is in its standard error, within 10 s.
    bool waitFor(const QString &text)
    {
        return QTest::qWaitFor([&] { return err().contains(text); }, 10000);
    }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
    QByteArray m_err;
};

// A simulated scale alone, for the program to read.
struct Scale
{
    Scale()
    {
        serialsim::SerialSimOptions o;
        o.protocol = ProtocolId::MtSics;
        o.linkPath = dir.filePath(QStringLiteral("scale1"));
        sim = std::make_unique<serialsim::SerialSimulator>(
            o, serialsim::ScalePlayer::make(ProtocolId::MtSics));
        QString why;
        if (!sim->start(&why))
            qFatal("serialsim: %s", qPrintable(why));
    }
    QString device() const { return dir.filePath(QStringLiteral("scale1")); }
    QTemporaryDir dir;
    std::unique_ptr<serialsim::SerialSimulator> sim;
};

} // namespace

class TestWebProgram : public QObject
{
    Q_OBJECT

private slots:
    void servesOnTheGivenPort();
    void offServesTheScaleWithoutTheWebFace();
    void refusesToStart_data();
    void refusesToStart();
};

void TestWebProgram::servesOnTheGivenPort()
{
    Scale scale;
    Program wedge({"--device", scale.device(), "--protocol", "mt-sics", "--http", "127.0.0.1:0"});
    const quint16 port = wedge.listeningPort();
    QVERIFY2(port != 0, qPrintable(wedge.err()));
    Http http;
    Reply r;
    QVERIFY(QTest::qWaitFor(
        [&] {
            r = http.get(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/scales").arg(port)));
            return r.json.value("scales").toArray().first()["weightText"].toString() == u"1.250";
        },
        10000));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value("scales").toArray().size(), 1);
}

void TestWebProgram::offServesTheScaleWithoutTheWebFace()
{
    Scale scale;
    Program wedge({"--device", scale.device(), "--protocol", "mt-sics", "--http", "off"});
    QVERIFY2(wedge.waitFor("scale: serving "), qPrintable(wedge.err()));
    QVERIFY2(!wedge.err().contains("http:"), qPrintable(wedge.err()));
}

void TestWebProgram::refusesToStart_data()
{
    QTest::addColumn<QString>("http");
    QTest::addColumn<QString>("reason");
    QTest::newRow("beyond loopback without a token and TLS")
        << "0.0.0.0:0"
        << "gravwedge: http: 0.0.0.0 is beyond loopback: serving there needs a token";
}

void TestWebProgram::refusesToStart()
{
    QFETCH(QString, http);
    QFETCH(QString, reason);
    Scale scale;
    Program wedge({"--device", scale.device(), "--protocol", "mt-sics", "--http", http});
    QCOMPARE(wedge.exitStatus(), 2);
    QVERIFY2(wedge.err().contains(reason), qPrintable(wedge.err()));
    QVERIFY(!wedge.err().contains("http: listening on"));
}

QTEST_MAIN(TestWebProgram)
#include "tst_webprogram.moc"
