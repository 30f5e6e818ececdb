// A command text as a client gives it, turned into the bytes for the scale
// or refused before anything is sent.
#include "ScaleCommand.h"

#include <QTest>

using namespace gravlink::gravwedge;

class TestScaleCommand : public QObject
{
    Q_OBJECT

private slots:
    void fromText_data();
    void fromText();
};

void TestScaleCommand::fromText_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QByteArray>("poll"); // for generic: the configured poll; else the preset's
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal"); // a part of it; empty: sent

    const QString sics = QStringLiteral("mt-sics");
    QTest::newRow("named command of the preset lost")
        << sics << QByteArray() << " Tare " << QByteArray("T\r\n") << "";
    QTest::newRow("raw command without its line end glued to the next poll")
        << sics << QByteArray() << "T" << QByteArray()
        << "a command for protocol mt-sics must end with \\r\\n";
    QTest::newRow("raw command with half a line end glued to the next poll")
        << sics << QByteArray() << "T\\r" << QByteArray() << "must end with \\r\\n";
    QTest::newRow("raw command with its line end refused")
        << sics << QByteArray() << "D \"HI\"<CR><LF>" << QByteArray("D \"HI\"\r\n") << "";
    QTest::newRow("line end asked of a protocol whose commands have none")
        << QStringLiteral("sbi") << QByteArray() << "\\x1Bf3_"
        << QByteArray("\x1B"
                      "f3_")
        << "";
    QTest::newRow("line end of a configured poll not asked")
        << QStringLiteral("generic") << QByteArray("R\r") << "Q" << QByteArray()
        << "must end with \\r";
    QTest::newRow("line end asked of a generic scale without commands")
        << QStringLiteral("generic") << QByteArray() << "Q" << QByteArray("Q") << "";
    QTest::newRow("missing named command sent")
        << QStringLiteral("8217") << QByteArray() << "tare" << QByteArray()
        << "protocol 8217 has no tare command";
    QTest::newRow("bad escape sent half") << sics << QByteArray() << "T\\q\\r\\n"
                                          << QByteArray() << "\\q";
}

void TestScaleCommand::fromText()
{
    QFETCH(QString, protocol);
    QFETCH(QByteArray, poll);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);

    ScaleConfig config = presetConfig(*protocolFromName(protocol));
    if (!poll.isEmpty())
        config.pollRequest = poll;
    const ScaleCommand c = ScaleCommand::fromText(config, text);
    QCOMPARE(c.bytes, bytes);
    if (refusal.isEmpty())
        QVERIFY2(!c.isRefused(), qPrintable(c.refusal));
    else
        QVERIFY2(c.refusal.contains(refusal), qPrintable(c.refusal));
}

QTEST_GUILESS_MAIN(TestScaleCommand)
#include "tst_scalecommand.moc"
