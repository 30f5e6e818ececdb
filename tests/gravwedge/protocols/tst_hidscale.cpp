// Point-of-sale USB scales: the 6-byte scale data report, and the report descriptor by
// which such a scale is told apart from the keyboards and mice beside it.

#include "HidScale.h"
#include "ReadingText.h"

#include <QTest>

using namespace gravlink::gravwedge;
using gravlink::gravwedge::test::describe;

// Two table-driven tests, each filled by the _data slot of the same name. One decodes a report and
// compares the whole reading as a line of text, the other asks of a descriptor whether it belongs
// to a scale.
class TestHidScale : public QObject
{
    Q_OBJECT

private slots:
    void report_data();
    void report();
    void descriptor_data();
    void descriptor();
};

void TestHidScale::report_data()
{
    // The bytes are report id, status, unit, signed exponent, and the weight with its low byte
    // first. In 03 04 03 fd e2 04 the weight is 0x04E2 = 1250 and the exponent 0xFD = -3, which
    // gives 1.250 kg.
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("reading");
    QTest::addColumn<QString>("error"); // part of errorText; empty: none

    const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    QTest::newRow("stable kilograms") << hex("030403fde204") << "Weight Stable 1.250 kg"
                                      << "";
    // The exponent of -1 keeps its decimal place even at zero, so the text is "0.0" and not "0".
    QTest::newRow("stable at zero") << hex("03020cff0000") << "Weight Stable 0.0 lb"
                                    << "";
    QTest::newRow("in motion ounces") << hex("03030bff3419") << "Weight Dynamic 645.2 oz"
                                      << "";
    QTest::newRow("grams, exponent 0") << hex("030402001400") << "Weight Stable 20 g"
                                       << "";
    // With exponent 2 the digit 5 gains two zeros and no decimal point.
    QTest::newRow("positive exponent") << hex("030402020500") << "Weight Stable 500 g"
                                       << "";
    // Exponent 0xF6 is -10, so the single digit 1 must be filled up with zeros to ten decimal
    // places.
    QTest::newRow("exponent beyond the digits")
        << hex("030403f60100") << "Weight Stable 0.0000000001 kg"
        << "";
    // 0xFFFF is 65535 and must be read unsigned; as a signed number it would be -1.
    QTest::newRow("largest value") << hex("030403feffff") << "Weight Stable 655.35 kg"
                                   << "";
    // The report carries a weight of 10, yet the reading must show neither weight nor unit, so
    // that the number is not taken for a valid one.
    QTest::newRow("under zero") << hex("030503fd0a00") << "Weight Underload"
                                << "under zero";
    QTest::newRow("over weight") << hex("030603fd0a00") << "Weight Overload"
                                 << "overload";
    QTest::newRow("fault") << hex("030103fd0000") << "Weight NoWeight"
                           << "fault";
    QTest::newRow("needs calibration") << hex("030703fd0000") << "Weight NoWeight"
                                       << "calibration";
    QTest::newRow("needs re-zeroing") << hex("030803fd0000") << "Weight NoWeight"
                                      << "re-zeroing";
    QTest::newRow("HID wrong size, short") << hex("0304030000") << "Error NoWeight"
                                           << "5 bytes";
    QTest::newRow("HID wrong size, long") << hex("03040300000000") << "Error NoWeight"
                                          << "7 bytes";
    QTest::newRow("HID empty report") << QByteArray() << "Error NoWeight"
                                      << "0 bytes";
    // Apart from the id these are the bytes of the first row, so the id alone must cause the
    // refusal.
    QTest::newRow("another report id") << hex("040403fde204") << "Error NoWeight"
                                       << "report id 4";
    QTest::newRow("unknown status") << hex("030903fde204") << "Error NoWeight"
                                    << "unknown status 9";
    QTest::newRow("status 0") << hex("030003fde204") << "Error NoWeight"
                              << "unknown status 0";
    QTest::newRow("unknown unit 0") << hex("030400fde204") << "Error NoWeight"
                                    << "unknown weight unit 0";
    // Just above 12, the code for pounds in this table.
    QTest::newRow("unknown unit 13") << hex("03040dfde204") << "Error NoWeight"
                                     << "unknown weight unit 13";
    // 0x80 is the lowest value a signed byte can hold.
    QTest::newRow("HID exponent -128 out of range") << hex("03040380e204") << "Error NoWeight"
                                                    << "exponent -128";
}

void TestHidScale::report()
{
    QFETCH(QByteArray, report);
    QFETCH(QString, reading);
    QFETCH(QString, error);

    const ScaleReading r = decodeHidScaleReport(report);
    QCOMPARE(describe(r), reading);
    // Every string contains the empty one, so a row that expects no error needs a check of its
    // own.
    if (error.isEmpty())
        QVERIFY2(r.errorText.isEmpty(), qPrintable(r.errorText));
    else
        QVERIFY2(r.errorText.contains(error), qPrintable(r.errorText));
    // The count holds for error readings too. It is compared first because a failed QCOMPARE
    // leaves the function before the indexing below.
    QCOMPARE(r.fields.size(), 8);
    QCOMPARE(r.fields[3], r.weight);
    QCOMPARE(r.fields[4], r.unit);
    // The raw report in upper-case hex with blanks between the bytes, such as "03 04 03 FD E2 04",
    // also for a report that was refused.
    QCOMPARE(r.fields[5], QString::fromLatin1(report.toHex(' ')).toUpper());
}

void TestHidScale::descriptor_data()
{
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<bool>("scale");

    const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    // Usage page 0x8D, usage scale device, application collection, report 3 with status,
    // unit, exponent and weight, end collection.
    QTest::newRow("scale data report")
        << hex("058d0920a101850309701501250875089501810209501501250c75089501810209411580257f"
               "7508950181020940150027ffff0000751095018102c0")
        << true;
    QTest::newRow("keyboard") << hex("05010906a101050719e029e71500250175019508810295017508"
                                     "8101c0")
                              << false;
    // Prefix 06 announces two data bytes, low byte first, so 8d 00 is page 0x008D. The next row
    // gives the same page in four bytes.
    QTest::newRow("usage page in two bytes") << hex("068d000920a101c0") << true;
    QTest::newRow("usage page in four bytes") << hex("078d0000000920a101c0") << true;
    // A four-byte usage holds the page in its upper half: 0x008D0020 is usage 0x20 on page 0x8D
    // and overrides page 1 set before it.
    QTest::newRow("extended usage names the page") << hex("05010b20008d00a101c0") << true;
    // Here the page is 0xFF8D; comparing the low byte alone would wrongly match.
    QTest::newRow("vendor page ending in 8d") << hex("068dff0901a101c0") << false;
    QTest::newRow("logical minimum 0x8d is no usage page") << hex("05011580a101c0158d") << false;
    // FE starts a long item: 04 is its data size, 10 its tag. The next four bytes look like page
    // items but are data and must be skipped; the real page after them is 1.
    QTest::newRow("descriptor with long items hiding the page")
        << hex("fe0410058d058d05010906a101c0") << false;
    // The counterpart: two data bytes are skipped, and reading must resume exactly at 05 8d.
    QTest::newRow("descriptor with long items before the page")
        << hex("fe0210aabb058d0920a101c0") << true;
    // The last item lacks its data bytes. In this row and the next three the parser must stop at
    // the end of the input and answer false.
    QTest::newRow("cut short item") << hex("058d06") << false;
    QTest::newRow("cut two-byte item") << hex("068d") << false;
    // The long item announces 16 data bytes and none follow.
    QTest::newRow("cut long item") << hex("058dfe1000") << false;
    QTest::newRow("cut long item header") << hex("058dfe") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestHidScale::descriptor()
{
    QFETCH(QByteArray, descriptor);
    QFETCH(bool, scale);
    QCOMPARE(isHidScaleDescriptor(descriptor), scale);
}

QTEST_APPLESS_MAIN(TestHidScale)
#include "tst_hidscale.moc"
