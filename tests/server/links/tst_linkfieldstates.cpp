// The link field as a state machine: the transitions of the table in
// docs/link-protocol.md (section 4.2; each row's name begins with the
// numbers of the table's rows it takes), the links that are lost without the
// owner asking (rows 21, 22, 27), and the rules of a pending stop.

#include "LinkField.h"
#include "LinkTestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

using gravlink::links::LinkField;
using linktest::RuntimeDir;
using linktest::ServerThread;

namespace {

const QString Topic = QStringLiteral("BSP|HUScale");
const QString HuScale = QStringLiteral("HUScale");
const QString Gross = QStringLiteral("GrossWeight");

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The requests a link server has read, in their order, fields joined by ",".
class WireLog
{
public:
    explicit WireLog(ServerThread &server) : m_server(server)
    {
        server.run([this, &server] {
            server.server()->setTraceHandler([this](const QString &line) {
                const qsizetype at = line.indexOf(QStringLiteral(": <- "));
                if (at < 0)
                    return;
                QMutexLocker lock(&m_mutex);
                m_lines << line.mid(at + 5);
            });
        });
    }
    QStringList since(qsizetype from) const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines.mid(from);
    }
    qsizetype size() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines.size();
    }
    // The server thread traces until told not to: a log that goes while its
    // server still serves (conversations that close behind it) must not be
    // written to.
    ~WireLog()
    {
        m_server.run([this] { m_server.server()->setTraceHandler({}); });
    }
    WireLog(const WireLog &) = delete;
    WireLog &operator=(const WireLog &) = delete;

private:
    ServerThread &m_server;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// The simulator as a process of its own, so that it can be killed or
// stopped as a real scale program can.
class Simulator
{
public:
    explicit Simulator(const QString &runtimeDir) : m_ready(runtimeDir + QStringLiteral("/ready"))
    {
    }
    ~Simulator() { stop(); }
    bool start()
    {
        QFile::remove(m_ready);
        m_process.start(QStringLiteral(SCALESIM_PATH), {QStringLiteral("--ready-file"), m_ready});
        for (int i = 0; i < 1000 && !QFile::exists(m_ready); ++i)
            QTest::qWait(10);
        return QFile::exists(m_ready);
    }
    void control(const QByteArray &line) { m_process.write(line + '\n'); }
    void signal(int sig) { ::kill(static_cast<pid_t>(m_process.processId()), sig); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        signal(SIGCONT);
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QString m_ready;
    QProcess m_process;
};

} // namespace

class TestLinkFieldStates : public QObject
{
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();
    void lostLinks_data();
    void lostLinks();
    void oneLivenessCheckTellsForEveryLinkOfTheScaleProgram();
    void idleLinksOfAScaleProgramShareOneTimer();
    void anUnansweredRequestLosesTheSilentLinksOfItsScaleProgram_data();
    void anUnansweredRequestLosesTheSilentLinksOfItsScaleProgram();
    void refusedAdviseWhileItsStopIsPending();
    void hotAdviseLeftBeforeItsAnswer();
    void unawaitedHotAdviseRefused_data();
    void unawaitedHotAdviseRefused();
    void noticeValueSwitchesWithoutWaiting();
    void olderScaleProgramGetsPlainNotices();
    void commandNotAwaitedStaysAheadOfWhatFollows_data();
    void commandNotAwaitedStaysAheadOfWhatFollows();
};

// Each row drives a field from a state (the steps in `from`) through one
// event (the steps in `event`) against a link server. Steps, separated by
// ";": "0".."3" set the mode (it must succeed; "fail:N": it must fail);
// "item:X", "topic:X" point
// the field; "v:X" changes the current item at the scale program; "loop"
// runs the event loop; "end" has the scale program end its conversations;
// "exec" sends a command (it must be accepted; "exec-fails": refused);
// "ping" waits for the idle check; "seen:F" waits until the scale program
// has read the request F; "hot-on-notice" makes the notify handler switch to
// mode 1, as the status window does ("hot-then-0-on-notice": and to mode 0
// right after).
void TestLinkFieldStates::transitions_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("modeAfter");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("notices");
    QTest::addColumn<int>("losses");

    using L = QStringList;
    const QString v1 = QStringLiteral("1,250");
    const QString v2 = QStringLiteral("2,500");
    const QString kg = QStringLiteral("kg");
    const L openHot{"OPEN,HUScale", "ADVISE,GrossWeight,HOT"};
    // clang-format off
    QTest::newRow("1 closed, set 1: open and hot advise in one write")
        << "" << "1" << openHot << 1 << v1 << 1 << 0 << 0;
    QTest::newRow("2 closed, set 2: open only")
        << "" << "2" << L{"OPEN,HUScale"} << 2 << "" << 0 << 0 << 0;
    QTest::newRow("3 closed, set 3: open and warm advise with values")
        << "" << "3" << L{"OPEN,HUScale", "ADVISE,GrossWeight,WARMVALUE"} << 3 << "" << 0 << 0 << 0;
    QTest::newRow("16 kept, set 2: nothing sent")
        << "2;0" << "2;loop" << L{} << 2 << "" << 0 << 0 << 0;
    QTest::newRow("17 hot, push: data becomes the text")
        << "1" << "v:2,500;loop" << L{} << 1 << v2 << 2 << 0 << 0;
    QTest::newRow("18 warm, push: notice fires, text stays")
        << "3" << "v:2,500;loop" << L{} << 3 << "" << 0 << 1 << 0;
    QTest::newRow("4+7 hot, set 0: the stop goes out at the next pass")
        << "1" << "0" << L{"UNADVISE,GrossWeight"} << 0 << v1 << 1 << 0 << 0;
    QTest::newRow("6 manual, set 0: nothing sent")
        << "2" << "0;loop" << L{} << 0 << "" << 0 << 0 << 0;
    QTest::newRow("8 stopping, push: nothing delivered")
        << "1;0" << "v:2,500;loop" << L{"UNADVISE,GrossWeight"} << 0 << v1 << 1 << 0 << 0;
    QTest::newRow("8 stopping warm, push: no notice")
        << "3;0" << "v:2,500;loop" << L{"UNADVISE,GrossWeight"} << 0 << "" << 0 << 0 << 0;
    QTest::newRow("9 stopping, set 1 same item: nothing sent, latest value")
        << "1;0;v:2,500" << "1" << L{} << 1 << v2 << 2 << 0 << 0;
    QTest::newRow("10 stopping after warm, set 3 same item: nothing sent, the advise runs on")
        << "3;0" << "3;v:2,500;loop" << L{} << 3 << "" << 0 << 1 << 0;
    QTest::newRow("12 stopping, set 3 same item: the kind is replaced")
        << "1;0" << "3" << L{"ADVISE,GrossWeight,WARMVALUE"} << 3 << v1 << 1 << 0 << 0;
    QTest::newRow("13 stopping, set 1 other item: stop and advise in one write, old data dropped")
        << "1;0;v:2,500;item:ScaleUnit" << "1" << L{"UNADVISE,GrossWeight", "ADVISE,ScaleUnit,HOT"} << 1 << kg << 2 << 0 << 0;
    QTest::newRow("14 stopping, set 2: the stop goes with the set")
        << "1;0" << "2" << L{"UNADVISE,GrossWeight"} << 2 << v1 << 1 << 0 << 0;
    QTest::newRow("15 kept, set 1: advise on the kept conversation")
        << "1;0;loop;seen:UNADVISE,GrossWeight" << "1" << L{"ADVISE,GrossWeight,HOT"} << 1 << v1 << 1 << 0 << 0;
    QTest::newRow("1 kept, set 1 on another topic: a fresh conversation")
        << "1;0;loop;seen:UNADVISE,GrossWeight;topic:BSP|Other" << "1" << L{"OPEN,Other", "ADVISE,GrossWeight,HOT"} << 1 << "9,000" << 2 << 0 << 0;
    QTest::newRow("12 warm, set 1 with no value noticed: awaited hot advise")
        << "3" << "1" << L{"ADVISE,GrossWeight,HOT"} << 1 << v1 << 1 << 0 << 0;
    QTest::newRow("18+11+19 warm, notice with value, handler sets 1: hot advise not awaited")
        << "3;hot-on-notice" << "v:2,500;loop" << L{"ADVISE,GrossWeight,HOT"} << 1 << v2 << 1 << 1 << 0;
    QTest::newRow("5+7 hot unsent, set 0: the advise goes out first, then its stop")
        << "3;hot-then-0-on-notice" << "v:2,500;loop" << L{"ADVISE,GrossWeight,HOT", "UNADVISE,GrossWeight"} << 0 << v2 << 1 << 1 << 0;
    QTest::newRow("20+17 hot unconfirmed, push after the answer: data delivered")
        << "3;hot-on-notice;v:2,500;seen:ADVISE,GrossWeight,HOT;loop" << "v:3,000;loop" << L{} << 1 << "3,000" << 2 << 1 << 0;
    QTest::newRow("28 manual, execute: the command, answered")
        << "2" << "exec" << L{"EXECUTE,S{1}"} << 2 << "" << 0 << 0 << 0;
    QTest::newRow("29 kept, execute: nothing sent, fails")
        << "2;0" << "exec-fails" << L{} << 0 << "" << 0 << 0 << 0;
    QTest::newRow("22 hot, end: lost, text kept")
        << "1" << "end;loop" << L{} << 0 << v1 << 1 << 0 << 1;
    QTest::newRow("22 manual, end: lost")
        << "2" << "end;loop" << L{} << 0 << "" << 0 << 0 << 1;
    QTest::newRow("22 warm, end: lost")
        << "3" << "end;loop" << L{} << 0 << "" << 0 << 0 << 1;
    QTest::newRow("23 stopping, end: mode 0 was asked for, nothing lost")
        << "1;0" << "end;loop" << L{} << 0 << v1 << 1 << 0 << 0;
    QTest::newRow("22+1 lost, set 1: a fresh conversation")
        << "1;end;loop" << "1" << openHot << 1 << v1 << 1 << 0 << 1;
    QTest::newRow("30 closed, set 1 with an empty item: nothing sent, fails")
        << "" << "item:;fail:1;loop" << L{} << 0 << "" << 0 << 0 << 0;
    QTest::newRow("30 stopping, set 3 with an empty item: fails, the stop still goes out")
        << "1;0" << "item:;fail:3" << L{"UNADVISE,GrossWeight"} << 0 << v1 << 1 << 0 << 0;
    QTest::newRow("25+26 hot, idle: a PING, answered, link stays")
        << "1" << "ping" << L{"PING"} << 1 << v1 << 1 << 0 << 0;
    QTest::newRow("25+26 warm, idle: a PING, answered, link stays")
        << "3" << "ping" << L{"PING"} << 3 << "" << 0 << 0 << 0;
    // clang-format on
}

void TestLinkFieldStates::transitions()
{
    QFETCH(QString, from);
    QFETCH(QString, event);
    QFETCH(QStringList, sent);
    QFETCH(int, modeAfter);
    QFETCH(QString, textAfter);
    QFETCH(int, changes);
    QFETCH(int, notices);
    QFETCH(int, losses);

    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    QVERIFY2(server.listening(), qPrintable(server.error()));
    server.setValue(HuScale, Gross, QStringLiteral("1,250"));
    server.setValue(HuScale, QStringLiteral("ScaleUnit"), QStringLiteral("kg"));
    server.setValue(QStringLiteral("Other"), Gross, QStringLiteral("9,000"));
    WireLog wire(server);

    LinkField field;
    QSignalSpy changed(&field, &LinkField::changed);
    QSignalSpy notified(&field, &LinkField::notified);
    QSignalSpy lost(&field, &LinkField::linkLost);
    field.setTopic(Topic);
    field.setItem(Gross);
    // Quick idle checks only where the row waits for one: elsewhere a PING
    // of a slow run would be a request the row does not expect.
    if (event.contains(QStringLiteral("ping")))
        field.setLivenessSeconds(1);

    auto run = [&](const QString &steps) {
        for (const QString &step : steps.split(u';', Qt::SkipEmptyParts)) {
            if (step.size() == 1 && step.at(0).isDigit()) {
                QVERIFY2(field.setMode(step.toInt()), qPrintable(step));
            } else if (step.startsWith(QStringLiteral("fail:"))) {
                QVERIFY2(!field.setMode(step.mid(5).toInt()), qPrintable(step));
            } else if (step.startsWith(QStringLiteral("item:"))) {
                field.setItem(step.mid(5));
            } else if (step.startsWith(QStringLiteral("topic:"))) {
                field.setTopic(step.mid(6));
            } else if (step.startsWith(QStringLiteral("v:"))) {
                server.setValue(field.topic().mid(4), field.item(), step.mid(2));
            } else if (step == QStringLiteral("exec")) {
                QVERIFY(field.execute(QStringLiteral("S{1}")));
            } else if (step == QStringLiteral("exec-fails")) {
                QVERIFY(!field.execute(QStringLiteral("S{1}")));
            } else if (step == QStringLiteral("loop")) {
                settle();
            } else if (step == QStringLiteral("end")) {
                server.endAll();
            } else if (step == QStringLiteral("ping")) {
                const qsizetype mark = wire.size();
                QTRY_VERIFY_WITH_TIMEOUT(wire.since(mark).contains(QStringLiteral("PING")), 10000);
                settle();
            } else if (step.startsWith(QStringLiteral("seen:"))) {
                QTRY_VERIFY(wire.since(0).contains(step.mid(5)));
            } else if (step == QStringLiteral("hot-then-0-on-notice")) {
                connect(&field, &LinkField::notified, &field, [&] {
                    field.setMode(1);
                    field.setMode(0);
                });
            } else if (step == QStringLiteral("hot-on-notice")) {
                connect(&field, &LinkField::notified, &field, [&] { field.setMode(1); });
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
    };
    // The steps of `from` wait for what they send to be read (a set waits
    // for its answers; "seen" for the rest), so the event's requests are
    // the ones read after this mark.
    run(from);
    if (QTest::currentTestFailed())
        return;
    const qsizetype mark = wire.size();
    run(event);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(wire.since(mark), sent);
    settle();
    QCOMPARE(wire.since(mark), sent);
    QCOMPARE(field.mode(), modeAfter);
    QCOMPARE(field.text(), textAfter);
    QCOMPARE(changed.size(), changes);
    QCOMPARE(notified.size(), notices);
    QCOMPARE(lost.size(), losses);
}

enum class Loss
{
    Killed,
    EndsConversations,
    MalformedFrame,
    StopsAnswering,
};
Q_DECLARE_METATYPE(Loss)

void TestLinkFieldStates::lostLinks_data()
{
    QTest::addColumn<Loss>("loss");
    QTest::addColumn<int>("mode");
    // clang-format off
    QTest::newRow("hot link, scale program killed")         << Loss::Killed << 1;
    QTest::newRow("warm link, scale program killed")        << Loss::Killed << 3;
    QTest::newRow("hot link, conversations ended")          << Loss::EndsConversations << 1;
    QTest::newRow("warm link, conversations ended")         << Loss::EndsConversations << 3;
    QTest::newRow("hot link, malformed frame")              << Loss::MalformedFrame << 1;
    QTest::newRow("warm link, malformed frame")             << Loss::MalformedFrame << 3;
    QTest::newRow("hot link, scale program stops answering")  << Loss::StopsAnswering << 1;
    QTest::newRow("warm link, scale program stops answering") << Loss::StopsAnswering << 3;
    // clang-format on
}

// A link whose scale program went away falls to mode 0 and says so once;
// the next set links the scale program that has come back.
void TestLinkFieldStates::lostLinks()
{
    QFETCH(Loss, loss);
    QFETCH(int, mode);
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    Simulator sim(runtime.path());
    std::unique_ptr<linktest::ScriptedPeer> peer;
    if (loss == Loss::MalformedFrame) {
        peer = std::make_unique<linktest::ScriptedPeer>(
            dir + QStringLiteral("/bsp.sock"),
            QList<QByteArray>{"OK\n", mode == 1 ? "OK,1%2C250\n" : "OK\n"});
    } else {
        QVERIFY(sim.start());
    }

    LinkField field;
    QSignalSpy changed(&field, &LinkField::changed);
    QSignalSpy notified(&field, &LinkField::notified);
    QSignalSpy lost(&field, &LinkField::linkLost);
    field.setTopic(Topic);
    field.setItem(Gross);
    field.setLivenessSeconds(1);
    field.setTimeoutTenths(5);
    QVERIFY(field.setMode(mode));
    const QString textBefore = mode == 1 ? QStringLiteral("1,250") : QString();
    QCOMPARE(field.text(), textBefore);

    switch (loss) {
    case Loss::Killed:
        sim.stop();
        break;
    case Loss::EndsConversations:
        sim.control("end");
        break;
    case Loss::MalformedFrame:
        peer->sendLater("DATA,GrossWeight,\x80\n");
        break;
    case Loss::StopsAnswering:
        sim.signal(SIGSTOP);
        break;
    }
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 15000);
    QCOMPARE(field.mode(), 0);
    QCOMPARE(field.text(), textBefore);
    QVERIFY(!field.execute(QStringLiteral("S{1}")));

    // The scale program comes back: the next set links it again.
    switch (loss) {
    case Loss::Killed:
        QVERIFY(sim.start());
        break;
    case Loss::MalformedFrame:
        peer.reset();
        QVERIFY(sim.start());
        break;
    case Loss::StopsAnswering:
        sim.signal(SIGCONT);
        break;
    case Loss::EndsConversations:
        break;
    }
    QVERIFY(field.setMode(mode));
    QCOMPARE(field.mode(), mode);
    sim.control("weight 2,5");
    if (mode == 1)
        QTRY_COMPARE(field.text(), QStringLiteral("2,500"));
    else
        QTRY_COMPARE(notified.size(), 1);
    settle();
    QCOMPARE(lost.size(), 1);
    QCOMPARE(field.mode(), mode);
}

// A hung scale program is found by one PING for all its links: the links
// that wait longer before their own check, or that another link's check
// spares theirs, are lost with the link whose PING went unanswered. The
// quiet link here would not check for a minute: only the shared check can
// lose it.
void TestLinkFieldStates::oneLivenessCheckTellsForEveryLinkOfTheScaleProgram()
{
    RuntimeDir runtime;
    runtime.ensureLinkDir();
    Simulator sim(runtime.path());
    QVERIFY(sim.start());
    LinkField checking;
    LinkField alsoChecking;
    LinkField quiet;
    LinkField otherService; // another scale program: never hung
    QSignalSpy lostChecking(&checking, &LinkField::linkLost);
    QSignalSpy lostAlso(&alsoChecking, &LinkField::linkLost);
    QSignalSpy lostQuiet(&quiet, &LinkField::linkLost);
    QSignalSpy lostOther(&otherService, &LinkField::linkLost);
    const QStringList items{Gross, QStringLiteral("ScaleUnit"), QStringLiteral("SystemNumber")};
    LinkField *fields[] = {&checking, &alsoChecking, &quiet};
    for (int i = 0; i < 3; ++i) {
        fields[i]->setTopic(Topic);
        fields[i]->setItem(items[i]);
        fields[i]->setTimeoutTenths(5);
        fields[i]->setLivenessSeconds(i < 2 ? 1 : 60);
        QVERIFY(fields[i]->setMode(1));
    }
    otherService.setTopic(QStringLiteral("winwedge|com1"));
    otherService.setItem(QStringLiteral("field(4)"));
    otherService.setLivenessSeconds(60);
    QVERIFY(otherService.setMode(1));

    sim.signal(SIGSTOP);
    QTRY_VERIFY_WITH_TIMEOUT(lostChecking.size() + lostAlso.size() > 0, 15000);
    settle();
    QCOMPARE(lostChecking.size(), 1);
    QCOMPARE(lostAlso.size(), 1);
    QCOMPARE(lostQuiet.size(), 1);
    QCOMPARE(quiet.mode(), 0);
    // The same process serves the other service, but through another
    // socket: a scale program is told by its socket, and that one was not
    // asked.
    QCOMPARE(lostOther.size(), 0);
    QCOMPARE(otherService.mode(), 1);
    sim.signal(SIGCONT);
}

// An idle process wakes once per interval for each scale program, not once
// per link: of the live links of one scale program one keeps a timer (the
// one with the shortest interval, which a change reaches at once), and the
// check passes on when that link is no longer live.
void TestLinkFieldStates::idleLinksOfAScaleProgramShareOneTimer()
{
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    QVERIFY2(server.listening(), qPrintable(server.error()));
    ServerThread other(QStringLiteral("winwedge"));
    QVERIFY2(other.listening(), qPrintable(other.error()));
    const QStringList items{Gross, QStringLiteral("ScaleUnit"), QStringLiteral("SystemNumber")};
    for (const QString &name : items)
        server.setValue(HuScale, name, QStringLiteral("1"));
    other.setValue(QStringLiteral("com1"), QStringLiteral("field(4)"), QStringLiteral("2"));
    WireLog wire(server);

    LinkField fields[3];
    LinkField elsewhere;
    const auto running = [](std::initializer_list<const LinkField *> of) {
        int count = 0;
        for (const LinkField *f : of) {
            for (const QTimer *timer : f->findChildren<QTimer *>())
                count += timer->isActive() ? 1 : 0;
        }
        return count;
    };
    for (int i = 0; i < 3; ++i) {
        fields[i].setTopic(Topic);
        fields[i].setItem(items[i]);
        fields[i].setLivenessSeconds(60);
        QVERIFY(fields[i].setMode(i == 2 ? 3 : 1));
    }
    elsewhere.setTopic(QStringLiteral("winwedge|com1"));
    elsewhere.setItem(QStringLiteral("field(4)"));
    elsewhere.setLivenessSeconds(60);
    QVERIFY(elsewhere.setMode(1));
    settle();
    QCOMPARE(running({&fields[0], &fields[1], &fields[2]}), 1);
    QCOMPARE(running({&elsewhere}), 1);

    // A shorter interval on one link takes effect now: a PING within it,
    // not after the minute the check was set for.
    const qsizetype mark = wire.size();
    fields[2].setLivenessSeconds(1);
    QTRY_VERIFY_WITH_TIMEOUT(wire.since(mark).contains(QStringLiteral("PING")), 20000);
    settle();
    QCOMPARE(running({&fields[0], &fields[1], &fields[2]}), 1);
    QCOMPARE(fields[2].mode(), 3);

    // The link that ran the check stops: another takes it over.
    QVERIFY(fields[2].setMode(0));
    settle();
    QCOMPARE(running({&fields[0], &fields[1], &fields[2]}), 1);
    QCOMPARE(running({&elsewhere}), 1);
}

void TestLinkFieldStates::anUnansweredRequestLosesTheSilentLinksOfItsScaleProgram_data()
{
    QTest::addColumn<bool>("command");
    QTest::newRow("an advise goes unanswered") << false;
    QTest::newRow("a command goes unanswered, the next advise waits for it") << true;
}

// A scale program that hangs while its links are live is found by the
// first request that it leaves unanswered, not only by the liveness check a
// minute later: a live link that has heard nothing from it since is no more
// current than the request, so the next reply sends it blank with the reason.
void TestLinkFieldStates::anUnansweredRequestLosesTheSilentLinksOfItsScaleProgram()
{
    QFETCH(bool, command);
    RuntimeDir runtime;
    runtime.ensureLinkDir();
    Simulator sim(runtime.path());
    QVERIFY(sim.start());
    LinkField weight;
    LinkField label;
    LinkField counter;
    LinkField otherService; // another socket of the same process: never asked
    QSignalSpy lostWeight(&weight, &LinkField::linkLost);
    QSignalSpy lostOther(&otherService, &LinkField::linkLost);
    weight.setTopic(Topic);
    weight.setItem(Gross);
    label.setTopic(Topic);
    label.setItem(QStringLiteral("ScaleUnit"));
    counter.setTopic(Topic);
    counter.setItem(QStringLiteral("SystemNumber"));
    otherService.setTopic(QStringLiteral("winwedge|com1"));
    otherService.setItem(QStringLiteral("field(4)"));
    for (LinkField *f : {&weight, &label, &counter, &otherService}) {
        f->setTimeoutTenths(5);
        f->setLivenessSeconds(60); // the liveness check cannot be what finds it
    }
    QVERIFY(weight.setMode(1));
    QVERIFY(label.setMode(2));
    QVERIFY(otherService.setMode(1));
    settle();

    sim.signal(SIGSTOP);
    if (command)
        QVERIFY(label.sendCommand(QStringLiteral("tare")));
    QVERIFY(!counter.setMode(3));
    LinkField::catchUp({&weight, &label, &counter, &otherService});
    QCOMPARE(weight.mode(), 0);
    QCOMPARE(lostWeight.size(), 1);
    QVERIFY2(weight.whyNotLive().contains(QStringLiteral("did not answer")) ||
                 weight.whyNotLive().contains(QStringLiteral("no answer")),
             qPrintable(weight.whyNotLive()));
    QVERIFY(counter.whyNotLive().contains(QStringLiteral("answer")));
    QCOMPARE(otherService.mode(), 1);
    QCOMPARE(lostOther.size(), 0);

    // Once it goes on, the links are set up afresh.
    sim.signal(SIGCONT);
    QVERIFY(weight.setMode(1));
    QVERIFY(counter.setMode(3));
}

// The scale program refuses the advise that would have replaced the one
// whose stop is pending: that old advise runs on at the scale program, so
// it is stopped after all, and nothing it still sends is delivered.
void TestLinkFieldStates::refusedAdviseWhileItsStopIsPending()
{
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    linktest::ScriptedPeer peer(dir + QStringLiteral("/bsp.sock"),
                                {"OK\n", "OK\n", "NO,unknown item\n"});
    LinkField field;
    QSignalSpy changed(&field, &LinkField::changed);
    QSignalSpy notified(&field, &LinkField::notified);
    field.setTopic(Topic);
    field.setItem(Gross);
    field.setLivenessSeconds(0);
    QVERIFY(field.setMode(3));
    QVERIFY(field.setMode(0));
    QVERIFY(!field.setMode(1)); // the same item, hot: refused
    QCOMPARE(field.mode(), 0);
    peer.sendLater("NOTICE,GrossWeight,2%2C000\nNOTICE,GrossWeight\n");
    settle();
    QTRY_COMPARE(peer.received().size(), 4);
    QCOMPARE(peer.received(), (QStringList{"OPEN,HUScale", "ADVISE,GrossWeight,WARMVALUE",
                                           "ADVISE,GrossWeight,HOT", "UNADVISE,GrossWeight"}));
    settle();
    QCOMPARE(notified.size(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(field.mode(), 0);
}

// Row 4 from HotUnconfirmed: the hot advise of a noticed switch is left
// before its answer has come (the scale program is held meanwhile). That
// answer must be dropped when it comes, or it would be taken for the answer
// of the next set's request.
void TestLinkFieldStates::hotAdviseLeftBeforeItsAnswer()
{
    RuntimeDir runtime;
    Simulator sim(runtime.path());
    QVERIFY(sim.start());
    LinkField field;
    field.setTopic(Topic);
    field.setItem(QStringLiteral("ConsecutiveNumber"));
    field.setLivenessSeconds(0);
    bool switched = false;
    connect(&field, &LinkField::notified, &field, [&] {
        sim.signal(SIGSTOP);
        switched = field.setMode(1);
    });
    QVERIFY(field.setMode(3));
    sim.control("counter 1001");
    QTRY_VERIFY(switched);
    settle(); // the hot advise goes out; the held scale program cannot answer
    QCOMPARE(field.text(), QStringLiteral("1001"));
    QVERIFY(field.setMode(0));
    field.setItem(Gross);
    sim.signal(SIGCONT);
    QVERIFY(field.setMode(1));
    QCOMPARE(field.text(), QStringLiteral("1,250"));
    sim.control("weight 4");
    QTRY_COMPARE(field.text(), QStringLiteral("4,000"));
}

// The notify handler switches to mode 1 and reads the text at once: with a
// notice that brings the value, the text holds it although the scale
// program has not answered the hot advise yet. One that never answers it
// loses the link within the time-out.
void TestLinkFieldStates::unawaitedHotAdviseRefused_data()
{
    QTest::addColumn<QList<QByteArray>>("hotAnswer"); // none: never answered
    QTest::newRow("21 refused hot advise kept as live") << QList<QByteArray>{"NO,unknown item\n"};
    QTest::newRow("21 hot advise answered without a value kept as live")
        << QList<QByteArray>{"OK\n"};
    QTest::newRow("21 unanswered hot advise kept as live") << QList<QByteArray>{};
}

// Row 21: the hot advise of the running number's path goes out without
// waiting (rows 11, 19); when the scale program refuses it, or leaves it
// unanswered, the field holds no advise and must not go on reading as live.
void TestLinkFieldStates::unawaitedHotAdviseRefused()
{
    QFETCH(QList<QByteArray>, hotAnswer);
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    linktest::ScriptedPeer peer(dir + QStringLiteral("/bsp.sock"),
                                QList<QByteArray>{"OK\n", "OK\nNOTICE,GrossWeight,2%2C500\n"} +
                                    hotAnswer);
    LinkField field;
    QSignalSpy lost(&field, &LinkField::linkLost);
    field.setTopic(Topic);
    field.setItem(Gross);
    field.setTimeoutTenths(3);
    bool switched = false;
    connect(&field, &LinkField::notified, &field, [&] { switched = field.setMode(1); });
    QVERIFY(field.setMode(3));
    QTRY_VERIFY(switched);
    QCOMPARE(field.text(), QStringLiteral("2,500")); // at once, from the notice
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(field.mode(), 0);
    if (!hotAnswer.isEmpty())
        QCOMPARE(peer.received().value(2), QStringLiteral("ADVISE,GrossWeight,HOT"));
    settle();
    QCOMPARE(lost.size(), 1);
}

void TestLinkFieldStates::noticeValueSwitchesWithoutWaiting()
{
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    linktest::ScriptedPeer peer(dir + QStringLiteral("/bsp.sock"), {"OK\n", "OK\n"});
    LinkField field;
    QSignalSpy lost(&field, &LinkField::linkLost);
    field.setTopic(Topic);
    field.setItem(QStringLiteral("ConsecutiveNumber"));
    field.setLivenessSeconds(1);
    field.setTimeoutTenths(5);
    bool switched = false;
    QString textAfterSwitch;
    connect(&field, &LinkField::notified, &field, [&] {
        switched = field.setMode(1);
        textAfterSwitch = field.text();
    });
    QVERIFY(field.setMode(3));
    peer.sendLater("NOTICE,ConsecutiveNumber,1001\n");
    QTRY_VERIFY(switched);
    QCOMPARE(textAfterSwitch, QStringLiteral("1001"));
    QCOMPARE(field.mode(), 1);
    QTRY_COMPARE(peer.received().size(), 3);
    QCOMPARE(peer.received().last(), QStringLiteral("ADVISE,ConsecutiveNumber,HOT"));
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    QCOMPARE(field.mode(), 0);
    QCOMPARE(field.text(), QStringLiteral("1001"));
}

// A scale program written before WARMVALUE refuses it as a bad request; the
// field then takes the plain warm advise, and its notices without a value.
void TestLinkFieldStates::olderScaleProgramGetsPlainNotices()
{
    RuntimeDir runtime;
    const QString dir = runtime.ensureLinkDir();
    linktest::ScriptedPeer peer(dir + QStringLiteral("/bsp.sock"),
                                {"OK\n", "NO,bad request\n", "OK\n"});
    LinkField field;
    QSignalSpy notified(&field, &LinkField::notified);
    QSignalSpy lost(&field, &LinkField::linkLost);
    field.setTopic(Topic);
    field.setItem(Gross);
    field.setLivenessSeconds(0);
    QVERIFY(field.setMode(3));
    peer.sendLater("NOTICE,GrossWeight\n");
    QTRY_COMPARE(notified.size(), 1);
    QCOMPARE(field.mode(), 3);
    QCOMPARE(peer.received(), (QStringList{"OPEN,HUScale", "ADVISE,GrossWeight,WARMVALUE",
                                           "ADVISE,GrossWeight,WARM"}));
    QCOMPARE(lost.size(), 0);
}

// Row 31: a command sent without waiting for its answer, and what another
// field sends to the same scale program right behind it on a conversation
// of its own. The scale program answers the command late (a real scale is
// asked first); had the second field not waited for that answer, its
// request would reach the scale program first, and a running number raised
// by the command would pass its notify advise by.
void TestLinkFieldStates::commandNotAwaitedStaysAheadOfWhatFollows_data()
{
    QTest::addColumn<int>("mode"); // of the field set after the command
    QTest::addColumn<QString>("request");
    QTest::newRow("31 notify advise after the command")
        << 3 << QStringLiteral("ADVISE,ConsecutiveNumber,WARMVALUE");
    QTest::newRow("31 hot advise after the command")
        << 1 << QStringLiteral("ADVISE,ConsecutiveNumber,HOT");
}

void TestLinkFieldStates::commandNotAwaitedStaysAheadOfWhatFollows()
{
    QFETCH(int, mode);
    QFETCH(QString, request);
    RuntimeDir runtime;
    ServerThread server(QStringLiteral("BSP"));
    QVERIFY2(server.listening(), qPrintable(server.error()));
    server.setValue(HuScale, QStringLiteral("ConsecutiveNumber"), QStringLiteral("1000"));
    QMutex mutex;
    QStringList seen; // requests read and commands answered, in their order
    server.run([&] {
        server.server()->setTraceHandler([&](const QString &line) {
            const qsizetype at = line.indexOf(QStringLiteral(": <- "));
            if (at >= 0) {
                QMutexLocker lock(&mutex);
                seen << line.mid(at + 5);
            }
        });
        server.server()->setDeferredExecuteHandler(
            [&](const QString &, const QString &, gravlink::linkserver::ExecuteResponder r) {
                auto held = std::make_shared<gravlink::linkserver::ExecuteResponder>(std::move(r));
                QTimer::singleShot(300, server.server(), [&, held] {
                    {
                        QMutexLocker lock(&mutex);
                        seen << QStringLiteral("answered");
                    }
                    held->accept();
                });
            });
    });

    LinkField label;
    label.setTopic(Topic);
    label.setItem(QStringLiteral("foScale"));
    label.setLivenessSeconds(0);
    QVERIFY(label.setMode(2));
    LinkField counter;
    counter.setTopic(Topic);
    counter.setItem(QStringLiteral("ConsecutiveNumber"));
    counter.setLivenessSeconds(0);
    QVERIFY(label.sendCommand(QStringLiteral("S{1}|G{8}|I{1}}")));
    QVERIFY(counter.setMode(mode));
    QMutexLocker lock(&mutex);
    const qsizetype command = seen.indexOf(QStringLiteral("EXECUTE,S{1}|G{8}|I{1}}"));
    QVERIFY2(command >= 0, qPrintable(seen.join(QLatin1Char(' '))));
    const qsizetype answered = seen.indexOf(QStringLiteral("answered"), command);
    QVERIFY2(answered > command, qPrintable(seen.join(QLatin1Char(' '))));
    QVERIFY2(seen.indexOf(request) > answered, qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(label.mode(), 2);
}

QTEST_MAIN(TestLinkFieldStates)
#include "tst_linkfieldstates.moc"
