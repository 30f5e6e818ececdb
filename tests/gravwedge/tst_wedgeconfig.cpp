// The configuration file: what a section becomes, and the message for each
// kind of mistake, with the other sections still served.
#include "ConfigFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace gravlink::gravwedge;

class TestWedgeConfig : public QObject
{
    Q_OBJECT

private slots:
    void sections_data();
    void sections();
    void presetsFillTheSettings();
    void probeSectionReadsBack();
};

void TestWedgeConfig::sections_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("scales"); // name protocol way service|topic
    QTest::addColumn<QString>("error");      // part of the one message expected; empty: none

    QTest::newRow("serial section misread")
        << QByteArray("[scale1]\nprotocol = mt-sics\ndevice = /dev/serial/by-id/usb-X-if00\n"
                      "baud = 4800\nparity = even\ndata-bits = 7\nstop-bits = 2\n"
                      "flow-control = hardware\n")
        << QStringList{"scale1 mt-sics /dev/serial/by-id/usb-X-if00 (4800 7E2 hardware flow "
                       "control) winwedge|com1"}
        << "";
    QTest::newRow("network scale with its own topic misread")
        << QByteArray("[pack2]\nprotocol = ascii-stream\nhost = 10.0.0.5\nport = 4001\n"
                      "service = Waage\ntopic = com2\n")
        << QStringList{"pack2 ascii-stream 10.0.0.5:4001 Waage|com2"} << "";
    QTest::newRow("hid scale without a device not found automatically")
        << QByteArray("[usb]\nprotocol = hid\n")
        << QStringList{"usb hid the first HID scale found "
                       "winwedge|com1"}
        << "";
    QTest::newRow("unknown protocol accepted")
        << QByteArray("[a]\nprotocol = sics\ndevice = /dev/ttyS0\n[b]\nprotocol = sbi\n"
                      "device = /dev/ttyS1\ntopic = com2\n")
        << QStringList{"b sbi /dev/ttyS1 (1200 7O1) winwedge|com2"}
        << "[a]: unknown protocol \"sics\"";
    QTest::newRow("hid scale with a host served as the first HID scale")
        << QByteArray("[usb]\nprotocol = hid\nhost = 10.0.0.5\nport = 4001\n") << QStringList{}
        << "[usb]: a hid scale is on USB";
    QTest::newRow("missing port accepted")
        << QByteArray("[a]\nprotocol = 8217\n") << QStringList{} << "[a]: no device";
    QTest::newRow("host without port accepted")
        << QByteArray("[a]\nprotocol = mt-sics\nhost = scale.local\n") << QStringList{}
        << "host scale.local without port";
    QTest::newRow("misspelt key ignored")
        << QByteArray("[a]\nprotocol = mt-sics\ndevice = /dev/ttyS0\nbaudrate = 4800\n")
        << QStringList{} << "unknown key \"baudrate\"";
    QTest::newRow("bad baud rate accepted")
        << QByteArray("[a]\nprotocol = mt-sics\ndevice = /dev/ttyS0\nbaud = fast\n")
        << QStringList{} << "baud = \"fast\"";
    QTest::newRow("two scales on one topic both served")
        << QByteArray("[a]\nprotocol = mt-sics\ndevice = /dev/ttyS0\n[b]\nprotocol = sbi\n"
                      "device = /dev/ttyS1\n")
        << QStringList{"a mt-sics /dev/ttyS0 (9600 8N1 software flow control) winwedge|com1"}
        << "[b]: winwedge|com1 is served by an earlier section already";
    QTest::newRow("generic weight field beyond eight accepted")
        << QByteArray("[g]\nprotocol = generic\ndevice = /dev/ttyS0\nweight-field = 9\n")
        << QStringList{} << "weight-field = \"9\"";
    QTest::newRow("field keys on a preset ignored")
        << QByteArray("[g]\nprotocol = mt-sics\ndevice = /dev/ttyS0\ndelimiter = \";\"\n")
        << QStringList{} << "belong to protocol generic";
    QTest::newRow("line setting on a hid scale ignored")
        << QByteArray("[usb]\nprotocol = hid\nbaud = 9600\n[b]\nprotocol = sbi\n"
                      "device = /dev/ttyS1\ntopic = com2\n")
        << QStringList{"b sbi /dev/ttyS1 (1200 7O1) winwedge|com2"}
        << "[usb]: baud: the line settings belong to a serial scale (device), not to a hid scale";
    QTest::newRow("line settings on a network scale ignored")
        << QByteArray("[n]\nprotocol = mt-sics\nhost = 10.0.0.5\nport = 4001\nparity = even\n"
                      "stop-bits = 2\n")
        << QStringList{} << "[n]: parity, stop-bits: the line settings belong to a serial scale";
    QTest::newRow("bad escape in a poll passed on")
        << QByteArray("[g]\nprotocol = generic\ndevice = /dev/ttyS0\npoll = <FOO>\n")
        << QStringList{} << "poll:";
    QTest::newRow("age shorter than the poll accepted")
        << QByteArray("[a]\nprotocol = mt-sics\ndevice = /dev/ttyS0\npoll-interval-ms = 1000\n"
                      "max-age-ms = 500\n")
        << QStringList{} << "must be longer than poll-interval-ms";
    QTest::newRow("section header without its bracket not placed")
        << QByteArray("[a]\nprotocol = sbi\ndevice = /dev/ttyS0\n[b\nprotocol = sbi\n")
        << QStringList{} << "line 4: \"[b\" is a section header without its closing \"]\"";
    QTest::newRow("key without = dropped in silence")
        << QByteArray("[a]\nprotocol = sbi\ndevice = /dev/ttyS0\nbaud 4800\n")
        << QStringList{"a sbi /dev/ttyS0 (1200 7O1) winwedge|com1"}
        << "line 4: \"baud 4800\" is no key = value line and is ignored";
    QTest::newRow("two pasted probe sections merged into one scale")
        << QByteArray("[scale1]\nprotocol = sbi\ndevice = /dev/ttyS0\n[scale1]\nprotocol = "
                      "mt-sics\ndevice = /dev/ttyS1\n[b]\nprotocol = sbi\ndevice = /dev/ttyS2\n"
                      "topic = com2\n")
        << QStringList{"b sbi /dev/ttyS2 (1200 7O1) winwedge|com2"}
        << "line 4: [scale1] comes a second time (first at line 1)";
    QTest::newRow("continued value taken for a line without =")
        << QByteArray("[a]\nprotocol = sbi\ndevice = /dev/\\\nttyS0\n")
        << QStringList{"a sbi /dev/ttyS0 (1200 7O1) winwedge|com1"} << "";
    QTest::newRow("empty file taken as a scale")
        << QByteArray("# nothing\n") << QStringList{} << "no [section]";
}

void TestWedgeConfig::sections()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, scales);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString path = dir.filePath("gravwedge.conf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();

    const LoadedConfig loaded = loadConfigFile(path);
    QStringList got;
    for (const ScaleConfig &c : loaded.scales)
        got << QStringLiteral("%1 %2 %3 %4|%5")
                   .arg(c.name,
                        c.way == ScaleConfig::Way::Hid ? QStringLiteral("hid")
                                                       : protocolName(c.protocol),
                        c.describeWay(), c.service, c.topic);
    QCOMPARE(got, scales);
    if (error.isEmpty()) {
        QVERIFY2(loaded.errors.isEmpty(), qPrintable(loaded.errors.join(u'\n')));
    } else {
        QCOMPARE(loaded.errors.size(), 1);
        QVERIFY2(loaded.errors.first().contains(error), qPrintable(loaded.errors.first()));
        QVERIFY(loaded.errors.first().startsWith(path)); // names the file
    }
}

void TestWedgeConfig::presetsFillTheSettings()
{
    QString why;
    const std::optional<ScaleConfig> c = scaleFromKeys(
        "s", {{"protocol", "mt-sics"}, {"device", "/dev/ttyUSB0"}, {"poll", "S\\r\\n"}}, &why);
    QVERIFY2(c, qPrintable(why));
    QCOMPARE(c->pollRequest, QByteArray("S\r\n")); // the key over the preset
    QCOMPARE(c->tareCommand, QByteArray("T\r\n")); // the preset where no key says otherwise
    QCOMPARE(c->pollIntervalMs, 500);
    QCOMPARE(c->maxAgeMs, 2000);
}

void TestWedgeConfig::probeSectionReadsBack()
{
    // What --probe prints must be a section the file takes unchanged.
    ScaleConfig found = presetConfig(ProtocolId::Sbi);
    found.device = "/dev/serial/by-id/usb-Balance-if00";
    QTemporaryDir dir;
    QFile f(dir.filePath("p.conf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(configSection("scale1", found).toUtf8());
    f.close();
    const LoadedConfig loaded = loadConfigFile(f.fileName());
    QVERIFY2(loaded.errors.isEmpty(), qPrintable(loaded.errors.join(u'\n')));
    QCOMPARE(loaded.scales.size(), 1);
    QCOMPARE(loaded.scales.first().serial, found.serial);
    QCOMPARE(loaded.scales.first().pollRequest, found.pollRequest);
    QCOMPARE(loaded.scales.first().device, found.device);
}

QTEST_GUILESS_MAIN(TestWedgeConfig)
#include "tst_wedgeconfig.moc"
