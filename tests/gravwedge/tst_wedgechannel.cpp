// What a channel promises beyond decoding: no weight older than its age, an
// unplugged scale shown as such and taken up again when it comes back at
// the same path, RecordNumber rising once per new stable weighing, and
// executes answered by what the scale said, while the other scales of the
// process go on.
#include "ConfigFile.h"
#include "ScaleItems.h"
#include "WedgeServer.h"
#include "WedgeTestSupport.h"

#include <QTest>

using namespace gravlink::gravwedge;
using wedgetest::expect;

namespace {

// One MT-SICS-style scale on a pty, served by a WedgeServer, read by a client.
struct Station
{
    explicit Station(const QStringList &extraKeys = {},
                     const QString &protocol = QStringLiteral("mt-sics"))
        : scale(devices.filePath(QStringLiteral("usb-Scale-if00")))
    {
        QMap<QString, QString> keys{{QStringLiteral("protocol"), protocol},
                                    {QStringLiteral("device"), scale.link()},
                                    {QStringLiteral("poll-interval-ms"), QStringLiteral("100")}};
        for (const QString &kv : extraKeys)
            keys.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        QString why;
        std::optional<ScaleConfig> c = scaleFromKeys(QStringLiteral("t"), keys, &why);
        if (!c)
            qFatal("%s", qPrintable(why));
        config = *c;
    }
    bool start(bool plugged = true, WeighingLog *log = nullptr)
    {
        if (plugged && !scale.plug())
            return false;
        ChannelEnvironment env;
        env.weighingLog = log;
        env.clock = clock;
        env.message = [this](const QString &line) {
            messages << line;
            qInfo("%s", qPrintable(line));
        };
        server = std::make_unique<WedgeServer>(QList<ScaleConfig>{config}, env,
                                               QStringList{devices.path()});
        QStringList errors;
        if (!server->start(&errors))
            return false;
        return client.connectTo(runtime.socketOf(QStringLiteral("winwedge")),
                                QStringLiteral("com1")) &&
               client.adviseAll({QStringLiteral("Weight"), QStringLiteral("Unit"),
                                 QStringLiteral("Stable"), QStringLiteral("field(4)"),
                                 QStringLiteral("ErrorNumber"), QStringLiteral("ErrorText"),
                                 QStringLiteral("RecordNumber"), QStringLiteral("Status")});
    }

    wedgetest::RuntimeDir runtime;
    QTemporaryDir devices;
    wedgetest::PtyScale scale;
    ScaleConfig config;
    std::unique_ptr<WedgeServer> server;
    wedgetest::LinkClient client;
    QStringList messages; // what the operator read
    const ScaleClock *clock = nullptr;
};

// A clock that stands still until the test moves it.
class ManualClock : public ScaleClock
{
public:
    qint64 monotonicMs() const override { return now; }
    qint64 epochMs() const override { return 1'700'000'000'000 + now; }
    qint64 now = 1000;
};

const QByteArray SI("SI\r\n");

ScaleConfig mtSicsAt(const QString &name, const QString &device, const QString &topic)
{
    const QMap<QString, QString> keys{
        {QStringLiteral("protocol"), QStringLiteral("mt-sics")},
        {QStringLiteral("device"), device},
        {QStringLiteral("topic"), topic},
        {QStringLiteral("poll-interval-ms"), QStringLiteral("100")},
        // Far longer than the test: only the
        // scale's own answer ends the wait.
        {QStringLiteral("command-timeout-ms"), QStringLiteral("60000")}};
    QString why;
    std::optional<ScaleConfig> c = scaleFromKeys(name, keys, &why);
    if (!c)
        qFatal("%s", qPrintable(why));
    return *c;
}

// Weighings kept in memory, as a journal keeps them on disk.
class MemoryLog : public WeighingLog
{
public:
    qint64 lastRecordNumber(const QString &scale) override
    {
        asked << scale;
        return last;
    }
    bool append(const Weighing &w) override
    {
        kept << w;
        return true;
    }
    qint64 last = 0;
    QStringList asked;
    QList<Weighing> kept;
};

} // namespace

class TestWedgeChannel : public QObject
{
    Q_OBJECT

private slots:
    void silentScaleLosesItsWeight();
    void weighOnAMovingLoadIsNoSilence();
    void plugUnplugAndReplugAtTheSamePath();
    void recordNumber_data();
    void recordNumber();
    void execute_data();
    void execute();
    void otherScalesGoOnWhileACommandWaits();
    void heldNumberGoesOutBehindTheStationsNotifyAdvise();
    void facesBesideTheLinks();
    void strayXoffIsNoLoss();
    void snapshotNeverOlderThanTheAge();
};

void TestWedgeChannel::silentScaleLosesItsWeight()
{
    Station s({QStringLiteral("max-age-ms=600")});
    s.scale.setReply(SI, "S S     12.345 kg\r\n");
    QVERIFY(s.start());
    QVERIFY(s.client.waitFor(expect("Weight=12,345|ErrorNumber=0")));

    s.scale.clearReplies(); // the scale stops answering, the cable stays
    const QString why = QStringLiteral("no answer from %1 for 0.6 s").arg(s.scale.link());
    QVERIFY2(
        s.client.waitFor(expect("Weight=|field(4)=|Unit=|Stable=0|ErrorNumber=1|ErrorText=" + why)),
        qPrintable(s.client.describe({"Weight", "ErrorNumber", "ErrorText"})));

    s.scale.setReply(SI, "S S     12.345 kg\r\n");
    QVERIFY(s.client.waitFor(expect("Weight=12,345|ErrorNumber=0|ErrorText=")));

    // A line that keeps sending noise is unreadable, not silent, however long.
    s.scale.setReply(SI, "\xff\xfe\x85\x13\r\n");
    QVERIFY(s.client.waitFor(expect("Weight=|ErrorNumber=5")));
    QTest::qWait(1000); // longer than the age
    QCOMPARE(s.client.value("ErrorNumber"), QStringLiteral("5"));
}

void TestWedgeChannel::weighOnAMovingLoadIsNoSilence()
{
    // The balance answers "S" only once the load settles, and is not polled meanwhile: the
    // weight grows too old to serve, but the station must not read that the scale is silent.
    Station s({QStringLiteral("max-age-ms=600"), QStringLiteral("command-timeout-ms=5000")});
    s.scale.setReply(SI, "S D     12.345 kg\r\n");
    QVERIFY(s.start());
    QVERIFY(s.client.waitFor(expect("Weight=12,345|Stable=0")));

    s.client.send({QStringLiteral("EXECUTE"), QStringLiteral("weigh")});
    const QString why = QStringLiteral("waiting for a stable weight from %1").arg(s.scale.link());
    QVERIFY2(s.client.waitFor(expect("Weight=|Status=waiting|ErrorNumber=1|ErrorText=" + why)),
             qPrintable(s.client.describe({"Weight", "Status", "ErrorText"})));

    s.scale.setReply(SI, "S S     12.400 kg\r\n");
    s.scale.send("S S     12.400 kg\r\n");
    QCOMPARE(s.client.takeAnswer(), QStringList{QStringLiteral("OK")});
    QVERIFY(s.client.waitFor(expect("Weight=12,400|Status=stable|ErrorNumber=0|ErrorText=")));
}

void TestWedgeChannel::plugUnplugAndReplugAtTheSamePath()
{
    Station s;
    s.scale.setReply(SI, "S S      1.000 kg\r\n");
    QVERIFY(s.start(false)); // the scale is not plugged in yet
    QVERIFY(s.client.waitFor(expect("Weight=|ErrorNumber=2")));
    QVERIFY(s.client.value(QStringLiteral("ErrorText")).contains(s.scale.link()));

    QVERIFY(s.scale.plug()); // found without a restart
    QVERIFY(s.client.waitFor(expect("Weight=1,000|ErrorNumber=0")));

    s.scale.unplug();
    QVERIFY2(s.client.waitFor(expect("Weight=|field(4)=|ErrorNumber=2|Status=disconnected")),
             qPrintable(s.client.describe({"Weight", "ErrorNumber", "ErrorText"})));
    // Said so whether the failing read or the vanished link is seen first.
    QCOMPARE(s.client.value(QStringLiteral("ErrorText")),
             s.scale.link() + QStringLiteral(" was removed (unplugged?)"));

    s.scale.setReply(SI, "S S      2.000 kg\r\n");
    QVERIFY(s.scale.plug()); // a new terminal behind the same link
    QVERIFY(s.client.waitFor(expect("Weight=2,000|ErrorNumber=0|ErrorText=")));

    // An adapter that goes without a failing read: only its link vanishes.
    s.scale.removeLink();
    QVERIFY(s.client.waitFor(expect("Weight=|ErrorNumber=2")));
    QVERIFY(s.client.value(QStringLiteral("ErrorText")).contains(QStringLiteral("was removed")));
    QVERIFY(s.scale.plug());
    QVERIFY(s.client.waitFor(expect("Weight=2,000|ErrorNumber=0")));
}

void TestWedgeChannel::recordNumber_data()
{
    QTest::addColumn<QStringList>("steps"); // answers to the poll, each held until it is seen
    QTest::addColumn<QString>("number");

    // The counter's own rules are in tst_weightrules; these rows hold the
    // way from the line to the item.
    QTest::newRow("same stable weight polled again counted again")
        << QStringList{"S S 1.000 kg", "S S 1.000 kg"} << "1";
    QTest::newRow("moving weight counted") << QStringList{"S D 1.500 kg", "S D 1.700 kg"} << "0";
    QTest::newRow("same weight after an empty scale not counted")
        << QStringList{"S S 1.000 kg", "S S 0.000 kg", "S S 1.000 kg"} << "2";
}

void TestWedgeChannel::recordNumber()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, number);

    Station s;
    QVERIFY(s.start());
    for (const QString &step : steps) {
        s.scale.setReply(SI, step.toLatin1() + "\r\n");
        const QStringList parts = step.split(u' ');
        const QString weight = parts.value(2);
        // What a business system reads carries only a settled weight.
        const bool stable = parts.value(1) == u"S";
        QVERIFY2(s.client.waitFor(expect(
                     "Weight=" + weightWithComma(weight) + "|Stable=" + (stable ? "1" : "0") +
                     "|Unit=" + parts.value(3) + "|field(4)=" + (stable ? weight : QString()))),
                 qPrintable(step));
        QTest::qWait(250); // a few more polls of the same answer
    }
    QCOMPARE(s.client.value(QStringLiteral("RecordNumber")), number);
}

void TestWedgeChannel::execute_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("request"); // what the scale must receive
    QTest::addColumn<QByteArray>("reply");   // its answer; empty: none
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("numberAfter");
    QTest::addColumn<QByteArray>("pollDuring"); // the poll's answer during the execute
    QTest::addColumn<QByteArray>("pollLater");  // and after it

    const QString sics = QStringLiteral("mt-sics");
    const QByteArray stable("S S     12.345 kg\r\n");
    const QByteArray moving("S D     12.345 kg\r\n");
    QTest::newRow("accepted tare answered NO")
        << sics << "tare" << QByteArray("T\r\n") << QByteArray("T S      1.000 kg\r\n") << "OK"
        << "1" << stable << stable;
    QTest::newRow("refused tare answered OK")
        << sics << "tare" << QByteArray("T\r\n") << QByteArray("T I\r\n") << "NO"
        << "1" << stable << stable;
    QTest::newRow("unanswered zero answered OK")
        << sics << "zero" << QByteArray("Z\r\n") << QByteArray() << "NO"
        << "1" << stable << stable;
    QTest::newRow("syntax error answered OK")
        << sics << "D \"HI\"\\r\\n"
        << QByteArray("D \"HI\"\r\n") << QByteArray("ES\r\n") << "NO"
        << "1" << stable << stable;
    QTest::newRow("escapes of command text not applied")
        << sics << "<CR>Z\\r\\n"
        << QByteArray("\rZ\r\n") << QByteArray("Z A\r\n") << "OK"
        << "1" << stable << stable;
    // Sent, it would wait for the command time and glue the next poll to it ("TSI").
    QTest::newRow("command without its line end sent")
        << sics << "T" << QByteArray() << QByteArray() << "NO"
        << "1" << stable << stable;
    QTest::newRow("bad escape sent half") << sics << "T\\q" << QByteArray() << QByteArray() << "NO"
                                          << "1" << stable << stable;
    QTest::newRow("weigh does not register the same weight again")
        << sics << "weigh" << QByteArray("S\r\n") << stable << "OK"
        << "2" << moving << stable;
    QTest::newRow("refused weigh answered OK")
        << sics << "weigh" << QByteArray("S\r\n") << QByteArray("S I\r\n") << "NO"
        << "1" << moving << moving;
    // The station still waits for its weighing: the next stable weight is it.
    QTest::newRow("weigh while moving forgotten once the weight settles")
        << sics << "weigh" << QByteArray("S\r\n") << QByteArray() << "NO"
        << "2" << moving << stable;
    QTest::newRow("tare a protocol has not accepted")
        << QStringLiteral("8217") << "tare" << QByteArray() << QByteArray() << "NO"
        << "1" << QByteArray() << QByteArray();
}

void TestWedgeChannel::execute()
{
    QFETCH(QString, protocol);
    QFETCH(QString, command);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, answer);
    QFETCH(QString, numberAfter);
    QFETCH(QByteArray, pollDuring);
    QFETCH(QByteArray, pollLater);

    Station s({QStringLiteral("command-timeout-ms=400")}, protocol);
    const QByteArray poll = protocol == u"8217" ? QByteArray("W") : SI;
    s.scale.setReply(poll, protocol == u"8217" ? QByteArray("\x02"
                                                            "12.345\r")
                                               : QByteArray("S S     12.345 kg\r\n"));
    if (!request.isEmpty() && !reply.isEmpty())
        s.scale.setReply(request, reply);
    QVERIFY(s.start());
    QVERIFY(s.client.waitFor(expect("RecordNumber=1|field(4)=12.345")));
    if (!pollDuring.isEmpty()) {
        s.scale.setReply(poll, pollDuring);
        QVERIFY(
            s.client.waitFor(QStringLiteral("Stable"), pollDuring.startsWith("S S") ? "1" : "0"));
    }
    s.scale.takeReceived();

    const QStringList a = s.client.request({QStringLiteral("EXECUTE"), command});
    QCOMPARE(a.value(0), answer);
    const QByteArray sent = s.scale.takeReceived();
    if (!request.isEmpty())
        QVERIFY2(sent.contains(request), sent.toPercentEncoding().constData());
    else
        QVERIFY2(!sent.contains(command.toLatin1()), sent.toPercentEncoding().constData());
    if (!pollLater.isEmpty())
        s.scale.setReply(poll, pollLater);
    QVERIFY(s.client.waitFor(QStringLiteral("RecordNumber"), numberAfter));
    QTest::qWait(300);
    QCOMPARE(s.client.value(QStringLiteral("RecordNumber")), numberAfter);
}

void TestWedgeChannel::heldNumberGoesOutBehindTheStationsNotifyAdvise()
{
    // The delay is far longer than the test: only the notify advise of the
    // station whose command registered the weighing lets the number out.
    Station s({QStringLiteral("register-delay-ms=10000")});
    const QByteArray stable("S S     12.345 kg\r\n");
    s.scale.setReply(SI, stable);
    s.scale.setReply("S\r\n", stable);
    QVERIFY(s.start());
    QVERIFY(s.client.waitFor(expect("RecordNumber=1|field(4)=12.345")));
    ScaleChannel *channel = s.server->channelNamed(QStringLiteral("t"));
    QVERIFY(channel);

    const long long station = 4242;
    int answers = 0;
    channel->execute(
        QStringLiteral("weigh"), [&](bool accepted, const QString &) { answers += accepted; },
        station);
    QVERIFY(QTest::qWaitFor([&] { return answers == 1; }, 5000));
    channel->numberAdvised(station + 1); // another station's advise
    channel->numberAdvised(-1);          // one that cannot be told
    QTest::qWait(200);
    QCOMPARE(s.client.value(QStringLiteral("RecordNumber")), QStringLiteral("1"));
    QCOMPARE(channel->snapshot().recordNumber, 1);

    channel->numberAdvised(station);
    QCOMPARE(channel->snapshot().recordNumber, 2); // at once, not from the event loop
    QVERIFY(s.client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("2")));
    channel->numberAdvised(station); // nothing held any more
    QCOMPARE(channel->snapshot().recordNumber, 2);

    // A notify advise that waited behind the command on the same
    // conversation is handled after its answer, and counts.
    s.client.send({QStringLiteral("EXECUTE"), QStringLiteral("weigh")});
    s.client.send(
        {QStringLiteral("ADVISE"), QStringLiteral("RecordNumber"), QStringLiteral("WARMVALUE")});
    QCOMPARE(s.client.takeAnswer().value(0), QStringLiteral("OK"));
    QCOMPARE(s.client.takeAnswer().value(0), QStringLiteral("OK"));
    QVERIFY(s.client.waitFor(QStringLiteral("RecordNumber"), QStringLiteral("3")));
}

void TestWedgeChannel::otherScalesGoOnWhileACommandWaits()
{
    wedgetest::RuntimeDir runtime;
    QTemporaryDir devices;
    wedgetest::PtyScale first(devices.filePath(QStringLiteral("usb-First-if00")));
    wedgetest::PtyScale second(devices.filePath(QStringLiteral("usb-Second-if00")));
    QVERIFY(first.plug());
    QVERIFY(second.plug());
    first.setReply(SI, "S S      1.000 kg\r\n");
    second.setReply(SI, "S S      2.000 kg\r\n");
    ChannelEnvironment env;
    env.message = [](const QString &line) { qInfo("%s", qPrintable(line)); };
    auto server = std::make_unique<WedgeServer>(
        QList<ScaleConfig>{
            mtSicsAt(QStringLiteral("first"), first.link(), QStringLiteral("com1")),
            mtSicsAt(QStringLiteral("second"), second.link(), QStringLiteral("com2"))},
        env, QStringList{devices.path()});
    QStringList errors;
    QVERIFY2(server->start(&errors), qPrintable(errors.join(u'\n')));
    const QString socket = runtime.socketOf(QStringLiteral("winwedge"));
    wedgetest::LinkClient commander;
    wedgetest::LinkClient bystander; // another station on the same scale
    wedgetest::LinkClient watcher;   // on the second scale
    QVERIFY(commander.connectTo(socket, QStringLiteral("com1")));
    QVERIFY(bystander.connectTo(socket, QStringLiteral("com1")));
    QVERIFY(watcher.connectTo(socket, QStringLiteral("com2")));
    QVERIFY(watcher.advise(QStringLiteral("Weight")));
    QVERIFY(watcher.waitFor(QStringLiteral("Weight"), QStringLiteral("2,000")));

    // The first scale takes the zero command but does not answer yet.
    commander.send({QStringLiteral("EXECUTE"), QStringLiteral("zero")});
    QByteArray sent;
    QVERIFY(QTest::qWaitFor([&] { return (sent += first.takeReceived()).contains("Z\r\n"); }));

    second.setReply(SI, "S S      3.000 kg\r\n");
    QVERIFY2(watcher.waitFor(QStringLiteral("Weight"), QStringLiteral("3,000")),
             qPrintable(watcher.describe({QStringLiteral("Weight")})));
    QCOMPARE(bystander.request({QStringLiteral("REQUEST"), QStringLiteral("Weight")}),
             (QStringList{QStringLiteral("OK"), QStringLiteral("1,000")}));
    // One command at a time per scale: the second is refused at once.
    const QStringList busy = bystander.request({QStringLiteral("EXECUTE"), QStringLiteral("tare")});
    QCOMPARE(busy.value(0), QStringLiteral("NO"));
    QVERIFY2(busy.value(1).contains(QStringLiteral("busy")), qPrintable(busy.join(u',')));
    QCOMPARE(commander.answersWaiting(), 0);

    first.setReply("Z\r\n", "Z A\r\n");
    QCOMPARE(commander.takeAnswer(), QStringList{QStringLiteral("OK")});
    // The scale's own answer is what counts: the next command goes out again.
    first.setReply("T\r\n", "T I\r\n");
    QCOMPARE(commander.request({QStringLiteral("EXECUTE"), QStringLiteral("tare")}).value(0),
             QStringLiteral("NO"));

    // The program ends while a command waits: it is refused, not left hanging.
    commander.send({QStringLiteral("EXECUTE"), QStringLiteral("D \"X\"\\r\\n")});
    sent.clear();
    QVERIFY(QTest::qWaitFor([&] { return (sent += first.takeReceived()).contains("D \"X\""); }));
    server.reset();
    QCOMPARE(commander.takeAnswer(),
             (QStringList{QStringLiteral("NO"), QStringLiteral("the scale program ends")}));
}

void TestWedgeChannel::facesBesideTheLinks()
{
    // A journal's last number is where RecordNumber goes on; each weighing
    // is kept before its number is served, and told to the other faces
    // with the state that serves it.
    Station s({QStringLiteral("command-timeout-ms=300")});
    MemoryLog log;
    log.last = 41;
    QVERIFY(s.start(false, &log));
    QCOMPARE(log.asked, QStringList{QStringLiteral("t")});
    ScaleChannel *channel = s.server->channelNamed(QStringLiteral("t"));
    QVERIFY(channel);
    QCOMPARE(s.server->channels(), QList<ScaleChannel *>{channel});
    QCOMPARE(channel->snapshot().recordNumber, 41);
    QCOMPARE(channel->snapshot().connected, false);
    QCOMPARE(channel->snapshot().errorNumber, 2);

    QList<CommandResult> results;
    auto keep = [&](const CommandResult &r) { results << r; };
    channel->executeCommand(QStringLiteral("tare"), keep);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].outcome, CommandResult::Outcome::NotConnected);

    QList<ScaleSnapshot> seen;
    QList<Weighing> weighings;
    QList<int> keptWhenServed; // how many weighings the log held as each number was served
    connect(channel, &ScaleChannel::snapshotChanged, channel, [&](const ScaleSnapshot &snap) {
        if (!seen.isEmpty() && snap.recordNumber != seen.last().recordNumber)
            keptWhenServed << int(log.kept.size());
        seen << snap;
    });
    connect(channel, &ScaleChannel::weighingRegistered, channel,
            [&](const Weighing &w) { weighings << w; });
    s.scale.setReply(SI, "S S     12.345 kg\r\n");
    QVERIFY(s.scale.plug());
    QVERIFY(s.client.waitFor(expect("RecordNumber=42|Weight=12,345")));
    QCOMPARE(log.kept.size(), 1);
    QCOMPARE(log.kept[0].recordNumber, 42);
    QCOMPARE(log.kept[0].weight, QStringLiteral("12.345"));
    QCOMPARE(log.kept[0].unit, QStringLiteral("kg"));
    QCOMPARE(log.kept[0].record, QByteArray("S S     12.345 kg"));
    QCOMPARE(keptWhenServed, QList<int>{1});
    QCOMPARE(weighings.size(), 1);
    QCOMPARE(weighings[0].recordNumber, 42);
    const ScaleSnapshot now = channel->snapshot();
    QCOMPARE(now.weight, std::optional<double>(12.345));
    QCOMPARE(now.weightText, QStringLiteral("12.345"));
    QCOMPARE(now.unit, QStringLiteral("kg"));
    QVERIFY(now.stable && now.connected);
    QCOMPARE(now.recordNumber, 42);
    QVERIFY(now.recordTimeMs > 0);

    // The outcomes a face tells apart.
    channel->executeCommand(QStringLiteral("zero"), keep); // the balance stays silent
    channel->executeCommand(QStringLiteral("tare"), keep);
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[1].outcome, CommandResult::Outcome::Busy);
    QVERIFY(QTest::qWaitFor([&] { return results.size() == 3; }));
    QCOMPARE(results[2].outcome, CommandResult::Outcome::NoAnswer);
    s.scale.setReply("T\r\n", "T I\r\n");
    channel->executeCommand(QStringLiteral("tare"), keep);
    QVERIFY(QTest::qWaitFor([&] { return results.size() == 4; }));
    QCOMPARE(results[3].outcome, CommandResult::Outcome::Refused);
    s.scale.setReply("T\r\n", "T S      1.000 kg\r\n");
    channel->executeCommand(QStringLiteral("tare"), keep);
    QVERIFY(QTest::qWaitFor([&] { return results.size() == 5; }));
    QVERIFY(results[4].accepted());

    s.scale.unplug();
    QVERIFY(QTest::qWaitFor([&] { return !channel->snapshot().connected; }));
    QCOMPARE(seen.last().connected, false);
    QCOMPARE(seen.last().weight, std::nullopt);
    QCOMPARE(seen.last().errorNumber, 2);
}

void TestWedgeChannel::strayXoffIsNoLoss()
{
    // An MT-SICS line runs with XON/XOFF: a stray XOFF stops our output, and
    // the driver refuses writes as would-block until XON. The port is not
    // gone for that; only the scale is not asked, and the polls that cannot
    // go out do not pile up.
    Station s({QStringLiteral("max-age-ms=600")});
    s.scale.setReply(SI, "S S     12.345 kg\r\n");
    QVERIFY(s.start());
    QVERIFY(s.client.waitFor(expect("Weight=12,345|ErrorNumber=0")));
    // Nothing of the scale's on its way to us: any byte that comes would
    // restart our output at once.
    s.scale.clearReplies();
    QTest::qWait(300);
    s.scale.send("\x13");
    QVERIFY2(QTest::qWaitFor([&] { return !s.messages.filter("takes nothing").isEmpty(); }),
             qPrintable(s.messages.join(u'\n')));
    QTest::qWait(300); // more polls, refused the same way
    QCOMPARE(s.client.value(QStringLiteral("ErrorNumber")), QStringLiteral("1"));
    s.scale.setReply(SI, "S S     12.345 kg\r\n");
    s.scale.send("\x11");
    QVERIFY(s.client.waitFor(expect("Weight=12,345|ErrorNumber=0")));
    QVERIFY2(s.messages.filter(QStringLiteral(" open")).size() == 1 &&
                 s.messages.filter(QStringLiteral("gone")).isEmpty() &&
                 s.messages.filter(QStringLiteral("takes nothing")).size() == 1,
             qPrintable(s.messages.join(u'\n')));
}

void TestWedgeChannel::snapshotNeverOlderThanTheAge()
{
    // The age passes while the event loop is busy elsewhere: a face that
    // reads the state before the age timer has run gets no weight either.
    ManualClock clock;
    Station s({QStringLiteral("max-age-ms=600")});
    s.clock = &clock;
    s.scale.setReply(SI, "S S     12.345 kg\r\n");
    QVERIFY(s.start());
    ScaleChannel *channel = s.server->channelNamed(QStringLiteral("t"));
    QVERIFY(QTest::qWaitFor([&] { return channel->snapshot().weight.has_value(); }));
    QCOMPARE(channel->snapshot().recordTimeMs, clock.epochMs());
    clock.now += 599;
    QCOMPARE(channel->snapshot().weight, std::optional<double>(12.345));
    clock.now += 1;
    QCOMPARE(channel->snapshot().weight, std::nullopt);
    QCOMPARE(channel->snapshot().errorNumber, 1);
}

QTEST_GUILESS_MAIN(TestWedgeChannel)
#include "tst_wedgechannel.moc"
