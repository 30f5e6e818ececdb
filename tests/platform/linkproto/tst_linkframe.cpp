/*
 * Checks the text framing of the link protocol both ways: fields are joined by commas and ended by
 * a line feed, with commas, percent signs, control bytes, DEL and bytes above 0x7f sent as %XX.
 * The encoder and the one-shot decoder are held against the same wire bytes, then the decoder
 * against broken input and both against the length limit. Last comes FrameReader, which collects
 * bytes through append() and gives out one frame per next() until it reports NeedMore; after a
 * malformed frame it stays failed.
 */
#include "LinkFrame.h"

#include <QTest>

using namespace gravlink::linkproto;

Q_DECLARE_METATYPE(DecodeStatus)

class TestLinkFrame : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void refusesBadInput_data();
    void refusesBadInput();
    void frameLengthLimit();
    void readerJoinsPiecesAndStaysFailed();
};

// A row is used both ways: fields must encode to wire, and wire must decode to fields. Several row
// names tell the fault that a failure would mean, not the right behaviour.
void TestLinkFrame::roundTrip_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("plain verb") << QStringList{"END"} << QByteArray("END\n");
    QTest::newRow("comma splits a value")
        << QStringList{"DATA", "GrossWeight", "1,250"} << QByteArray("DATA,GrossWeight,1%2C250\n");
    QTest::newRow("CR LF ends a frame early")
        << QStringList{"OK", "12,5\r\n"} << QByteArray("OK,12%2C5%0D%0A\n");
    // The length 3 is given because the NUL inside would otherwise end the string after "a".
    QTest::newRow("NUL cuts a value")
        << QStringList{"OK", QString::fromUtf16(u"a\0b", 3)} << QByteArray("OK,a%00b\n");
    QTest::newRow("percent taken as escape")
        << QStringList{"EXECUTE", "50%"} << QByteArray("EXECUTE,50%25\n");
    QTest::newRow("UTF-8 bytes sent raw")
        << QStringList{"OK", QStringLiteral("\u00fc\u20ac")} << QByteArray("OK,%C3%BC%E2%82%AC\n");
    QTest::newRow("empty fields dropped") << QStringList{"OK", "", ""} << QByteArray("OK,,\n");
    QTest::newRow("blank and braces mangled")
        << QStringList{"EXECUTE", "S{1}|G{8}|I{1}} x"} << QByteArray("EXECUTE,S{1}|G{8}|I{1}} x\n");
    QTest::newRow("tab and DEL sent raw")
        << QStringList{"OK", "\t\x7f"} << QByteArray("OK,%09%7F\n");
}

void TestLinkFrame::roundTrip()
{
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, wire);
    QCOMPARE(encodeFrame(fields), wire);
    // A second frame behind the first must stay untouched.
    const QByteArray two = wire + "END\n";
    const DecodeResult r = decodeFrame(two);
    QCOMPARE(r.status, DecodeStatus::Frame);
    QCOMPARE(r.fields, fields);
    // consumed counts the line feed, so a caller that drops that many bytes stands at the start of
    // the END frame.
    QCOMPARE(r.consumed, wire.size());
}

void TestLinkFrame::refusesBadInput_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<DecodeStatus>("status");
    QTest::newRow("raw CR accepted") << QByteArray("OK,1\r\n") << DecodeStatus::Malformed;
    // C3 BC is valid UTF-8 for one character, but bytes above 0x7f may cross the wire only as
    // escapes.
    QTest::newRow("raw high byte accepted")
        << QByteArray("OK,\xc3\xbc\n") << DecodeStatus::Malformed;
    QTest::newRow("raw NUL accepted") << QByteArray("OK,a\0b\n", 7) << DecodeStatus::Malformed;
    QTest::newRow("escape cut by the line end") << QByteArray("OK,%4\n") << DecodeStatus::Malformed;
    QTest::newRow("escape cut by a comma") << QByteArray("OK,%4,1\n") << DecodeStatus::Malformed;
    QTest::newRow("escape with a non-hex digit")
        << QByteArray("OK,%G1\n") << DecodeStatus::Malformed;
    // In this row and the next two the escapes are well formed; what fails is the UTF-8 check of
    // the bytes they stand for. C0 AF, for one, is a two-byte spelling of the slash, 2F.
    QTest::newRow("lone continuation byte") << QByteArray("OK,%80\n") << DecodeStatus::Malformed;
    QTest::newRow("UTF-8 sequence cut short") << QByteArray("OK,%C3\n") << DecodeStatus::Malformed;
    QTest::newRow("overlong UTF-8") << QByteArray("OK,%C0%AF\n") << DecodeStatus::Malformed;
    QTest::newRow("half a frame taken as whole") << QByteArray("OK,1") << DecodeStatus::NeedMore;
}

void TestLinkFrame::refusesBadInput()
{
    QFETCH(QByteArray, wire);
    QFETCH(DecodeStatus, status);
    QCOMPARE(decodeFrame(wire).status, status);
}

void TestLinkFrame::frameLengthLimit()
{
    // The longest frame there may be, line feed included, and one byte more.
    const QByteArray longest = QByteArray(MaxFrameBytes - 1, 'x') + '\n';
    QCOMPARE(decodeFrame(longest).status, DecodeStatus::Frame);
    QCOMPARE(decodeFrame(QByteArray(MaxFrameBytes, 'x') + '\n').status, DecodeStatus::Oversized);
    // One line feed more would still make this a frame of exactly the limit, so it is too early to
    // refuse it.
    QCOMPARE(decodeFrame(QByteArray(MaxFrameBytes - 1, 'x')).status, DecodeStatus::NeedMore);

    QCOMPARE(encodeFrame({QString(MaxFrameBytes - 1, u'x')}), longest);
    QVERIFY(encodeFrame({QString(MaxFrameBytes, u'x')}).isEmpty());
    // Escaping triples a byte: the limit holds for the encoded form.
    QVERIFY(encodeFrame({QString(MaxFrameBytes / 3 + 1, u',')}).isEmpty());
    // The longest frame of many fields (their commas count), and of text
    // that UTF-8 and escaping make longer than its characters.
    const QStringList many(MaxFrameBytes / 2, QStringLiteral("x"));
    // n fields of one byte need n - 1 commas and the line feed, 2n bytes together, which is the
    // limit itself. The empty field added below costs one more comma and is refused.
    QCOMPARE(encodeFrame(many).size(), MaxFrameBytes);
    QVERIFY(encodeFrame(many + QStringList{QString()}).isEmpty());
    // The euro sign is three UTF-8 bytes, each escaped to three characters: nine bytes per sign,
    // plus the line feed.
    QCOMPARE(encodeFrame({QString(MaxFrameBytes / 9, QChar(0x20ac))}).size(),
             MaxFrameBytes / 9 * 9 + 1);
    // No fields at all: the line feed alone.
    QCOMPARE(encodeFrame({}), QByteArray("\n"));
}

void TestLinkFrame::readerJoinsPiecesAndStaysFailed()
{
    FrameReader reader;
    QStringList fields;
    // Fed one byte at a time below, so that the reader sees frames and escapes cut at every place.
    const QByteArray stream = "OK,1%2C2\nDATA,a,b\nNOTICE,a\n";
    for (char c : stream)
        reader.append(QByteArrayView(&c, 1));
    QCOMPARE(reader.next(fields), DecodeStatus::Frame);
    QCOMPARE(fields, (QStringList{"OK", "1,2"}));
    QCOMPARE(reader.next(fields), DecodeStatus::Frame);
    QCOMPARE(fields, (QStringList{"DATA", "a", "b"}));
    QCOMPARE(reader.next(fields), DecodeStatus::Frame);
    QCOMPARE(reader.next(fields), DecodeStatus::NeedMore);

    // Many frames through one reader: what is read is dropped on the way.
    for (int i = 0; i < 5000; ++i)
        reader.append("DATA,GrossWeight,1%2C250\n");
    for (int i = 0; i < 5000; ++i)
        QCOMPARE(reader.next(fields), DecodeStatus::Frame);
    QCOMPARE(reader.next(fields), DecodeStatus::NeedMore);

    // The whole frame behind the bad one must not come out: the second call repeats Malformed
    // instead of going on after the next line feed.
    reader.append("OK,\x01\nOK\n");
    QCOMPARE(reader.next(fields), DecodeStatus::Malformed);
    QVERIFY(reader.failed());
    QCOMPARE(reader.next(fields), DecodeStatus::Malformed);
}

QTEST_APPLESS_MAIN(TestLinkFrame)
#include "tst_linkframe.moc"
