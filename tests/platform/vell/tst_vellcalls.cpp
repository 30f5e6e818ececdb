// The library's server side against its own client over real sockets.

#include "VellTestSupport.h"
#include "vell32.h"
#include "vell32_status.h"
#include "vellclient.h"

#include <QtTest>

#include <future>

using namespace velltest;

namespace {

// A client-side space with one ET_WEIGHT table holding the given lines.
VellHandle weightSpace(const std::vector<QByteArray> &lines)
{
    // The table is declared with the name length 9, which is "ET_WEIGHT" without its NUL, and a
    // line length of 88. The serving side declares the same table, since a differing name or line
    // length is an error at receive time.
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    const VellHandle table = VellGetTableHandle(space, 0);
    for (const QByteArray &l : lines)
        VellTableAppendLine(table, l.constData());
    // The space now belongs to the caller, who has to give it to VellFreeParamSpace. The table
    // handle needs no release of its own, as it goes with the space.
    return space;
}

// The client call waits for its answer, so it runs on a second thread while the test thread plays
// the server. launch::async matters: a deferred call would start only at get(), and the server
// would wait for a call nobody had sent. The lambda copies the pointer `function`, not its text,
// so the string must outlive the future.
std::future<VellStatus> callAsync(VellHandle client, const char *function, VellHandle space)
{
    return std::async(std::launch::async,
                      [=] { return VellClientCall(client, function, space, kWaitMs); });
}

// Copies the full 88 bytes by explicit length, so NULs inside a line do not cut it short. A
// missing line gives an empty array, which no comparison can mistake for a line of 88 blanks.
QByteArray lineOf(VellHandle space, int32_t line)
{
    const void *p = ItGetLine(VellGetTableHandle(space, 0), line);
    return p ? QByteArray(static_cast<const char *>(p), 88) : QByteArray();
}

// The server's part of one HU_GET_VELL_DATA call: receive, let `change`
// edit line 1 in place, reply. Returns the space's status trail.
struct Served
{
    QByteArray name;
    // Both statuses stay at -1 until their step is reached. If no call arrives or its name cannot
    // be read, neither is set; if the receive fails, `send` keeps its -1.
    VellStatus receive = -1;
    VellStatus send = -1;
    std::vector<QByteArray> lines;
};

// Runs on the test thread and needs a call already started with callAsync, otherwise waitForCall
// has nothing to find. The early return comes before the space is allocated, so there is nothing
// to free on that path.
template <typename Change> Served serve(VellHandle server, Change change)
{
    Served s;
    char name[VELL_NAME_BUFFER_SIZE] = {};
    if (waitForCall(server) != VELL_OK || VellGetName(server, name) != VELL_OK)
        return s;
    s.name = QByteArray(name);
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    s.receive = VellGetDataExt(server, space);
    const VellHandle table = VellGetTableHandle(space, 0);
    // Lines count from 1 and the first null pointer ends the loop: with two lines, i = 3 stops it.
    // The copies are made before `change` runs, so `lines` holds the request as it arrived and not
    // the edited answer.
    for (int32_t i = 1; const void *p = ItGetLine(table, i); ++i)
        s.lines.emplace_back(static_cast<const char *>(p), 88);
    if (s.receive == VELL_OK) {
        change(static_cast<char *>(ItGupLine(table, 1)));
        // The space that was received is also the one sent back, so lines that `change` leaves
        // alone return to the client as they came.
        s.send = VellSendDataExt(server, space);
    }
    VellFreeParamSpace(space);
    return s;
}

} // namespace

class TestVellCalls : public QObject
{
    Q_OBJECT

private slots:
    void oneCallEndToEnd();
    void twoCallsEachWithItsOwnSpace();
    void unansweredCallGetsAnError_data();
    void unansweredCallGetsAnError();
    void allByteValuesSurviveBothWays();
    void functionNameFillsTheBuffer_data();
    void functionNameFillsTheBuffer();
    void nullAndUnknownHandles_data();
    void nullAndUnknownHandles();
    void linesThatDoNotExist_data();
    void linesThatDoNotExist();
    void portFileHoldsTheBoundPort();
    void badAcceptOptions_data();
    void badAcceptOptions();
};

void TestVellCalls::oneCallEndToEnd()
{
    const Pair pair = connectPair();
    QVERIFY(pair.server != 0);
    QVERIFY(pair.client != 0);
    // A fresh connection without a call is not an error: the poll returns at once with its own
    // status for "nothing yet".
    QCOMPARE(VellListen(pair.server), VELL_NOTHING_WAITING);

    const QByteArray second = line88("second line stays as it was");
    // 78 blanks put "SCALE1" at offset 78. The answer overwrites the first 4 bytes with "12.5" and
    // no NUL, leaving 74 blanks, and 4 + 74 = 78 keeps "SCALE1" in its place.
    const VellHandle space = weightSpace({line88(QByteArray(78, ' ') + "SCALE1"), second});
    auto reply = callAsync(pair.client, "HU_GET_VELL_DATA", space);
    const Served s = serve(pair.server, [](char *line) { std::memcpy(line, "12.5", 4); });
    // get() must come before any look at `space`, because until the call returns the other thread
    // may still be writing the answer into it.
    QCOMPARE(reply.get(), VELL_OK);
    QCOMPARE(s.name, QByteArray("HU_GET_VELL_DATA"));
    QCOMPARE(s.receive, VELL_OK);
    QCOMPARE(s.send, VELL_OK);
    QCOMPARE(int(s.lines.size()), 2);
    QCOMPARE(QByteArray(VellClientErrorText(pair.client)), QByteArray());
    // The answer takes the place of the client's lines. Were it appended to them, the count would
    // be 4 here.
    QCOMPARE(VellTableLineCount(VellGetTableHandle(space, 0)), 2);
    QCOMPARE(lineOf(space, 1), line88("12.5" + QByteArray(74, ' ') + "SCALE1"));
    QCOMPARE(lineOf(space, 2), second);
    VellFreeParamSpace(space);
    closePair(pair);
}

void TestVellCalls::twoCallsEachWithItsOwnSpace()
{
    const Pair pair = connectPair();
    QVERIFY(pair.server && pair.client);
    // Zero marks the first pass. Afterwards it keeps the first table's handle, which the second
    // pass uses to show that a stale handle does not lead to the new table.
    VellHandle firstTable = 0;
    for (const char *text : {"1.0", "2.25"}) {
        const QByteArray weight(text);
        const VellHandle space = weightSpace({line88(QByteArray(78, ' ') + "S" + weight)});
        auto reply = callAsync(pair.client, "HU_GET_VELL_DATA", space);
        const Served s = serve(pair.server, [&](char *line) {
            std::memcpy(line, weight.constData(), size_t(weight.size()));
        });
        QCOMPARE(reply.get(), VELL_OK);
        QCOMPARE(s.lines.front(), line88(QByteArray(78, ' ') + "S" + weight));
        QCOMPARE(lineOf(space, 1).left(weight.size()), weight);
        // The mark behind the weight must survive the edit. For "2.25" the last 10 bytes are
        // "S2.25" and five blanks, for "1.0" they are "S1.0" and six.
        QCOMPARE(lineOf(space, 1).mid(78), QByteArray("S" + weight).leftJustified(10, ' '));
        if (firstTable == 0) {
            firstTable = VellGetTableHandle(space, 0);
        } else {
            QVERIFY(VellGetTableHandle(space, 0) != firstTable);
            // The first call's table went with its space.
            QCOMPARE(ItGetLine(firstTable, 1), nullptr);
        }
        QCOMPARE(VellFreeParamSpace(space), VELL_OK);
        // Freeing twice is reported and does no damage: the first call retires the handle, so the
        // second finds nothing under it.
        QCOMPARE(VellFreeParamSpace(space), VELL_E_BAD_HANDLE);
    }
    closePair(pair);
}

void TestVellCalls::unansweredCallGetsAnError_data()
{
    QTest::addColumn<QByteArray>("function");
    // `receiveFirst` decides whether the server fetches the call's tables before leaving it,
    // `closeInstead` whether it then ends the connection or just polls again. Between them they
    // select the status the waiting client gets.
    QTest::addColumn<bool>("receiveFirst");
    QTest::addColumn<bool>("closeInstead");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("text");

    // A call the server looked at and left is not served; one it received
    // and then left, or ended over, was dropped: the caller must not be
    // told that the function does not exist.
    const QByteArray notServed("function not served");
    QTest::newRow("unknown name left unanswered until the next poll")
        << QByteArray("Z_OTHER_FUNCTION") << false << false << int(VELL_E_NOT_SERVED) << notServed;
    QTest::newRow("received request left unanswered until the next poll")
        << QByteArray("HU_GET_VELL_DATA") << true << false << int(VELL_E_DROPPED)
        << QByteArray("call dropped by the server");
    QTest::newRow("case differs from the served name")
        << QByteArray("hu_get_vell_data") << false << false << int(VELL_E_NOT_SERVED) << notServed;
    // The status is the same as for a received call dropped by a poll, but the text differs, so
    // the caller can tell a server that ended from one that moved on.
    QTest::newRow("server closes with a received call still open")
        << QByteArray("HU_GET_VELL_DATA") << true << true << int(VELL_E_DROPPED)
        << QByteArray("the server ended while the call was open");
    QTest::newRow("server closes with an unreceived call still open")
        << QByteArray("Z_OTHER_FUNCTION") << false << true << int(VELL_E_NOT_SERVED) << notServed;
}

void TestVellCalls::unansweredCallGetsAnError()
{
    QFETCH(QByteArray, function);
    QFETCH(bool, receiveFirst);
    QFETCH(bool, closeInstead);
    QFETCH(int, status);
    QFETCH(QByteArray, text);

    const Pair pair = connectPair();
    QVERIFY(pair.server && pair.client);
    const VellHandle clientSpace = weightSpace({line88("x")});
    // `function` lives until the end of the test, which keeps the pointer handed to the other
    // thread valid for the whole call.
    auto reply = callAsync(pair.client, function.constData(), clientSpace);
    QCOMPARE(waitForCall(pair.server), VELL_OK);
    char name[VELL_NAME_BUFFER_SIZE] = {};
    QCOMPARE(VellGetName(pair.server, name), VELL_OK);
    QCOMPARE(QByteArray(name), function);
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    if (receiveFirst)
        QCOMPARE(VellGetDataExt(pair.server, space), VELL_OK);
    if (closeInstead)
        QCOMPARE(VellClose(pair.server), VELL_OK);
    else
        QCOMPARE(VellListen(pair.server), VELL_NOTHING_WAITING);

    // The client is still blocked until the server polls or closes, so waiting for its result any
    // earlier would only run into the time-out.
    QCOMPARE(reply.get(), VellStatus(status));
    QVERIFY2(QByteArray(VellClientErrorText(pair.client)).contains(text),
             VellClientErrorText(pair.client));
    if (!closeInstead) {
        // The call is gone: nothing more can be sent for it.
        QCOMPARE(VellSendDataExt(pair.server, space), VELL_E_NO_CALL);
        VellClose(pair.server);
    }
    VellFreeParamSpace(space);
    VellFreeParamSpace(clientSpace);
    VellClientClose(pair.client);
}

void TestVellCalls::allByteValuesSurviveBothWays()
{
    const Pair pair = connectPair();
    QVERIFY(pair.server && pair.client);
    // Three lines hold every byte value from 0 to 255, NULs included.
    std::vector<QByteArray> lines;
    // 3 * 88 = 264 bytes are enough for all 256 values. The third line starts at 176, reaches 255
    // at index 79 and wraps to 0 at index 80, so it also carries a NUL in its middle.
    for (int l = 0; l < 3; ++l) {
        QByteArray line(88, '\0');
        for (int i = 0; i < 88; ++i)
            line[i] = char((l * 88 + i) & 0xff);
        lines.push_back(line);
    }
    const VellHandle space = weightSpace(lines);
    auto reply = callAsync(pair.client, "HU_GET_VELL_DATA", space);
    // The server's answer turns line 1 round: bytes above 0x7F and NULs go
    // back the other way too.
    const Served s = serve(pair.server, [](char *line) {
        for (int i = 0; i < 88; ++i)
            line[i] = char(0xff - i);
    });
    QCOMPARE(reply.get(), VELL_OK);
    QCOMPARE(int(s.lines.size()), 3);
    for (int l = 0; l < 3; ++l)
        QCOMPARE(s.lines[size_t(l)], lines[size_t(l)]);
    QByteArray expected(88, '\0');
    for (int i = 0; i < 88; ++i)
        expected[i] = char(0xff - i);
    QCOMPARE(lineOf(space, 1), expected);
    QCOMPARE(lineOf(space, 2), lines[1]);
    QCOMPARE(lineOf(space, 3), lines[2]);
    VellFreeParamSpace(space);
    closePair(pair);
}

void TestVellCalls::functionNameFillsTheBuffer_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("one byte") << 1;
    QTest::newRow("255 bytes: the NUL takes the last place") << 255;
    QTest::newRow("256 bytes: no room and no NUL") << 256;
}

void TestVellCalls::functionNameFillsTheBuffer()
{
    QFETCH(int, length);
    const Pair pair = connectPair();
    QVERIFY(pair.server && pair.client);
    const QByteArray function(length, 'N');
    const VellHandle space = weightSpace({line88("x")});
    auto reply = callAsync(pair.client, function.constData(), space);
    QCOMPARE(waitForCall(pair.server), VELL_OK);
    // One guard byte behind the 256 that the library may write.
    char buffer[VELL_NAME_BUFFER_SIZE + 1];
    // The filler makes each byte the library did not write recognisable, so both a missing NUL and
    // a write past the 256th byte show up below.
    std::memset(buffer, '#', sizeof buffer);
    QCOMPARE(VellGetName(pair.server, buffer), VELL_OK);
    // The length is given because a name of 256 bytes leaves no NUL in the buffer, and reading it
    // as a C string would run past the end.
    QCOMPARE(QByteArray(buffer, length), function);
    // For 255 the NUL sits at index 255, the last place. For 256 the same index would already be
    // the guard byte, so the check is skipped.
    if (length < VELL_NAME_BUFFER_SIZE)
        QCOMPARE(buffer[length], '\0');
    QCOMPARE(buffer[VELL_NAME_BUFFER_SIZE], '#');
    // Closing without having received the call is what releases the client, so it has to happen
    // before get().
    VellClose(pair.server);
    QCOMPARE(reply.get(), VELL_E_NOT_SERVED);
    // A name the server's buffer could not hold is not sent at all.
    const QByteArray tooLong(257, 'N');
    // The server is closed by now, yet the result is the bad argument and not a connection error:
    // the length is judged before the connection is used.
    QCOMPARE(VellClientCall(pair.client, tooLong.constData(), space, kWaitMs), VELL_E_BAD_ARGUMENT);
    VellFreeParamSpace(space);
    VellClientClose(pair.client);
}

void TestVellCalls::nullAndUnknownHandles_data()
{
    QTest::addColumn<bool>("useSpaceAsConnection");
    QTest::addColumn<quint32>("handle");
    QTest::newRow("null handle") << false << quint32(0);
    QTest::newRow("handle never given out") << false << quint32(0xfffffff0u);
    // The 0 in this row is not used. The test puts its own live space handle in the connection's
    // place, so the handle is valid but of the wrong kind.
    QTest::newRow("space handle where a connection belongs") << true << quint32(0);
}

void TestVellCalls::nullAndUnknownHandles()
{
    QFETCH(bool, useSpaceAsConnection);
    QFETCH(quint32, handle);
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    QVERIFY(space != 0);
    VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    const VellHandle connection = useSpaceAsConnection ? space : handle;

    const VellStatus listen = VellListen(connection);
    // VELL_NOTHING_WAITING is a healthy answer too, so being different from VELL_OK would not
    // prove that the handle was refused.
    QVERIFY2(listen != VELL_OK && listen != VELL_NOTHING_WAITING, QByteArray::number(listen));
    char name[VELL_NAME_BUFFER_SIZE] = {};
    QVERIFY(VellGetName(connection, name) != VELL_OK);
    QVERIFY(VellGetDataExt(connection, space) != VELL_OK);
    QVERIFY(VellSendDataExt(connection, space) != VELL_OK);
    QCOMPARE(VellGetSocket(connection), -1);
    QVERIFY(VellClientCall(connection, "HU_GET_VELL_DATA", space, 100) != VELL_OK);
    // Closing the null handle succeeds and does nothing on both sides, while any other unknown
    // handle is reported. VellFreeParamSpace is stricter and refuses 0 as well, as checked further
    // down.
    if (connection == 0) {
        QCOMPARE(VellClose(connection), VELL_OK);
        QCOMPARE(VellClientClose(connection), VELL_OK);
    } else {
        QCOMPARE(VellClose(connection), VELL_E_BAD_HANDLE);
    }
    if (!useSpaceAsConnection) {
        QCOMPARE(VellGetTableHandle(handle, 0), VellHandle(0));
        QCOMPARE(ItGetLine(handle, 1), nullptr);
        QCOMPARE(ItGupLine(handle, 1), nullptr);
        QCOMPARE(VellFreeParamSpace(handle), VELL_E_BAD_HANDLE);
        QVERIFY(VellAddTable(handle, 0, "ET_WEIGHT", 9, 0, 88, 0) != VELL_OK);
    }
    // In the row that passes the space as a connection this also shows that the refused VellClose
    // left the space alive.
    QCOMPARE(VellFreeParamSpace(space), VELL_OK);
}

void TestVellCalls::linesThatDoNotExist_data()
{
    QTest::addColumn<int>("line");
    QTest::newRow("line 0 (lines count from 1)") << 0;
    QTest::newRow("negative line") << -1;
    // The lowest int32_t has no predecessor, so turning a line number into an index by subtracting
    // 1 must not happen before the range check.
    QTest::newRow("most negative line") << int(INT32_MIN);
    QTest::newRow("one past the end") << 3;
    QTest::newRow("far past the end") << int(INT32_MAX);
}

void TestVellCalls::linesThatDoNotExist()
{
    QFETCH(int, line);
    const VellHandle space = weightSpace({line88("a"), line88("b")});
    const VellHandle table = VellGetTableHandle(space, 0);
    QVERIFY(ItGetLine(table, 1) != nullptr);
    QVERIFY(ItGupLine(table, 2) != nullptr);
    QCOMPARE(ItGetLine(table, line), nullptr);
    QCOMPARE(ItGupLine(table, line), nullptr);
    VellFreeParamSpace(space);
    QCOMPARE(ItGetLine(table, 1), nullptr);
}

void TestVellCalls::portFileHoldsTheBoundPort()
{
    AcceptThread accept(QStringLiteral("host=127.0.0.1 timeout=20000"));
    const int port = accept.port();
    QVERIFY(port > 0);
    char why[256] = {};
    const VellHandle client = VellClientOpen("127.0.0.1", port, kWaitMs, why, sizeof why);
    QVERIFY2(client != 0, why);
    // The join has to follow the client's connect, because the accept returns only once a caller
    // has completed the handshake.
    const VellHandle server = accept.join();
    QVERIFY(server != 0);
    QVERIFY(VellGetSocket(server) >= 0);
    // One connection only: the listener is gone once the peer is accepted.
    char refused[256] = {};
    QCOMPARE(VellClientOpen("127.0.0.1", port, kWaitMs, refused, sizeof refused), VellHandle(0));
    QVERIFY2(QByteArray(refused).contains("cannot connect"), refused);
    closePair({server, client});
}

void TestVellCalls::badAcceptOptions_data()
{
    // `reason` is a fragment the message must contain, mostly the offending key or value, so the
    // user can see which part of the options was refused.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("unknown key") << QByteArray("port=0 colour=blue") << QByteArray("colour");
    QTest::newRow("token without value") << QByteArray("port=0 verbose") << QByteArray("verbose");
    QTest::newRow("port above 65535") << QByteArray("port=65536") << QByteArray("65536");
    QTest::newRow("port with trailing text") << QByteArray("port=12ab") << QByteArray("12ab");
    QTest::newRow("negative time-out") << QByteArray("port=0 timeout=-5") << QByteArray("-5");
    QTest::newRow("key given twice") << QByteArray("port=0 port=1") << QByteArray("twice");
    QTest::newRow("empty host") << QByteArray("host= port=0") << QByteArray("host");
    QTest::newRow("port file in a missing folder")
        << QByteArray("port=0 portfile=/nonexistent-dir/for/port") << QByteArray("port file");
    // These options are valid. The call really listens and fails only after its 50 ms have passed,
    // unlike the rows with unreadable options.
    QTest::newRow("nobody connects before the accept time-out")
        << QByteArray("port=0 timeout=50") << QByteArray("no caller connected");
}

void TestVellCalls::badAcceptOptions()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, reason);
    // Starting at 1 makes sure that the 0 checked below comes from VellAcceptExt and not from the
    // initial value.
    VellHandle handle = 1;
    const QByteArray said = captureStderr([&] { handle = VellAcceptExt(text.constData()); });
    QCOMPARE(handle, VellHandle(0));
    QVERIFY2(said.contains(reason), said.constData());
    QVERIFY2(said.startsWith("libvell32: VellAcceptExt: "), said.constData());
    // One newline, and that at the very end, means a failure prints exactly one complete line.
    QCOMPARE(said.count('\n'), 1);
    QVERIFY(said.endsWith('\n'));
}

QTEST_GUILESS_MAIN(TestVellCalls)
#include "tst_vellcalls.moc"
