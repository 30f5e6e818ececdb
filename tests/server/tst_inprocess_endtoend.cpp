// The whole request path in this process: ServerMain over the real
// libvell32, the linked acquisition and the status window, with vellcall
// playing the business system and the scale simulator as the scale program,
// both as child processes.
#include "LinkedWeightAcquisition.h"
#include "MessageBoxCatcher.h"
#include "Presets.h"
#include "RequestTestMain.h"
#include "RequestTestSupport.h"
#include "ScriptedScaleProgram.h"
#include "ServerMain.h"
#include "SettingsFile.h"
#include "StatusWindow.h"
#include "VellLibrary.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTimer>

using gravlink::LinkedWeightAcquisition;
using gravlink::ServerMain;
using gravlink::ServerState;
using gravlink::StatusWindow;
using gravlink::StatusWindowHolder;
using gravlink::VellLibrary;
using gravlink::links::LinkField;
using gravlink::testing::BuiltProgram;
using gravlink::testing::ScaleSimProcess;
using gravlink::testing::WriteTestSetting;

namespace {

constexpr int kTimeoutMs = 30000;

void writePostRegistration(const QString &scale, const QString &command)
{
    gravlink::settings::ScaleSettings settings =
        gravlink::setup::findPreset(gravlink::setup::kPostRegistrationPreset)->fields;
    settings.LinkExecuteArg1 = command;
    QVERIFY(gravlink::testing::WriteTestScale(scale, settings));
    QVERIFY(WriteTestSetting(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                             QStringLiteral("Unvisible"), "1"));
}

// vellcall, started before the server accepts: it waits for the port file
// that the library writes once it listens.
class Caller
{
public:
    Caller(const QString &portFile, const QStringList &arguments)
    {
        m_process.start(QStringLiteral("/bin/sh"),
                        QStringList{QStringLiteral("-c"),
                                    QStringLiteral("i=0; while [ ! -s \"$1\" ]; do "
                                                   "i=$((i+1)); [ $i -gt 1500 ] && exit 90; "
                                                   "sleep 0.02; done; p=$(cat \"$1\"); "
                                                   "shift; exec \"$@\" --port \"$p\""),
                                    QStringLiteral("sh"), portFile, BuiltProgram("vellcall"),
                                    QStringLiteral("--json"), QStringLiteral("--timeout"),
                                    QString::number(kTimeoutMs)} +
                            arguments);
    }
    ~Caller()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The replies as JSON objects once vellcall has ended.
    QList<QJsonObject> replies(int *exitCode)
    {
        // It may have ended, and been seen to end, while the server ran.
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(kTimeoutMs)) {
            *exitCode = -1;
            return {};
        }
        *exitCode = m_process.exitCode();
        QList<QJsonObject> result;
        for (const QByteArray &line : m_process.readAllStandardOutput().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                result << QJsonDocument::fromJson(line).object();
            }
        }
        return result;
    }

private:
    QProcess m_process;
};

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void postRegistrationRepliesCarryTheNewNumber();
    void beendenDuringTheWaitEndsWithoutReply();
    void waitEndsWhenItCanNoLongerSucceed_data();
    void waitEndsWhenItCanNoLongerSucceed();

private:
    QTemporaryDir m_dir;
    ScaleSimProcess m_sim;
    std::unique_ptr<MessageBoxCatcher> m_boxes;
};

void EndToEndTest::init()
{
    QFile::remove(gravlink::testing::TestSettingsPath());
    QFile::remove(m_dir.filePath(QStringLiteral("port")));
    m_boxes = std::make_unique<MessageBoxCatcher>();
}

void EndToEndTest::postRegistrationRepliesCarryTheNewNumber()
{
    QString error;
    QVERIFY2(m_sim.start({"--settle-ms", "100", "--counter", "500", "--weight", "12,5"}, &error),
             qPrintable(error));
    writePostRegistration(QStringLiteral("PT01"), QStringLiteral("S{1}|G{8}|I{1}}"));

    const QString portFile = m_dir.filePath(QStringLiteral("port"));
    Caller caller(portFile, {"--repeat", "2", "--reserved", "kept", "PT01"});
    VellLibrary vell(QStringLiteral(VELL32_LIBRARY));
    ServerState state;
    StatusWindowHolder holder(state);
    gravlink::settings::SettingsFile settings(gravlink::testing::TestSettingsPath());
    LinkedWeightAcquisition acquisition(vell, state, holder, settings);
    const int code = ServerMain(vell, state, acquisition,
                                QByteArray("port=0 portfile=") + portFile.toLocal8Bit());
    QCOMPARE(code, 0);

    int exitCode = 0;
    const QList<QJsonObject> replies = caller.replies(&exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(replies.size(), 2);
    // Each call sets the links up again (the name is short), registers a
    // weighing and waits for it: two new numbers in a row.
    const QStringList numbers{"501", "502"};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject &reply = replies[i];
        QCOMPARE(reply.value("GrossWeight").toString(), QStringLiteral("12.500         "));
        QCOMPARE(reply.value("WeightUnit").toString(), QStringLiteral("KG "));
        QCOMPARE(reply.value("ScaleId").toString(), QStringLiteral("SIM-0001").leftJustified(20));
        QCOMPARE(reply.value("RunningNumber").toString(), numbers[i].leftJustified(20));
        QCOMPARE(reply.value("Reserved").toString(), QStringLiteral("kept").leftJustified(20));
        QCOMPARE(reply.value("ScaleName").toString(), QStringLiteral("PT01      "));
    }
    QCOMPARE(m_boxes->texts(), QStringList{});
    // "Unvisible" is "1": the window was never shown.
    QVERIFY(holder.isCreated());
    QVERIFY(holder.window().isHidden());
    QCOMPARE(ScaleSimProcess::executeCount(m_sim.finish()), 2);
}

void EndToEndTest::beendenDuringTheWaitEndsWithoutReply()
{
    QString error;
    QVERIFY2(m_sim.start({"--counter", "10"}, &error), qPrintable(error));
    // A command that registers nothing: the wait ends only when the test
    // gives the simulator a new number.
    writePostRegistration(QStringLiteral("PT02"), QStringLiteral("S{1}|G{1}|I{3}"));

    const QString portFile = m_dir.filePath(QStringLiteral("port"));
    Caller caller(portFile, {"--repeat", "2", "PT02"});
    VellLibrary vell(QStringLiteral(VELL32_LIBRARY));
    ServerState state;
    StatusWindowHolder holder(state);
    gravlink::settings::SettingsFile settings(gravlink::testing::TestSettingsPath());
    LinkedWeightAcquisition acquisition(vell, state, holder, settings);

    // Runs inside the server's wait: presses "Beenden", checks that the
    // wait goes on, then lets the scale program register a weighing.
    enum
    {
        Idle,
        Pressed,
        Changed
    } step = Idle;
    bool stillWaitingAfterPress = false;
    QTimer watcher;
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (!holder.isCreated()) {
            return;
        }
        StatusWindow &window = holder.window();
        if (step == Idle && window.txtGewichtnummer().link().mode() == LinkField::Notify) {
            window.cmdENDE().click();
            step = Pressed;
        } else if (step == Pressed) {
            stillWaitingAfterPress = !state.CounterNotified &&
                                     window.txtGewichtnummer().link().mode() == LinkField::Notify;
            m_sim.send("counter 77");
            step = Changed;
        }
    });
    watcher.start();
    const int code = ServerMain(vell, state, acquisition,
                                QByteArray("port=0 portfile=") + portFile.toLocal8Bit());
    watcher.stop();
    QCOMPARE(code, 0);
    QCOMPARE(int(step), int(Changed));
    QVERIFY(stillWaitingAfterPress);
    QCOMPARE(state.EndRequested, 1);
    QVERIFY(state.CounterNotified);
    QCOMPARE(holder.window().txtGewichtnummer().link().text(), QStringLiteral("77"));

    // No reply for the call in which the operator ended, and no second call.
    int exitCode = 0;
    const QList<QJsonObject> replies = caller.replies(&exitCode);
    QVERIFY(exitCode != 0);
    QCOMPARE(replies.size(), 0);
}

void EndToEndTest::waitEndsWhenItCanNoLongerSucceed_data()
{
    QTest::addColumn<int>("fault"); // -1: the scale program never registers
    QTest::addColumn<int>("callerTimeoutMs");
    QTest::addColumn<int>("callerExit");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QStringList>("messages");

    using Fault = gravlink::testing::ScriptedScaleProgram::Fault;
    // The caller that gives up closes its connection: the server ends at
    // once, as between calls, with a normal end and without a word to the
    // operator. A lost link is reported and the call answered blank.
    QTest::newRow("caller gives up while no new number comes")
        << -1 << 1500 << 3 << false << QStringList{};
    QTest::newRow("scale program stops answering, the caller gives up")
        << int(Fault::StopsAnswering) << 1500 << 3 << false << QStringList{};
    QTest::newRow("scale program killed: answered blank")
        << int(Fault::Killed) << kTimeoutMs << 0 << true
        << QStringList{QStringLiteral(
               "DDE fehlgeschlagen für laufende Nummer: LinkPostCounter ->ConsecutiveNumber")};
}

void EndToEndTest::waitEndsWhenItCanNoLongerSucceed()
{
    QFETCH(int, fault);
    QFETCH(int, callerTimeoutMs);
    QFETCH(int, callerExit);
    QFETCH(bool, answered);
    QFETCH(QStringList, messages);

    gravlink::testing::ScriptedScaleProgram scale;
    QString error;
    QVERIFY2(scale.start(&error), qPrintable(error));
    writePostRegistration(QStringLiteral("PT03"), QStringLiteral("S{1}|G{8}|I{1}}"));

    const QString portFile = m_dir.filePath(QStringLiteral("port"));
    Caller caller(portFile, {"--timeout", QString::number(callerTimeoutMs), "PT03"});
    VellLibrary vell(QStringLiteral(VELL32_LIBRARY));
    ServerState state;
    StatusWindowHolder holder(state);
    gravlink::settings::SettingsFile settings(gravlink::testing::TestSettingsPath());
    LinkedWeightAcquisition acquisition(vell, state, holder, settings);

    QTimer watcher;
    watcher.setInterval(5);
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (holder.isCreated() &&
            holder.window().txtGewichtnummer().link().mode() == LinkField::Notify) {
            watcher.stop();
            if (fault >= 0)
                scale.fail(gravlink::testing::ScriptedScaleProgram::Fault(fault));
        }
    });
    watcher.start();
    const int code = ServerMain(vell, state, acquisition,
                                QByteArray("port=0 portfile=") + portFile.toLocal8Bit());
    QCOMPARE(code, gravlink::kExitNormal);
    QCOMPARE(m_boxes->texts(), messages);

    int exitCode = 0;
    const QList<QJsonObject> replies = caller.replies(&exitCode);
    QCOMPARE(exitCode, callerExit);
    QCOMPARE(replies.size(), answered ? 1 : 0);
    if (answered) {
        QCOMPARE(replies[0].value("GrossWeight").toString(), QString(15, QLatin1Char(' ')));
        QCOMPARE(replies[0].value("RunningNumber").toString(), QString(20, QLatin1Char(' ')));
    }
    scale.resume();
}

GRAVLINK_REQUEST_TEST_MAIN(EndToEndTest)
#include "tst_inprocess_endtoend.moc"
