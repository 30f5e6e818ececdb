// The whole server over the real remote-call library: gravlink runs as its
// own process beside the scale simulator, and the test plays the business
// system through the library's calling side and through vellcall.
#include "Presets.h"
#include "ScaleSetupWrite.h"
#include "SettingsFile.h"
#include "vellclient.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

constexpr int kTimeoutMs = 20000;

QByteArray weightLine(const QByteArray &reserved, const QByteArray &scaleName)
{
    return QByteArray(18, 'x') + reserved.leftJustified(20, ' ', true) + QByteArray(40, 'y') +
           scaleName.leftJustified(10, ' ', true);
}

// The weight and unit the simulator shows until told otherwise, as the
// server sends them: first comma a point, unit in upper case.
const QByteArray kSimulatorWeight = QByteArray("1.250").leftJustified(15, ' ');
const QByteArray kSimulatorUnit = "KG ";

// The runtime and config folders of one test: the scale simulator serves its
// items there, and the given scales are set up as the setup tool's simple
// suggestion writes them (no running number, so no call waits), with the
// status window hidden. Outside a login session the programs have no
// XDG_RUNTIME_DIR and find their links in the fallback under TMPDIR, which
// is the test's folder then.
class Station
{
public:
    enum Session
    {
        InLoginSession,
        OutsideLoginSession
    };

    enum Simulator
    {
        WithSimulator,
        WithoutSimulator // the test runs its own scale program
    };

    explicit Station(const QTemporaryDir &dir, const QStringList &scales,
                     Session session = InLoginSession, Simulator simulator = WithSimulator)
        : m_dir(dir), m_environment(QProcessEnvironment::systemEnvironment())
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("state"))));
        gravlink::settings::SettingsFile settings(
            dir.filePath(QStringLiteral("config/gravlink/settings.conf")));
        const gravlink::setup::Preset *simple =
            gravlink::setup::findPreset(gravlink::setup::kBizerbaPreset);
        m_written = true;
        for (const QString &scale : scales) {
            QString error;
            m_written = m_written &&
                        gravlink::setup::writeScaleSetup(settings, scale, simple->fields, &error);
        }
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                             dir.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_STATE_HOME"),
                             dir.filePath(QStringLiteral("state")));
        if (session == OutsideLoginSession) {
            m_environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            m_environment.insert(QStringLiteral("TMPDIR"), dir.path());
        }
        if (simulator == WithoutSimulator) {
            m_ready = true;
            return;
        }
        const QString ready = dir.filePath(QStringLiteral("scalesim.ready"));
        m_simulator.setProcessEnvironment(m_environment);
        m_simulator.start(QStringLiteral(SCALESIM_PROGRAM),
                          {QStringLiteral("--ready-file"), ready});
        QDeadlineTimer deadline(kTimeoutMs);
        while (!QFileInfo::exists(ready) && !deadline.hasExpired() &&
               m_simulator.state() != QProcess::NotRunning)
            m_simulator.waitForFinished(20);
        m_ready = QFileInfo::exists(ready);
    }
    ~Station()
    {
        if (m_simulator.state() != QProcess::NotRunning) {
            m_simulator.kill();
            m_simulator.waitForFinished(5000);
        }
    }

    bool isReady() const { return m_written && m_ready; }
    const QTemporaryDir &dir() const { return m_dir; }
    // What the station's programs run with.
    const QProcessEnvironment &environment() const { return m_environment; }

private:
    const QTemporaryDir &m_dir;
    QProcessEnvironment m_environment;
    QProcess m_simulator;
    bool m_written = false;
    bool m_ready = false;
};

// A running gravlink that accepts on a free loopback port.
class Server
{
public:
    explicit Server(const Station &station)
        : m_portFile(station.dir().filePath(QStringLiteral("port")))
    {
        QProcessEnvironment environment = station.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        // Standard error is kept: without a display the server's messages
        // go there.
        m_process.start(QStringLiteral(GRAVLINK_PROGRAM),
                        {QStringLiteral("port=0"), QStringLiteral("portfile=") + m_portFile,
                         QStringLiteral("timeout=%1").arg(kTimeoutMs)});
    }
    ~Server()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The port once the server listens; 0 when it did not come up.
    int port()
    {
        QDeadlineTimer deadline(kTimeoutMs);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            QFile file(m_portFile);
            if (file.open(QIODevice::ReadOnly))
                return file.readAll().trimmed().toInt();
            QThread::msleep(10);
        }
        return 0;
    }

    // The exit code once the server has ended by itself; -1 when it did not.
    int waitForEnd()
    {
        if (!m_process.waitForFinished(kTimeoutMs) ||
            m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

    QByteArray standardError() { return m_process.readAllStandardError(); }
    // SIGKILL: nothing of the server runs after it.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(kTimeoutMs);
    }

private:
    QString m_portFile;
    QProcess m_process;
};

// One call of `function` with ET_WEIGHT holding `lines`; the reply's lines
// are left in `reply`.
VellStatus call(VellHandle connection, const char *function, const QList<QByteArray> &lines,
                QList<QByteArray> &reply)
{
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    const VellHandle table = VellGetTableHandle(space, 0);
    for (const QByteArray &line : lines)
        VellTableAppendLine(table, line.constData());
    const VellStatus status = VellClientCall(connection, function, space, kTimeoutMs);
    reply.clear();
    if (status == VELL_OK) {
        for (int i = 1; i <= VellTableLineCount(table); ++i)
            reply.append(QByteArray(static_cast<const char *>(ItGetLine(table, i)), 88));
    }
    VellFreeParamSpace(space);
    return status;
}

// vellcall's JSON replies, one per call, after it ended with status 0; an
// empty list when it did not.
QList<QByteArray> vellcallReplies(int port, const QStringList &arguments)
{
    QProcess vellcall;
    vellcall.start(
        QStringLiteral(VELLCALL_PROGRAM),
        QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--json")} +
            arguments);
    if (!vellcall.waitForFinished(kTimeoutMs) || vellcall.exitCode() != 0)
        return {};
    return vellcall.readAllStandardOutput().trimmed().split('\n');
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void servesAndSurvivesUnservedCalls();
    void vellcallGetsEveryReplyOnOneConnection();
    void withoutDisplayMessagesGoToStandardError();
    void journalHoldsACallKilledRightAfterItsReply();
    void unwritableJournalLeavesTheCallsAlone_data();
    void unwritableJournalLeavesTheCallsAlone();
    void outsideLoginSessionWarnsOnce();
    void postRegistrationThroughGravwedge();
};

void TestEndToEnd::servesAndSurvivesUnservedCalls()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Station station(dir, {QStringLiteral("PT01")});
    QVERIFY(station.isReady());
    Server server(station);
    const int port = server.port();
    QVERIFY(port > 0);

    char why[256] = {};
    const VellHandle connection = VellClientOpen("127.0.0.1", port, kTimeoutMs, why, sizeof why);
    QVERIFY2(connection != 0, why);

    const QByteArray first = weightLine("R\xe4serviert\x01", "PT01  ");
    const QByteArray second = QByteArray("second line, left alone").leftJustified(88, '\xb0');
    const QByteArray filledFirst = kSimulatorWeight + kSimulatorUnit + first.mid(18, 20) +
                                   QByteArray(40, ' ') + first.mid(78, 10);
    QList<QByteArray> reply;

    // An unknown function gets the library's error; the server goes on.
    QCOMPARE(call(connection, "HU_GET_VELL_DATA_X", {first}, reply), VellStatus(VELL_E_NOT_SERVED));
    QCOMPARE(call(connection, "HU_GET_VELL_DATA", {first, second}, reply), VellStatus(VELL_OK));
    QCOMPARE(reply, (QList<QByteArray>{filledFirst, second}));

    // A table without line 1 is received but not answered: the caller learns
    // that the server dropped it, and the server goes on.
    QCOMPARE(call(connection, "HU_GET_VELL_DATA", {}, reply), VellStatus(VELL_E_DROPPED));
    QCOMPARE(call(connection, "hu_get_vell_data", {first}, reply), VellStatus(VELL_E_NOT_SERVED));
    QCOMPARE(call(connection, "HU_GET_VELL_DATA", {first}, reply), VellStatus(VELL_OK));
    QCOMPARE(reply, QList<QByteArray>{filledFirst});

    // The caller leaves: the server's next poll fails and it ends.
    VellClientClose(connection);
    QCOMPARE(server.waitForEnd(), 0);
}

void TestEndToEnd::vellcallGetsEveryReplyOnOneConnection()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Station station(dir, {QStringLiteral("Waage1")});
    QVERIFY(station.isReady());
    Server server(station);
    const int port = server.port();
    QVERIFY(port > 0);

    const QList<QByteArray> replies = vellcallReplies(
        port, {QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--reserved"),
               QStringLiteral("keep me"), QStringLiteral("Waage1")});
    QCOMPARE(replies.size(), 3);
    for (const QByteArray &reply : replies) {
        const QByteArray blank20(20, ' ');
        QVERIFY2(reply.contains("\"GrossWeight\":\"" + kSimulatorWeight + '"'), reply.constData());
        QVERIFY2(reply.contains("\"WeightUnit\":\"" + kSimulatorUnit + '"'), reply.constData());
        QVERIFY2(reply.contains("\"Reserved\":\"keep me             \""), reply.constData());
        QVERIFY2(reply.contains("\"ScaleId\":\"" + blank20 + '"'), reply.constData());
        QVERIFY2(reply.contains("\"RunningNumber\":\"" + blank20 + '"'), reply.constData());
        QVERIFY2(reply.contains("\"ScaleName\":\"Waage1    \""), reply.constData());
    }
    QCOMPARE(server.waitForEnd(), 0);
}

// Offscreen nobody could close a message box: a scale without settings must
// neither hold the call nor the server, and the operator's messages are on
// standard error in their order.
void TestEndToEnd::withoutDisplayMessagesGoToStandardError()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Station station(dir, {QStringLiteral("PT01")});
    QVERIFY(station.isReady());
    Server server(station);
    const int port = server.port();
    QVERIFY(port > 0);

    const QList<QByteArray> replies = vellcallReplies(port, {QStringLiteral("NOSUCH")});
    QCOMPARE(replies.size(), 1);
    QVERIFY2(replies[0].contains("\"GrossWeight\":\"" + QByteArray(15, ' ') + '"'),
             replies[0].constData());
    QCOMPARE(server.waitForEnd(), 0);

    const QList<QByteArray> messages = server.standardError().trimmed().split('\n');
    QCOMPARE(messages,
             (QList<QByteArray>{"Waage: DDE fehlgeschlagen f\xc3\xbcr Gewicht: LinkVal ->",
                                "Waage: DDE fehlgeschlagen f\xc3\xbcr Einheit: LinkUnit ->",
                                "NOSUCH: no weight: no settings for this scale"}));
}

// `gravlink --journal` with the given options, for the station in `dir`:
// its standard output, after it ended with status 0.
QByteArray readJournal(const QTemporaryDir &dir, const QStringList &options)
{
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    reader.setProcessEnvironment(environment);
    reader.start(QStringLiteral(GRAVLINK_PROGRAM),
                 QStringList{QStringLiteral("--journal")} + options);
    if (!reader.waitForFinished(kTimeoutMs) || reader.exitCode() != 0) {
        qWarning("%s", reader.readAllStandardError().constData());
        return {};
    }
    return reader.readAllStandardOutput();
}

// A call's row is in the journal file before its reply leaves, without a
// disk flush: a server killed right after the reply has lost none of it.
void TestEndToEnd::journalHoldsACallKilledRightAfterItsReply()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Station station(dir, {QStringLiteral("PT01")});
    QVERIFY(station.isReady());
    Server server(station);
    const int port = server.port();
    QVERIFY(port > 0);

    char why[256] = {};
    const VellHandle connection = VellClientOpen("127.0.0.1", port, kTimeoutMs, why, sizeof why);
    QVERIFY2(connection != 0, why);
    QList<QByteArray> reply;
    QCOMPARE(call(connection, "HU_GET_VELL_DATA", {weightLine("parcel 1", "PT01")}, reply),
             VellStatus(VELL_OK));
    QCOMPARE(call(connection, "HU_GET_VELL_DATA", {weightLine("parcel 2", "NOSUCH")}, reply),
             VellStatus(VELL_OK));
    // While it runs, the reader sees both, wherever they are yet (the
    // pending file or the database), and the server goes on with a third.
    QCOMPARE(QJsonDocument::fromJson(readJournal(dir, {"--json"})).array().size(), 2);
    QCOMPARE(call(connection, "HU_GET_VELL_DATA", {weightLine("parcel 3", "PT01")}, reply),
             VellStatus(VELL_OK));
    server.kill();
    VellClientClose(connection);

    const QJsonArray rows = QJsonDocument::fromJson(readJournal(dir, {"--json"})).array();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[2].toObject()["id"].toInteger(), 3);
    QCOMPARE(rows[2].toObject()["reserved"].toString(),
             QStringLiteral("parcel 3").leftJustified(20, ' '));
    const QJsonObject weighed = rows[0].toObject();
    QCOMPARE(weighed["scale_name"].toString(), QStringLiteral("PT01      "));
    QCOMPARE(weighed["gross_weight"].toString().toLatin1(), kSimulatorWeight);
    QCOMPARE(weighed["weight_unit"].toString().toLatin1(), kSimulatorUnit);
    QCOMPARE(weighed["reserved"].toString(), QStringLiteral("parcel 1").leftJustified(20, ' '));
    QCOMPARE(weighed["status"].toInteger(), 0);
    QVERIFY2(weighed["caller"].toString().startsWith(QStringLiteral("127.0.0.1:")),
             qPrintable(weighed["caller"].toString()));
    QCOMPARE(weighed["gross_weight_reason"].toString(), QString());
    QCOMPARE(rows[1].toObject()["gross_weight_reason"].toString(),
             QStringLiteral("no settings for this scale"));

    // What the README sends a user to: the blank one only.
    const QList<QByteArray> blank =
        readJournal(dir, {"--blank-only", "--csv"}).trimmed().split('\n');
    QCOMPARE(blank.size(), 2); // the header and one row
    QVERIFY2(blank[1].contains("NOSUCH") && blank[1].contains("no settings for this scale"),
             blank[1].constData());
}

void TestEndToEnd::unwritableJournalLeavesTheCallsAlone_data()
{
    QTest::addColumn<bool>("folderIsAFile");
    QTest::newRow("the journal's folder cannot be made") << true;
    QTest::newRow("the journal file is damaged") << false;
}

// A journal that cannot be written changes nothing for the caller: every
// call is answered as before, and the trouble is said once.
void TestEndToEnd::unwritableJournalLeavesTheCallsAlone()
{
    QFETCH(bool, folderIsAFile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Station station(dir, {QStringLiteral("PT01")});
    QVERIFY(station.isReady());
    QVERIFY(QDir().mkpath(dir.filePath(folderIsAFile ? "state" : "state/gravlink")));
    QFile blocker(dir.filePath(folderIsAFile ? "state/gravlink" : "state/gravlink/journal.sqlite"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write(QByteArray(4096, '\x5a'));
    blocker.close();

    Server server(station);
    const int port = server.port();
    QVERIFY(port > 0);
    const QList<QByteArray> replies = vellcallReplies(
        port, {QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("PT01")});
    QCOMPARE(replies.size(), 3);
    for (const QByteArray &r : replies)
        QVERIFY2(r.contains("\"GrossWeight\":\"" + kSimulatorWeight + '"'), r.constData());
    QCOMPARE(server.waitForEnd(), 0);

    const QList<QByteArray> said = server.standardError().trimmed().split('\n');
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].startsWith("journal: "), said[0].constData());
}

// Without XDG_RUNTIME_DIR Qt warns about its fallback at every look-up: as
// the application starts and for each link of each call. The server says
// it once and still finds the scale program in the same fallback.
void TestEndToEnd::outsideLoginSessionWarnsOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Station station(dir, {QStringLiteral("PT01")}, Station::OutsideLoginSession);
    QVERIFY(station.isReady());
    Server server(station);
    const int port = server.port();
    QVERIFY(port > 0);

    const QList<QByteArray> replies = vellcallReplies(
        port, {QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("PT01")});
    QCOMPARE(replies.size(), 2);
    for (const QByteArray &reply : replies)
        QVERIFY2(reply.contains("\"GrossWeight\":\"" + kSimulatorWeight + '"'), reply.constData());
    QCOMPARE(server.waitForEnd(), 0);
    const QByteArray err = server.standardError();
    QVERIFY2(err.count("XDG_RUNTIME_DIR") == 1, err.constData());
    QVERIFY2(err.contains(QFile::encodeName(dir.path())), err.constData());
}

QTEST_GUILESS_MAIN(TestEndToEnd)
// A station as it is set up for post registration: gravwedge on a
// simulated serial scale, gravlink linked to it with the command "weigh".
// Every call waits for the weighing its command starts and carries its
// number. The number goes out behind gravlink's notify advise; the delay
// for stations that never advise it again is set far beyond vellcall's
// time-out, so that a number left to that delay fails the calls.
void TestEndToEnd::postRegistrationThroughGravwedge()
{
    QTemporaryDir dir;
    Station station(dir, {}, Station::InLoginSession, Station::WithoutSimulator);
    gravlink::settings::ScaleSettings fields =
        gravlink::setup::findPreset(gravlink::setup::kWinwedgePreset)->fields;
    fields.LinkPostCounter = QStringLiteral("RecordNumber");
    fields.LinkExecuteObject = QStringLiteral("RecordNumber");
    fields.LinkExecuteArg1 = QStringLiteral("weigh");
    gravlink::settings::SettingsFile settings(
        dir.filePath(QStringLiteral("config/gravlink/settings.conf")));
    QString error;
    QVERIFY2(gravlink::setup::writeScaleSetup(settings, QStringLiteral("PT01"), fields, &error),
             qPrintable(error));

    const QString link = dir.filePath(QStringLiteral("scale"));
    QProcess scale; // plays a scale on a pseudo-terminal until its input ends
    scale.setProcessEnvironment(station.environment());
    scale.start(
        QStringLiteral(SERIALSIM_PROGRAM),
        {QStringLiteral("--protocol"), QStringLiteral("mt-sics"), QStringLiteral("--link"), link});
    QVERIFY(scale.waitForReadyRead(kTimeoutMs)); // its first line: the terminal is there
    QProcess wedge;
    wedge.setProcessEnvironment(station.environment());
    wedge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wedge.start(QStringLiteral(GRAVWEDGE_PROGRAM),
                {QStringLiteral("--device"), link, QStringLiteral("--protocol"),
                 QStringLiteral("mt-sics"), QStringLiteral("--set"),
                 QStringLiteral("register-delay-ms=10000")});
    QVERIFY(wedge.waitForStarted(kTimeoutMs));
    const QString socket = dir.filePath(QStringLiteral("gravlink-links/winwedge.sock"));
    QDeadlineTimer serving(kTimeoutMs);
    while (!QFileInfo::exists(socket) && !serving.hasExpired())
        QThread::msleep(20);
    QVERIFY(QFileInfo::exists(socket));

    Server server(station);
    const int port = server.port();
    QVERIFY(port > 0);
    const QList<QByteArray> replies = vellcallReplies(
        port, {QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("--timeout"),
               QStringLiteral("5000"), QStringLiteral("PT01")});
    QCOMPARE(replies.size(), 3);
    qint64 last = -1;
    for (const QByteArray &reply : replies) {
        const QJsonObject o = QJsonDocument::fromJson(reply).object();
        const qint64 number = o.value(QStringLiteral("RunningNumber")).toString().toLongLong();
        QVERIFY2(number > last, reply.constData()); // a new weighing for each call
        QVERIFY2(o.value(QStringLiteral("GrossWeight")).toString().trimmed() != QString(),
                 reply.constData());
        last = number;
    }
    QCOMPARE(server.waitForEnd(), 0);

    wedge.terminate();
    QVERIFY(wedge.waitForFinished(kTimeoutMs));
    scale.closeWriteChannel();
    QVERIFY(scale.waitForFinished(kTimeoutMs));
}

#include "tst_endtoend.moc"
