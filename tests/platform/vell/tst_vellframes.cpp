// Hostile peers against the library's server side: malformed frames after
// the handshake and broken handshakes during the accept.

#include "VellTestSupport.h"
#include "vell32.h"
#include "vell32_status.h"
#include "vellclient.h"

#include <QtTest>

#include <cstring>

using namespace velltest;

namespace {

// Most significant byte first, as the wire format has it: 88 becomes 00 00 00 58.
QByteArray u32(uint32_t v)
{
    QByteArray b(4, '\0');
    b[0] = char(v >> 24);
    b[1] = char(v >> 16);
    b[2] = char(v >> 8);
    b[3] = char(v);
    return b;
}

QByteArray u16(uint16_t v)
{
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v);
    return b;
}

// A frame from a body, with its length field in front.
QByteArray framed(const QByteArray &body)
{
    // The length counts the body alone, not its own four bytes. A bare callHead() with the 16-byte
    // default name has 1 + 2 + 16 = 19 bytes, so the frame starts with 00 00 00 13.
    return u32(uint32_t(body.size())) + body;
}

// Type byte 1 marks a call, followed by the name's length and the name. The number of tables is
// left to the caller to append, so that a test can announce a wrong one.
QByteArray callHead(const QByteArray &name = "HU_GET_VELL_DATA")
{
    return QByteArray(1, '\x01') + u16(uint16_t(name.size())) + name;
}

// Writes only what stands before a table's lines. Length and count are taken as given and not
// compared with any data, which lets a row promise more than it sends.
QByteArray tableHead(const QByteArray &name, uint32_t lineLength, uint32_t lineCount)
{
    return u16(uint16_t(name.size())) + name + u32(lineLength) + u32(lineCount);
}

// Takes the whole frame, length field included. Anything that does not decode, or decodes to
// another type, gives -1, which no row with an expected error frame can match.
int statusOfErrorFrame(const QByteArray &frame)
{
    vell::wire::Frame f;
    const auto *p = reinterpret_cast<const unsigned char *>(frame.constData());
    if (vell::wire::decodeFrame(p, size_t(frame.size()), f) != vell::wire::Decode::Ok ||
        f.type != vell::wire::FrameType::Error)
        return -1;
    return f.errorStatus;
}

} // namespace

class TestVellFrames : public QObject
{
    Q_OBJECT

private slots:
    void hostileFrame_data();
    void hostileFrame();
    void nulPaddedFunctionName_data();
    void nulPaddedFunctionName();
    void callArrivingByteByByte();
    void brokenHandshake_data();
    void brokenHandshake();
};

void TestVellFrames::hostileFrame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<int>("listenStatus");
    QTest::addColumn<int>("receiveStatus"); // when the poll gave 0
    QTest::addColumn<int>("errorReply");    // status in the peer's error frame, -1 none
    QTest::addColumn<bool>("usableAfter");  // a valid call is served afterwards

    const QByteArray line = line88("line");
    // A well-formed table part: 2 bytes of table count, 19 of table head and 88 of line, 109 in
    // all. Behind the 19-byte call head it makes a body of 128 bytes.
    const QByteArray oneTable = u16(1) + tableHead("ET_WEIGHT", 88, 1) + line;

    // Two of the four length bytes, then the end of the stream. The size must be passed, since a C
    // string starting with NUL would give an empty array.
    QTest::newRow("truncated header, then the peer closes")
        << QByteArray("\x00\x00", 2) << true << int(VELL_E_TRUNCATED) << -1 << -1 << false;
    QTest::newRow("truncated body, then the peer closes")
        << framed(callHead() + oneTable).left(40) << true << int(VELL_E_TRUNCATED) << -1 << -1
        << false;
    // No byte of a new frame has arrived, so this is an orderly end and not a truncated frame.
    QTest::newRow("peer closes between frames")
        << QByteArray() << true << int(VELL_E_CLOSED) << -1 << -1 << false;
    QTest::newRow("empty frame") << u32(0) << false << int(VELL_E_MALFORMED) << -1
                                 << int(VELL_E_MALFORMED) << false;
    // The peer sends far less than it announces and stays connected. The refusal therefore has to
    // come from the length field alone, without waiting for the body.
    QTest::newRow("frame over the maximum")
        << u32(vell::wire::kMaxFrameBody + 1) + callHead() << false << int(VELL_E_FRAME_TOO_LARGE)
        << -1 << int(VELL_E_FRAME_TOO_LARGE) << false;
    // The first four characters are read as a length: "GET " is 0x47455420, or 1195725856, which
    // is over the maximum.
    QTest::newRow("garbage after the handshake")
        << QByteArray("GET / HTTP/1.1\r\n\r\n") << false << int(VELL_E_FRAME_TOO_LARGE) << -1
        << int(VELL_E_FRAME_TOO_LARGE) << false;
    QTest::newRow("unknown frame type") << framed("\x09xyz") << false << int(VELL_E_PROTOCOL) << -1
                                        << int(VELL_E_PROTOCOL) << false;
    QTest::newRow("reply frame sent to the server")
        << framed(QByteArray(1, '\x02') + oneTable) << false << int(VELL_E_PROTOCOL) << -1
        << int(VELL_E_PROTOCOL) << false;
    QTest::newRow("function name length past the frame")
        << framed(QByteArray(1, '\x01') + u16(300) + "HU_GET") << false << int(VELL_E_MALFORMED)
        << -1 << int(VELL_E_MALFORMED) << false;
    // A name length of 0 is malformed, whereas a name made of NULs has a length and is accepted as
    // the empty name in nulPaddedFunctionName.
    QTest::newRow("empty function name")
        << framed(QByteArray(1, '\x01') + u16(0) + oneTable) << false << int(VELL_E_MALFORMED) << -1
        << int(VELL_E_MALFORMED) << false;
    // From this row on the call head is sound, so the poll succeeds and the fault appears only
    // when the tables are received. The frame's end is known from its length, so the connection
    // can go on with the next call.
    QTest::newRow("line bytes past the frame")
        << framed(callHead() + u16(1) + tableHead("ET_WEIGHT", 88, 2) + line) << false
        << int(VELL_OK) << int(VELL_E_MALFORMED) << int(VELL_E_MALFORMED) << true;
    // 88 * 4294967295 is 377957121960, which does not fit 32 bits. The size check must not be done
    // on the wrapped product.
    QTest::newRow("huge line count overflowing 32 bits")
        << framed(callHead() + u16(1) + tableHead("ET_WEIGHT", 88, 0xffffffffu) + line) << false
        << int(VELL_OK) << int(VELL_E_MALFORMED) << int(VELL_E_MALFORMED) << true;
    QTest::newRow("huge table count")
        << framed(callHead() + u16(0xffff) + tableHead("ET_WEIGHT", 88, 1) + line) << false
        << int(VELL_OK) << int(VELL_E_MALFORMED) << int(VELL_E_MALFORMED) << true;
    QTest::newRow("table name length past the frame")
        << framed(callHead() + u16(1) + u16(200) + "ET_WEIGHT") << false << int(VELL_OK)
        << int(VELL_E_MALFORMED) << int(VELL_E_MALFORMED) << true;
    // Five lines of length 0 need no bytes at all, so a check against the end of the frame would
    // let them pass. Zero has to be refused for itself.
    QTest::newRow("line length zero")
        << framed(callHead() + u16(1) + tableHead("ET_WEIGHT", 0, 5)) << false << int(VELL_OK)
        << int(VELL_E_MALFORMED) << int(VELL_E_MALFORMED) << true;
    QTest::newRow("trailing bytes inside the frame")
        << framed(callHead() + oneTable + "junk") << false << int(VELL_OK) << int(VELL_E_MALFORMED)
        << int(VELL_E_MALFORMED) << true;
    // This frame is consistent in itself, 80 bytes announced and 80 sent. It fails only against
    // the 88 the server declared, hence a status other than "malformed".
    QTest::newRow("line length differs from the declared one")
        << framed(callHead() + u16(1) + tableHead("ET_WEIGHT", 80, 1) + line.left(80)) << false
        << int(VELL_OK) << int(VELL_E_LINE_LENGTH) << int(VELL_E_LINE_LENGTH) << true;
    QTest::newRow("zero tables") << framed(callHead() + u16(0)) << false << int(VELL_OK)
                                 << int(VELL_E_TABLE_MISSING) << int(VELL_E_TABLE_MISSING) << true;
    // The name differs in its last letter only and has the same 9 bytes, so comparing lengths or a
    // prefix would not notice it.
    QTest::newRow("table under another name")
        << framed(callHead() + u16(1) + tableHead("ET_WEIGHX", 88, 1) + line) << false
        << int(VELL_OK) << int(VELL_E_TABLE_NAME) << int(VELL_E_TABLE_NAME) << true;
    QTest::newRow("more tables than declared")
        << framed(callHead() + u16(2) + tableHead("ET_WEIGHT", 88, 1) + line +
                  tableHead("ET_MORE", 4, 1) + "abcd")
        << false << int(VELL_OK) << int(VELL_E_TABLE_COUNT) << int(VELL_E_TABLE_COUNT) << true;
}

void TestVellFrames::hostileFrame()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfter);
    QFETCH(int, listenStatus);
    QFETCH(int, receiveStatus);
    QFETCH(int, errorReply);
    QFETCH(bool, usableAfter);

    AcceptThread accept;
    RawPeer peer;
    QVERIFY(peer.connectTo(accept.port()));
    QVERIFY(peer.send(hello()));
    // The answering hello has to be taken off the stream here, or readFrame would later read its
    // bytes as the start of a frame.
    QCOMPARE(peer.read(8), hello(vell::wire::kVersion, 0));
    const VellHandle server = accept.join();
    QVERIFY(server != 0);

    QVERIFY(peer.send(bytes));
    // Only the sending direction is shut. The server sees the end of the input, while the peer can
    // still read and watch the connection close.
    if (closeAfter)
        peer.shutdownWrite();
    QCOMPARE(int(waitForCall(server)), listenStatus);
    if (listenStatus == VELL_OK) {
        const VellHandle space = VellAllocParamSpace(0, 0, 1);
        VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
        QCOMPARE(int(VellGetDataExt(server, space)), receiveStatus);
        // A failed receive already ends the call with an error frame, so no reply may follow it.
        // Otherwise the peer would get two answers to one call.
        QCOMPARE(VellSendDataExt(server, space), VELL_E_NO_CALL);
        VellFreeParamSpace(space);
    } else {
        // An unusable connection stays unusable, and says so again.
        QCOMPARE(int(VellListen(server)), listenStatus);
        char name[VELL_NAME_BUFFER_SIZE];
        QVERIFY(VellGetName(server, name) != VELL_OK);
    }
    // Rows with -1 expect no error frame and skip the read, since there is nothing to wait for.
    if (errorReply >= 0)
        QCOMPARE(statusOfErrorFrame(peer.readFrame()), errorReply);

    if (usableAfter) {
        // A valid call straight after the bad one shows that exactly the bad frame was consumed. A
        // single byte too many or too few would spoil the next length field.
        QVERIFY(peer.send(weightCall("next call")));
        QCOMPARE(waitForCall(server), VELL_OK);
        const VellHandle space = VellAllocParamSpace(0, 0, 1);
        VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
        QCOMPARE(VellGetDataExt(server, space), VELL_OK);
        QCOMPARE(VellSendDataExt(server, space), VELL_OK);
        VellFreeParamSpace(space);
        const QByteArray reply = peer.readFrame();
        QVERIFY(reply.size() > 5);
        // Index 4 is the type byte behind the four length bytes, and 2 marks a reply. The size
        // check before it keeps at() within the array.
        QCOMPARE(reply.at(4), '\x02');
        QVERIFY(reply.endsWith(line88("next call")));
    }
    QCOMPARE(VellClose(server), VELL_OK);
    QVERIFY(peer.seesEnd());
}

void TestVellFrames::nulPaddedFunctionName_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("name from a NUL-padded 256-byte buffer")
        << QByteArray("HU_GET_VELL_DATA").leftJustified(256, '\0')
        << QByteArray("HU_GET_VELL_DATA");
    // The 21 bytes are 16 of name, one NUL and 4 of "junk". Without the explicit size the array
    // would stop at the NUL and the row would test nothing.
    QTest::newRow("bytes after the first NUL are not part of the name")
        << QByteArray("HU_GET_VELL_DATA\0junk", 21) << QByteArray("HU_GET_VELL_DATA");
    QTest::newRow("a buffer of NULs only is the empty name")
        << QByteArray(16, '\0') << QByteArray();
}

void TestVellFrames::nulPaddedFunctionName()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, name);

    AcceptThread accept;
    RawPeer peer;
    QVERIFY(peer.connectTo(accept.port()));
    QVERIFY(peer.send(hello()));
    QCOMPARE(peer.read(8), hello(vell::wire::kVersion, 0));
    const VellHandle server = accept.join();
    QVERIFY(server != 0);

    // The call is cut at the first NUL and the session goes on with it.
    QVERIFY(peer.send(
        framed(callHead(sent) + u16(1) + tableHead("ET_WEIGHT", 88, 1) + line88("padded"))));
    QCOMPARE(waitForCall(server), VELL_OK);
    char buffer[VELL_NAME_BUFFER_SIZE];
    // With the buffer full of '#', the string read below can end in the right place only if the
    // library wrote the NUL itself.
    std::memset(buffer, '#', sizeof buffer);
    QCOMPARE(VellGetName(server, buffer), VELL_OK);
    QCOMPARE(QByteArray(buffer), name);
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    QCOMPARE(VellGetDataExt(server, space), VELL_OK);
    QCOMPARE(VellSendDataExt(server, space), VELL_OK);
    VellFreeParamSpace(space);
    const QByteArray reply = peer.readFrame();
    QVERIFY(reply.size() > 5);
    QCOMPARE(reply.at(4), '\x02');
    // The length field covers the padding too, 256 bytes in the first row. The line arrives intact
    // only if the parser skips all of them and not just the part before the NUL.
    QVERIFY(reply.endsWith(line88("padded")));
    QCOMPARE(VellClose(server), VELL_OK);
    QVERIFY(peer.seesEnd());
}

void TestVellFrames::callArrivingByteByByte()
{
    AcceptThread accept;
    RawPeer peer;
    QVERIFY(peer.connectTo(accept.port()));
    QVERIFY(peer.send(hello()));
    QCOMPARE(peer.read(8), hello());
    const VellHandle server = accept.join();
    QVERIFY(server != 0);

    // Two calls back to back, dribbled in one byte at a time: every poll
    // before the last byte of the first call says "nothing yet".
    const QByteArray first = weightCall("first");
    const QByteArray both = first + weightCall("second");
    for (qsizetype i = 0; i < both.size(); ++i) {
        QVERIFY(peer.send(both.mid(i, 1)));
        // After byte i, i + 1 bytes are out, so the byte that completes the first call is left out
        // of the check. Polling stops there on purpose: one poll would find the first call, and
        // the next would drop it as unanswered.
        if (i + 1 < first.size())
            QCOMPARE(VellListen(server), VELL_NOTHING_WAITING);
    }
    for (const char *name : {"first", "second"}) {
        const QByteArray text(name);
        QCOMPARE(waitForCall(server), VELL_OK);
        const VellHandle space = VellAllocParamSpace(0, 0, 1);
        VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
        QCOMPARE(VellGetDataExt(server, space), VELL_OK);
        QCOMPARE(
            QByteArray(static_cast<const char *>(ItGetLine(VellGetTableHandle(space, 0), 1)), 88),
            line88(text));
        QCOMPARE(VellSendDataExt(server, space), VELL_OK);
        VellFreeParamSpace(space);
        QVERIFY(peer.readFrame().endsWith(line88(text)));
    }
    // Both calls are used up and no byte is left over, so the poll is back to "nothing yet".
    QCOMPARE(VellListen(server), VELL_NOTHING_WAITING);
    QCOMPARE(VellClose(server), VELL_OK);
}

void TestVellFrames::brokenHandshake_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("answer"); // what the hostile peer hears before the end

    // A readable hello with another version is answered with the server's own version and a 1,
    // where an accepted caller gets 0. Input that is not a hello gets no answer, only the end of
    // the connection.
    QTest::newRow("wrong version") << hello(2, 0) << hello(vell::wire::kVersion, 1);
    QTest::newRow("version 0") << hello(0, 0) << hello(vell::wire::kVersion, 1);
    QTest::newRow("not our protocol") << QByteArray("SSH-2.0-x\r\n") << QByteArray();
    QTest::newRow("a frame instead of the hello") << weightCall("x") << QByteArray();
    // The hello has 8 bytes, so after 5 the server keeps waiting for the rest. This row and the
    // silent one end only through the handshake time-out.
    QTest::newRow("half a hello, then silence") << hello().left(5) << QByteArray();
    QTest::newRow("connects and says nothing") << QByteArray() << QByteArray();
}

void TestVellFrames::brokenHandshake()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, answer);

    // The handshake limit is short so that a silent caller is dropped after 200 ms, while the long
    // accept time-out leaves room for the second caller.
    AcceptThread accept(QStringLiteral("handshaketimeout=200 timeout=60000"));
    const int port = accept.port();
    RawPeer hostile;
    QVERIFY(hostile.connectTo(port));
    QVERIFY(hostile.send(bytes));
    // For rows without an answer the read ends empty when the server closes, which is what the
    // empty expected value stands for.
    QCOMPARE(hostile.read(8), answer);
    QVERIFY(hostile.seesEnd());

    // The accept went on waiting and takes the next, well-behaved caller.
    char why[256] = {};
    const VellHandle client = VellClientOpen("127.0.0.1", port, kWaitMs, why, sizeof why);
    QVERIFY2(client != 0, why);
    const VellHandle server = accept.join();
    QVERIFY(server != 0);
    // The new connection starts with an empty input: nothing the rejected peer sent has leaked
    // into it.
    QCOMPARE(VellListen(server), VELL_NOTHING_WAITING);
    QCOMPARE(VellClose(server), VELL_OK);
    QCOMPARE(VellClientClose(client), VELL_OK);
}

QTEST_GUILESS_MAIN(TestVellFrames)
#include "tst_vellframes.moc"
