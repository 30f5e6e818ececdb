// The frame codec on its own: the documented example byte for byte, round
// trips, and every cut of a valid frame.

#include "VellWire.h"

#include <QtTest>

using namespace vell::wire;

namespace {

// Every table line in these tests has to be exactly 88 bytes, the length that weightTable
// declares: here 78 blanks and a ten-byte scale name.
const QByteArray kLine = QByteArray(78, ' ') + "SCALE1    ";
// The fields take 15 + 3 + 20 + 20 + 20 + 10 = 88 bytes.
const QByteArray kReplyLine = QByteArray("12.5").leftJustified(15) + "KG " + QByteArray(20, ' ') +
                              QByteArray("SCALE-ID-7").leftJustified(20) +
                              QByteArray("4711").leftJustified(20) + "SCALE1    ";

// The example of docs/remote-call-protocol.md.
const QByteArray kCallHex = "00000080"
                            "01"
                            "0010"
                            "48555f4745545f56454c4c5f44415441"
                            "0001"
                            "0009"
                            "45545f574549474854"
                            "00000058"
                            "00000001";
// Holds the header only; the test appends the 88 line bytes. The length field counts what follows
// it: 1 for the type, 2 for the table count, 2 + 9 for the table name, 4 + 4 for line length and
// count, and 88 of data make 110, or 0x6e. A call adds 2 + 16 for its function name, hence 128, or
// 0x80, above.
const QByteArray kReplyHex = "0000006e"
                             "02"
                             "0001"
                             "0009"
                             "45545f574549474854"
                             "00000058"
                             "00000001";

// The pointer borrows from the argument, which must stay alive and unchanged while the codec reads
// through it.
const unsigned char *bytes(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

const unsigned char *bytes(const QByteArray &s)
{
    return reinterpret_cast<const unsigned char *>(s.constData());
}

// The table points into the caller's bytes instead of copying them, so line must outlive the
// returned vector.
std::vector<TableRef> weightTable(const QByteArray &line)
{
    return {{"ET_WEIGHT", 88, 1, bytes(line)}};
}

} // namespace

// Qt Test runs the private slots as test functions and feeds encoderRefuses once for each row of
// encoderRefuses_data, which it finds by the name's suffix.
class TestVellWire : public QObject
{
    Q_OBJECT

private slots:
    void documentedExample();
    void roundTrip();
    void everyCutOfAFrameIsRefused();
    void encoderRefuses_data();
    void encoderRefuses();
};

void TestVellWire::documentedExample()
{
    // leftJustified pads but does not shorten, so a field made too long would shift the later
    // ones; the size check catches that before any frame is compared.
    QCOMPARE(kReplyLine.size(), 88);
    std::string call;
    QVERIFY(appendCall(call, "HU_GET_VELL_DATA", weightTable(kLine)));
    QCOMPARE(QByteArray::fromStdString(call), QByteArray::fromHex(kCallHex) + kLine);
    std::string reply;
    QVERIFY(appendReply(reply, weightTable(kReplyLine)));
    QCOMPARE(QByteArray::fromStdString(reply), QByteArray::fromHex(kReplyHex) + kReplyLine);
    // The body is 1 + 2 + 2 + 19 = 24 bytes, or 0x18, with the text's own length 19 written as
    // 0x13.
    std::string error;
    appendError(error, 15, "function not served");
    QCOMPARE(QByteArray::fromStdString(error).toHex(),
             QByteArray("00000018"
                        "03"
                        "000f"
                        "0013") +
                 QByteArray("function not served").toHex());
    // A hello carries no length field: four ASCII letters, then both numbers as 16 bits with the
    // high byte first.
    std::string hello;
    appendHello(hello, 1, 0);
    QCOMPARE(QByteArray::fromStdString(hello).toHex(), QByteArray("56454c4c00010000"));
}

void TestVellWire::roundTrip()
{
    const QByteArray a(12, '\xa7');
    // The explicit size keeps the leading NUL, so the round trip shows that line data are not
    // treated as C strings.
    const QByteArray b = QByteArray("\0\x01\xff\x80", 4);
    // Three shapes in one frame: 4 x 3 = 12 bytes, 1 x 4 = 4 bytes under an empty name, and a
    // table without lines whose data pointer is null.
    const std::vector<TableRef> tables{
        {"A", 4, 3, bytes(a)}, {"", 1, 4, bytes(b)}, {"E", 7, 0, nullptr}};
    std::string call;
    QVERIFY(appendCall(call, "F", tables));
    size_t size = 0;
    QCOMPARE(peekFrame(bytes(call), call.size(), size), Decode::Ok);
    QCOMPARE(size, call.size());
    Frame f;
    QCOMPARE(decodeFrame(bytes(call), call.size(), f), Decode::Ok);
    QCOMPARE(f.type, FrameType::Call);
    QCOMPARE(QByteArray::fromStdString(std::string(f.functionName)), QByteArray("F"));
    QCOMPARE(f.tables.size(), size_t(3));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(f.tables[0].data), 12), a);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(f.tables[1].data), 4), b);
    QCOMPARE(f.tables[1].lineCount, 4u);
    QCOMPARE(f.tables[2].lineCount, 0u);
    QCOMPARE(f.tables[2].name, std::string_view("E"));

    // The same Frame is decoded into again, so the checks below also show that the call's type
    // does not linger.
    std::string error;
    appendError(error, 12, "why");
    QCOMPARE(decodeFrame(bytes(error), error.size(), f), Decode::Ok);
    QCOMPARE(f.type, FrameType::Error);
    QCOMPARE(f.errorStatus, uint16_t(12));
    QCOMPARE(f.errorText, std::string_view("why"));
}

void TestVellWire::everyCutOfAFrameIsRefused()
{
    // Each shorter prefix, read as a frame of its own size, must be refused
    // without a read past its end (the sanitizer build checks the latter).
    std::string call;
    QVERIFY(appendCall(call, "HU_GET_VELL_DATA", weightTable(kLine)));
    for (size_t n = 0; n < call.size(); ++n) {
        // A separate buffer of exactly n bytes lets the sanitizer notice a read beyond the cut,
        // which would go unseen inside the longer original.
        std::vector<unsigned char> cut(bytes(call), bytes(call) + n);
        Frame f;
        size_t size = 0;
        QVERIFY(peekFrame(cut.data(), n, size) != Decode::Ok);
        QVERIFY2(decodeFrame(cut.data(), n, f) != Decode::Ok, QByteArray::number(qulonglong(n)));
        // The length field patched to the cut's size: the frame ends early.
        if (n > 5) {
            // Now the length field agrees with the buffer, so peekFrame accepts it and decodeFrame
            // alone must find the shortage. With n = 131 the body is 127 and just the last line
            // byte is absent.
            const uint32_t body = uint32_t(n - 4);
            cut[0] = uint8_t(body >> 24);
            cut[1] = uint8_t(body >> 16);
            cut[2] = uint8_t(body >> 8);
            cut[3] = uint8_t(body);
            QCOMPARE(peekFrame(cut.data(), n, size), Decode::Ok);
            QVERIFY(decodeFrame(cut.data(), n, f) != Decode::Ok);
        }
    }
}

void TestVellWire::encoderRefuses_data()
{
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QByteArray>("tableName");
    QTest::addColumn<uint>("lineLength");
    QTest::addColumn<uint>("lineCount");

    QTest::newRow("function name longer than the 256-byte buffer")
        << QByteArray(257, 'F') << QByteArray("T") << 1u << 0u;
    QTest::newRow("empty function name") << QByteArray() << QByteArray("T") << 1u << 0u;
    QTest::newRow("NUL inside the function name")
        << QByteArray("HU\0X", 4) << QByteArray("T") << 1u << 0u;
    QTest::newRow("table name over 255 bytes")
        << QByteArray("F") << QByteArray(256, 'T') << 1u << 0u;
    QTest::newRow("line length zero") << QByteArray("F") << QByteArray("T") << 0u << 0u;
    QTest::newRow("frame over the maximum")
        << QByteArray("F") << QByteArray("T") << uint(kMaxFrameBody) << 2u;
    // 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits and would pass for an empty table.
    QTest::newRow("line count whose bytes overflow 32 bits")
        << QByteArray("F") << QByteArray("T") << 0x10000u << 0x10000u;
}

void TestVellWire::encoderRefuses()
{
    QFETCH(QByteArray, function);
    QFETCH(QByteArray, tableName);
    QFETCH(uint, lineLength);
    QFETCH(uint, lineCount);
    // The sizes are checked before any line byte is read, so no data are
    // needed behind the table.
    const std::vector<TableRef> tables{
        {std::string_view(tableName.constData(), size_t(tableName.size())), lineLength, lineCount,
         nullptr}};
    // The preset text shows that a refused encode leaves the output as it was, with no partial
    // frame appended.
    std::string out = "kept";
    QVERIFY(
        !appendCall(out, std::string_view(function.constData(), size_t(function.size())), tables));
    QCOMPARE(out, std::string("kept"));
    // A reply has no function name, so only the rows whose fault lies in the table are tried on
    // appendReply.
    if (!function.isEmpty() && function.size() <= 256 && !function.contains('\0'))
        QVERIFY(!appendReply(out, tables));
    QCOMPARE(out, std::string("kept"));
}

QTEST_GUILESS_MAIN(TestVellWire)
#include "tst_vellwire.moc"
