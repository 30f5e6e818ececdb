// The line to a scale, through the factory that makes its transports: what
// is opened when, without waiting for a back-off.
#include "ScaleLine.h"
#include "WedgeTestSupport.h"

#include <QSignalSpy>
#include <QTest>

using namespace gravlink::gravwedge;

class TestScaleLine : public QObject
{
    Q_OBJECT

private slots:
    void kick_data();
    void kick();
    void transportMadeAnewAtEachOpen();
};

void TestScaleLine::kick_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("opensAfterKick");
    QTest::newRow("closed serial port left to its back-off") << int(ScaleConfig::Way::Serial) << 2;
    QTest::newRow("absent HID scale left to its back-off") << int(ScaleConfig::Way::Hid) << 2;
    // A network scale does not come and go with the device folders.
    QTest::newRow("network scale reconnected on a device change")
        << int(ScaleConfig::Way::Tcp) << 1;
}

void TestScaleLine::kick()
{
    QFETCH(int, way);
    QFETCH(int, opensAfterKick);

    ScaleConfig config = presetConfig(ProtocolId::MtSics);
    config.way = ScaleConfig::Way(way);
    config.device = QStringLiteral("/nonexistent/ttyUSB0");
    config.host = QStringLiteral("127.0.0.1");
    int made = 0;
    ScaleLine line(config, [&](const ScaleConfig &, QString *error) -> std::unique_ptr<Transport> {
        ++made;
        *error = QStringLiteral("nothing there");
        return nullptr;
    });
    QSignalSpy closed(&line, &ScaleLine::closed);
    line.open();
    QCOMPARE(made, 1);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed[0][0].toString(), QStringLiteral("nothing there"));
    line.kick();
    QCOMPARE(made, opensAfterKick);
}

void TestScaleLine::transportMadeAnewAtEachOpen()
{
    // A by-id link may point at another node after a replug: each open
    // makes its transport anew, and what the scale sends comes out decoded.
    QTemporaryDir devices;
    wedgetest::PtyScale scale(devices.filePath(QStringLiteral("usb-Scale-if00")));
    QVERIFY(scale.plug());
    scale.setReply("SI\r\n", "S S     12.345 kg\r\n");
    ScaleConfig config = presetConfig(ProtocolId::MtSics);
    config.device = scale.link();
    config.pollIntervalMs = 50;
    const TransportFactory system = systemTransports();
    QStringList made;
    ScaleLine line(config, [&](const ScaleConfig &c, QString *error) {
        made << c.device;
        return system(c, error);
    });
    QSignalSpy readings(&line, &ScaleLine::reading);
    line.open();
    QVERIFY(line.isOpen());
    QVERIFY(readings.wait());
    const auto r = readings[0][0].value<ScaleReading>();
    QCOMPARE(r.weight, QStringLiteral("12.345"));
    QCOMPARE(readings[0][1].toByteArray(), QByteArray("S S     12.345 kg"));

    QSignalSpy closed(&line, &ScaleLine::closed);
    scale.unplug();
    QVERIFY(closed.wait());
    QVERIFY(scale.plug());
    line.kick();
    QVERIFY2(line.isOpen(), qPrintable(closed.last().value(0).toString()));
    QCOMPARE(made, (QStringList{scale.link(), scale.link()}));
}

QTEST_GUILESS_MAIN(TestScaleLine)
#include "tst_scaleline.moc"
