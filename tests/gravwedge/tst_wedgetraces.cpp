// Per protocol: the bytes a scale sends on a real pseudo-terminal, and the
// items a link client then sees. Each row runs the whole way: termios on
// the pty, the framer and decoder, the channel's honest-weight rules and
// the link server.
#include "ConfigFile.h"
#include "WedgeServer.h"
#include "WedgeTestSupport.h"

#include <QTest>

using namespace gravlink::gravwedge;
using wedgetest::expect;

// Each row of the table becomes a whole station in this one process: a simulated scale, a
// WedgeServer configured from the row's keys, and a link client on its socket. The scale is set up
// before the server starts, and the client advises before it waits. No state passes from one row
// to the next, as all of it is local to the test function.
class TestWedgeTraces : public QObject
{
    Q_OBJECT

private slots:
    void traces_data();
    void traces();
};

// Rows are named after the mistake they would catch, and their items list only what matters for
// it; an item left out is not checked. "Weight=" with nothing behind it demands an empty weight,
// so a fault must not leave a number standing.
void TestWedgeTraces::traces_data()
{
    QTest::addColumn<QStringList>("keys");   // configuration keys beyond the device
    QTest::addColumn<QByteArray>("request"); // what the scale answers; empty: it streams
    QTest::addColumn<QByteArray>("bytes");   // the scale's answer or streamed record
    QTest::addColumn<QString>("items");      // item=value|... the client must see

    const QStringList sics{QStringLiteral("protocol=mt-sics")};
    const QByteArray si("SI\r\n");
    // Weight carries a decimal comma while field(4) keeps the scale's own point: 12.345 is
    // expected as 12,345 in the one and unchanged in the other.
    QTest::newRow("mt-sics stable weight loses its comma or unit")
        << sics << si << QByteArray("S S     12.345 kg\r\n")
        << "Weight=12,345|Unit=kg|Stable=1|Status=stable|ErrorNumber=0|ErrorText=|field(1)=S|"
           "field(2)=S|field(4)=12.345|field(5)=kg|RecordNumber=1";
    // The moving weight is shown, yet RecordNumber stays 0: only the stable record of the row
    // above counts as a weighing.
    QTest::newRow("mt-sics moving weight counted as a weighing")
        << sics << si << QByteArray("S D     12.301 kg\r\n")
        << "Weight=12,301|Stable=0|Status=dynamic|ErrorNumber=0|RecordNumber=0";
    QTest::newRow("mt-sics negative weight loses its sign")
        << sics << si << QByteArray("S S     -0.125 kg\r\n") << "Weight=-0,125|field(4)=-0.125";
    QTest::newRow("mt-sics overload served as a weight")
        << sics << si << QByteArray("S +\r\n")
        << "Weight=|field(4)=|field(2)=+|Stable=0|ErrorNumber=3|ErrorText=overload";
    QTest::newRow("mt-sics under zero served as a weight")
        << sics << si << QByteArray("S -\r\n")
        << "Weight=|field(4)=|ErrorNumber=4|ErrorText=under zero";
    QTest::newRow("mt-sics refused poll leaves the last weight")
        << sics << si << QByteArray("S I\r\n") << "Weight=|ErrorNumber=6";
    QTest::newRow("mt-sics baud-rate noise served as a weight")
        << sics << si << QByteArray("\xff\xfe\x13\x85S\r\n") << "Weight=|field(4)=|ErrorNumber=5";
    // The + binds tighter than <<, so the line end joins the 200 digits in one column. They are
    // all digits, so only the length can make the line unreadable.
    QTest::newRow("mt-sics over-long line served") << sics << si << QByteArray(200, '7') + "\r\n"
                                                   << "Weight=|ErrorNumber=5";

    const QStringList sbi{QStringLiteral("protocol=sbi")};
    const QByteArray escP("\x1bP");
    QTest::newRow("sbi stable print line misread")
        << sbi << escP << QByteArray("+   123.56 g  \r\n")
        << "Weight=123,56|Unit=g|Stable=1|field(4)=123.56|field(5)=g|ErrorNumber=0";
    // Without a unit the number is still served, but as not stable; that is no error, so
    // ErrorNumber stays 0.
    QTest::newRow("sbi blank unit not taken as moving")
        << sbi << escP << QByteArray("+   123.56    \r\n")
        << "Weight=123,56|Unit=|Stable=0|ErrorNumber=0";
    QTest::newRow("sbi overload served as a weight")
        << sbi << escP << QByteArray("      H       \r\n") << "Weight=|ErrorNumber=3";
    // Six characters of identifier stand before the 16 of the plain line, line end included, which
    // makes 22; weight and unit must be found behind them.
    QTest::newRow("sbi 22-character line with identifier misread")
        << sbi << escP << QByteArray("N     +   123.56 g  \r\n") << "Weight=123,56|Unit=g";

    const QStringList w8217{QStringLiteral("protocol=8217")};
    const QByteArray w("W");
    // The leading zero goes in both forms, so 01.234 becomes 1,234 and 1.234. The literal is split
    // because \x02 would otherwise swallow the digits after it.
    QTest::newRow("8217 weight after STX misread")
        << w8217 << w
        << QByteArray("\x02"
                      "01.234\r")
        << "Weight=1,234|Stable=1|ErrorNumber=0|field(4)=1.234";
    QTest::newRow("8217 configured unit not served")
        << (w8217 + QStringList{QStringLiteral("unit=lb")}) << w
        << QByteArray("\x02"
                      "01.234\r")
        << "Weight=1,234|Unit=lb|field(5)=lb";
    // The configured lb only fills in for a scale that sends no unit, as in the row above; here
    // the record says KG, and that is served as sent.
    QTest::newRow("8217 configured unit over the scale's own")
        << (w8217 + QStringList{QStringLiteral("unit=lb")}) << w
        << QByteArray("\x02"
                      "1.234KG\r")
        << "Weight=1,234|Unit=KG|field(5)=KG";
    QTest::newRow("8217 motion served as a weight")
        << w8217 << w << QByteArray("\x02?a\r") << "Weight=|Stable=0|ErrorNumber=6";
    QTest::newRow("8217 over capacity served as a weight")
        << w8217 << w << QByteArray("\x02?b\r") << "Weight=|ErrorNumber=3";
    QTest::newRow("8217 under zero served as a weight")
        << w8217 << w << QByteArray("\x02?d\r") << "Weight=|ErrorNumber=4";

    const QStringList stream{QStringLiteral("protocol=ascii-stream")};
    QTest::newRow("stream stable gross misread")
        << stream << QByteArray() << QByteArray("ST,GS,+  1.234kg\r\n")
        << "Weight=1,234|Unit=kg|Stable=1|field(3)=GS|field(4)=1.234|ErrorNumber=0|RecordNumber=1";
    // Leading zeros are dropped but the last decimal is kept: -0000.50 becomes -0,50.
    QTest::newRow("stream unstable net taken as stable")
        << stream << QByteArray() << QByteArray("US,NT,-0000.50 kg\r\n")
        << "Weight=-0,50|Stable=0|field(3)=NT|RecordNumber=0";
    QTest::newRow("stream overload served as a weight")
        << stream << QByteArray() << QByteArray("OL,GS,+      \r\n") << "Weight=|ErrorNumber=3";
    QTest::newRow("stream garbage served as a weight")
        << stream << QByteArray() << QByteArray("garbage\r\n") << "Weight=|ErrorNumber=5";

    const QStringList generic{QStringLiteral("protocol=generic"),  QStringLiteral("delimiter=;"),
                              QStringLiteral("weight-field=4"),    QStringLiteral("unit-field=5"),
                              QStringLiteral("stability-field=1"), QStringLiteral("stable-text=S")};
    // Fields count from 1 and an empty one keeps its place: between the two semicolons field(3) is
    // empty, so the weight is still the fourth.
    QTest::newRow("generic fields out of place")
        << generic << QByteArray() << QByteArray("S;+;;1.250;kg\r\n")
        << "field(1)=S|field(2)=+|field(3)=|field(4)=1.250|field(5)=kg|Weight=1,250|Stable=1";
    // <ENQ> in the key is the byte 0x05 the scale waits for. U differs from the configured
    // stable-text S, so the weight is served as not stable.
    QTest::newRow("generic polled with its own request")
        << (generic +
            QStringList{QStringLiteral("poll=<ENQ>"), QStringLiteral("poll-interval-ms=200")})
        << QByteArray("\x05") << QByteArray("U;+;;2.5;lb\r\n") << "Weight=2,5|Unit=lb|Stable=0";
    // The record has no line end, so only the pause after it closes it; the stream's 100 has to
    // stay above the 50 given here, or records would run together. field(2) keeps 7.5kg whole
    // while Weight and Unit take it apart.
    QTest::newRow("generic record cut by silence")
        << QStringList{QStringLiteral("protocol=generic"), QStringLiteral("delimiter=;"),
                       QStringLiteral("weight-field=2"), QStringLiteral("record-end=silence:50")}
        << QByteArray() << QByteArray("G;7.5kg") << "Weight=7,5|Unit=kg|field(2)=7.5kg";
}

void TestWedgeTraces::traces()
{
    QFETCH(QStringList, keys);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, items);

    wedgetest::RuntimeDir runtime;
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath(QStringLiteral("usb-Scale_1234-if00")));
    QVERIFY(scale.plug());
    if (request.isEmpty())
        scale.setStream(bytes, 100);
    else
        scale.setReply(request, bytes);

    QMap<QString, QString> map{{QStringLiteral("device"), scale.link()}};
    // The key ends at the first equals sign and all that follows is the value, so a value may hold
    // further ones.
    for (const QString &kv : keys)
        map.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    // Polled rows ask every 100 ms to keep the test short; a row that names its own interval, such
    // as the 200 of the generic scale, keeps it.
    if (!map.contains(QStringLiteral("poll-interval-ms")) && !request.isEmpty())
        map.insert(QStringLiteral("poll-interval-ms"), QStringLiteral("100"));
    QString why;
    // The keys go through the program's own reading of a configuration, so a row with a wrong key
    // fails here with the reason instead of at the link.
    const std::optional<ScaleConfig> config = scaleFromKeys(QStringLiteral("t"), map, &why);
    QVERIFY2(config, qPrintable(why));

    ChannelEnvironment env;
    env.message = [](const QString &line) { qInfo("%s", qPrintable(line)); };
    WedgeServer server({*config}, env, {devices.path()});
    QStringList errors;
    QVERIFY2(server.start(&errors), qPrintable(errors.join(u'\n')));
    wedgetest::LinkClient client;
    QVERIFY(client.connectTo(runtime.socketOf(QStringLiteral("winwedge")), QStringLiteral("com1")));
    const QMap<QString, QString> expected = expect(items);
    QVERIFY(client.adviseAll(expected.keys()));
    // All items of the row have to match before the wait is over; on failure the message describes
    // the same items.
    QVERIFY2(client.waitFor(expected), qPrintable(client.describe(expected.keys())));
}

QTEST_GUILESS_MAIN(TestWedgeTraces)
#include "tst_wedgetraces.moc"
