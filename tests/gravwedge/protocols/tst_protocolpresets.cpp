// The preset table: names as the configuration spells them, and each preset's own record end
// and length limit fitting what a scale of that kind sends.

#include "ProtocolPreset.h"
#include "ReadingText.h"
#include "RecordDecoder.h"
#include "RecordFramer.h"

#include <QTest>

using namespace gravlink::gravwedge;
using gravlink::gravwedge::test::describe;

// Checks that the protocol list, the name lookup and the preset table agree with each other, then
// runs sample lines through the same steps for every protocol: presetFor() gives the record end
// and length limit, RecordFramer cuts the line, RecordDecoder reads the record and describe()
// turns the reading into text to compare. Each _data slot fills the table that QTest hands row by
// row to the slot of the same name. The metatype declaration lets ProtocolId be a column of such a
// table.
Q_DECLARE_METATYPE(ProtocolId)

class TestProtocolPresets : public QObject
{
    Q_OBJECT

private slots:
    void namesRoundTrip();
    void unknownNamesRefused_data();
    void unknownNamesRefused();
    void tableIsConsistent();
    void presetReadsItsScale_data();
    void presetReadsItsScale();
};

void TestProtocolPresets::namesRoundTrip()
{
    // Compared in order, so a protocol added, renamed or moved fails here until this list follows.
    const QStringList expected{"mt-sics", "sbi", "8217", "ascii-stream", "generic"};
    QStringList names;
    for (const ProtocolId id : allProtocols()) {
        names.append(protocolName(id));
        QCOMPARE(protocolFromName(protocolName(id)), std::optional<ProtocolId>(id));
    }
    QCOMPARE(names, expected);
}

void TestProtocolPresets::unknownNamesRefused_data()
{
    QTest::addColumn<QString>("name");
    // The lookup is exact: neither upper case nor a blank in front is forgiven.
    QTest::newRow("upper case") << "MT-SICS";
    QTest::newRow("blank around") << " sbi";
    QTest::newRow("empty") << "";
    QTest::newRow("unknown") << "winwedge";
}

void TestProtocolPresets::unknownNamesRefused()
{
    QFETCH(QString, name);
    QCOMPARE(protocolFromName(name), std::nullopt);
}

void TestProtocolPresets::tableIsConsistent()
{
    const QList<ProtocolPreset> &rows = protocolPresets();
    QCOMPARE(rows.size(), allProtocols().size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ProtocolPreset &p = rows[i];
        QCOMPARE(p.id, allProtocols()[i]);
        // Compares addresses, not contents: presetFor() must hand out the row of this very table,
        // not a copy of it.
        QCOMPARE(&presetFor(p.id), &p);
        QCOMPARE(p.name, protocolName(p.id));
        QVERIFY(!p.description.isEmpty());
        // A poll without an interval would never be sent, an interval without a poll never
        // answered.
        QCOMPARE(p.pollRequest.isEmpty(), p.pollIntervalMs == 0);
        QVERIFY(p.maxRecordLength > 0);
        QVERIFY(p.serial.dataBits == 7 || p.serial.dataBits == 8);
    }
}

void TestProtocolPresets::presetReadsItsScale_data()
{
    QTest::addColumn<ProtocolId>("id");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reading");

    QTest::newRow("mt-sics") << ProtocolId::MtSics << QByteArray("S S     12.345 kg\r\n")
                             << "Weight Stable 12.345 kg";
    QTest::newRow("sbi 16") << ProtocolId::Sbi << QByteArray("+   12.345 kg \r\n")
                            << "Weight Stable 12.345 kg";
    QTest::newRow("sbi 22") << ProtocolId::Sbi << QByteArray("N     +   12.345 kg \r\n")
                            << "Weight Stable 12.345 kg net";
    // The literal is split after \x02 because a hex escape takes in every hex digit that follows,
    // here the 1 and 2 of the weight.
    QTest::newRow("8217") << ProtocolId::Weight8217
                          << QByteArray("\x02"
                                        "12.345\r")
                          << "Weight Stable 12.345";
    QTest::newRow("ascii-stream") << ProtocolId::AsciiStream << QByteArray("ST,GS,+  12.345kg\r\n")
                                  << "Weight Stable 12.345 kg";
    QTest::newRow("generic") << ProtocolId::Generic << QByteArray("12.345\r\n")
                             << "Weight Stable 12.345";
}

void TestProtocolPresets::presetReadsItsScale()
{
    QFETCH(ProtocolId, id);
    QFETCH(QByteArray, line);
    QFETCH(QString, reading);

    const ProtocolPreset &p = presetFor(id);
    RecordFramer framer(p.recordEnd, p.maxRecordLength);
    const QList<FramedRecord> records = framer.feed(line);
    // No flush() is called, so the line's own terminator must match the preset's record end; a
    // failure here also returns before records[0] is read.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].problem, FramedRecord::Problem::None);
    QCOMPARE(describe(RecordDecoder::make(id)->decode(records[0])), reading);
}

QTEST_APPLESS_MAIN(TestProtocolPresets)
#include "tst_protocolpresets.moc"
