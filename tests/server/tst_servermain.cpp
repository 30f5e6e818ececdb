// The main loop and the request handler against the scripted library,
// loaded through VellLibrary exactly as the server loads the real one.
#include "BlankWeightAcquisition.h"
#include "FakeVell.h"
#include "HuDataStructures.h"
#include "ServerMain.h"
#include "ServerState.h"
#include "VellLibrary.h"
#include "WeightRequestHandler.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace gravlink;

namespace {

// Calls are compared as recorded text, arguments included. The 17 in these strings must therefore
// be the handle the scripted accept hands out, which servesOneCallInTheDesignedOrder checks
// against state.ConnectionHandle.
const QString kAccept = QStringLiteral("VellAcceptExt(\"port=0 portfile=/x\")");
const QString kListen = QStringLiteral("VellListen(17)");
const QString kGetName = QStringLiteral("VellGetName(17)");
const QString kClose = QStringLiteral("VellClose(17)");

// The calls of one served request, space 101 and table 200.
QStringList servedCall(int space = 101, int table = 200)
{
    // The numbers are parameters because the fake hands out a new space per call: a second request
    // in the same run is recorded with 102, and missingLineSendsNothingAndPollsAgain gives it
    // table 201 as well.
    const QString s = QString::number(space);
    const QString t = QString::number(table);
    // The order is part of the check. The line is fetched for reading before it is fetched for
    // update, and the space is freed after the send because the send still names it.
    return {kListen,
            kGetName,
            QStringLiteral("VellAllocParamSpace(0, 0, 1)"),
            QStringLiteral("VellAddTable(%1, 0, \"ET_WEIGHT\", 9, 0, 88, 0)").arg(s),
            QStringLiteral("VellGetDataExt(17, %1)").arg(s),
            QStringLiteral("VellGetTableHandle(%1, 0)").arg(s),
            QStringLiteral("ItGetLine(%1, 1)").arg(t),
            QStringLiteral("ItGupLine(%1, 1)").arg(t),
            QStringLiteral("VellSendDataExt(17, %1)").arg(s),
            QStringLiteral("VellFreeParamSpace(%1)").arg(s)};
}

// Builds one table row of exactly 88 bytes, the row width that VellAddTable is called with.
// "second line" has 11 bytes and gets 77 blanks behind it.
QByteArray line(const QByteArray &text)
{
    // The last argument cuts text longer than 88 bytes. Without it a long text would shift the
    // rows behind it, since a table here is just its rows joined together.
    QByteArray bytes = text.leftJustified(88, ' ', true);
    return bytes;
}

// Stands in for the weight acquisition where the test needs a given result.
class ScriptedAcquisition final : public WeightAcquisition
{
public:
    // Keeps a reference to the state, so the state has to be declared before the acquisition in a
    // test and outlive it.
    ScriptedAcquisition(ServerState &state, int16_t result, bool setsEnd)
        : m_state(state), m_result(result), m_setsEnd(setsEnd)
    {
    }
    // Ignores the table's contents and makes no library call. That is why runs with this class
    // show no ItGetLine or ItGupLine in the record.
    int16_t AcquireWeight(uint32_t table) override
    {
        // Noting the handle lets a test prove two things at once: the acquisition ran exactly
        // once, and it got the handle that VellGetTableHandle gave.
        tables.append(table);
        // Plays an operator who ends the server in the middle of a request. The scripted result is
        // still returned, so the flag and the result can be tested apart.
        if (m_setsEnd)
            m_state.EndRequested = 1;
        return m_result;
    }
    QList<uint32_t> tables;

private:
    ServerState &m_state;
    int16_t m_result;
    bool m_setsEnd;
};

} // namespace

// Most tests follow one pattern: script the results the library shall give, run ServerMain or
// HandleWeightRequest to its end, then compare the complete list of recorded calls. A call too
// many fails a test just as a missing one does.
class TestServerMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void servesOneCallInTheDesignedOrder();
    void namesAreCutAtTheFirstNulAndComparedExactly_data();
    void namesAreCutAtTheFirstNulAndComparedExactly();
    void handlerResultDecidesWhetherToPollAgain_data();
    void handlerResultDecidesWhetherToPollAgain();
    void failedAcceptClosesTwiceWithTheNullHandle();
    void endRequestedWhileIdleEndsWithoutAnotherPoll();
    void failedPollOrNameReadEnds_data();
    void failedPollOrNameReadEnds();
    void allocationFailureFreesNothing();
    void receiveFailureFreesTheSpace();
    void twoCallsEachGetTheirOwnSpace();
    void onlyLineOneChanges();
    void endRequestedStillFillsTheLineButSendsNothing();
    void missingLineSendsNothingAndPollsAgain_data();
    void missingLineSendsNothingAndPollsAgain();

    void idleWaitWakesOnTheDescriptor();
    void readableDescriptorDoesNotWakeEventsWhileServing();
    void libraryWithoutDescriptorStillPolls();

private:
    // Must live as long as the test object, because the environment variables set in initTestCase
    // point into it until the process ends.
    QTemporaryDir m_home;
    // Opened on the same library path that the tests give to VellLibrary. What is pushed here is
    // thus what the server gets back from its own calls.
    FakeVell m_fake{QStringLiteral(FAKE_VELL_FULL)};
};

// Qt Test runs this once before the first test. If a check in it fails, the tests are not run.
void TestServerMain::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Sends runtime and configuration paths into the temporary folder, so that a run neither reads
    // nor changes the files of the user who starts it.
    qputenv("XDG_RUNTIME_DIR", m_home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toLocal8Bit());
}

// Qt Test runs this before each test function and again before each data row, so every row starts
// from the same script and table.
void TestServerMain::init()
{
    // The expected lists count on a fresh fake: space numbers start at 101 again, and results a
    // previous row pushed but did not use must not reach the next one.
    m_fake.reset();
    // Three rows of 88 bytes, 264 in all. The reset comes first, so that it cannot take away the
    // table set here.
    m_fake.setTable(200, line("12,5           kg ") + line("second line") + line("third line"));
}

// Uses the real handler and the blank acquisition, so the record covers the whole way of a request
// from accept to close.
void TestServerMain::servesOneCallInTheDesignedOrder()
{
    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    // Values left from an earlier run. The checks at the end expect ServerMain to have put the
    // flag to 0 and emptied the scale name.
    state.EndRequested = 5;
    state.CurrentScaleName = QStringLiteral("old");
    BlankWeightAcquisition acquisition(vell, state);
    // One poll that reports a call. The next poll finds the script used up, which the fake answers
    // as a caller that has gone, and so the loop ends without further help.
    m_fake.push("VellListen", 0);

    const int code = ServerMain(vell, state, acquisition, "port=0 portfile=/x");

    QCOMPARE(code, 0);
    // The second poll shows that the loop went on after the reply, and the single close shows that
    // a normal end closes the connection once.
    QCOMPARE(m_fake.calls(), (QStringList{kAccept} + servedCall() + QStringList{kListen, kClose}));
    QCOMPARE(state.ConnectionHandle, 17u);
    QCOMPARE(state.EndRequested, 0);
    QVERIFY(state.CurrentScaleName.isEmpty());
}

void TestServerMain::namesAreCutAtTheFirstNulAndComparedExactly_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("served");

    // The length is given because a QByteArray made from a plain literal stops at the first NUL.
    // The name has 16 bytes, and 3 NULs make 19.
    QTest::newRow("exact name followed by NULs")
        << QByteArray("HU_GET_VELL_DATA\0\0\0", 19) << true;
    // 16 bytes of name, one NUL and 4 bytes of junk make 21. The request is served, so the
    // comparison has to end at the NUL.
    QTest::newRow("bytes after the first NUL ignored")
        << QByteArray("HU_GET_VELL_DATA\0junk", 21) << true;
    QTest::newRow("case folded") << QByteArray("hu_get_vell_data") << false;
    QTest::newRow("trailing blank not trimmed") << QByteArray("HU_GET_VELL_DATA ") << false;
    QTest::newRow("leading blank not trimmed") << QByteArray(" HU_GET_VELL_DATA") << false;
    QTest::newRow("prefix only") << QByteArray("HU_GET_VELL_DAT") << false;
    QTest::newRow("empty name") << QByteArray() << false;
    // A full field without an end mark: reading the name must stop at 256 bytes instead of looking
    // further for a NUL.
    QTest::newRow("256 bytes without NUL") << QByteArray(256, 'A') << false;
    // 16 and 240 characters fill 256 bytes, again without a NUL. The start is the right name, so a
    // comparison over the first 16 bytes alone would wrongly serve it.
    QTest::newRow("name with 240 more characters")
        << QByteArray("HU_GET_VELL_DATA") + QByteArray(240, 'X') << false;
}

void TestServerMain::namesAreCutAtTheFirstNulAndComparedExactly()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, served);

    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    BlankWeightAcquisition acquisition(vell, state);
    // Only one call is announced. A name that is turned down must lead back to the poll, where the
    // used-up script ends the run.
    m_fake.push("VellListen", 0);
    m_fake.pushName(name);

    // The status is 0 in both cases: an unknown name is not treated as an error of the caller.
    QCOMPARE(ServerMain(vell, state, acquisition, "port=0 portfile=/x"), 0);

    // Not served: nothing received, nothing answered, and the loop polls on.
    const QStringList expected = served ? servedCall() : QStringList{kListen, kGetName};
    QCOMPARE(m_fake.calls(), (QStringList{kAccept} + expected + QStringList{kListen, kClose}));
}

// Separates two sources of a result. A nonzero result of the acquisition suppresses the send,
// while the result of the send can only decide what the loop does afterwards.
void TestServerMain::handlerResultDecidesWhetherToPollAgain_data()
{
    QTest::addColumn<int>("acquisitionResult");
    QTest::addColumn<bool>("acquisitionSetsEnd");
    QTest::addColumn<int>("sendResult");
    QTest::addColumn<bool>("sends");
    QTest::addColumn<bool>("pollsAgain");
    QTest::addColumn<int>("exitStatus");

    // A poll after the script finds the caller gone: a normal end.
    QTest::newRow("reply sent") << 0 << false << 0 << true << true << 0;
    // Compare with the next but one row: from the send, 2 lets the loop poll on while 1 ends it,
    // so a plain test for nonzero would be wrong here.
    QTest::newRow("send gave 2 is not an end") << 0 << false << 2 << true << true << 0;
    // Nothing is sent, yet the connection is kept and polled again.
    QTest::newRow("acquisition gave 2 is not an end") << 2 << false << 0 << false << true << 0;
    // Here the handler's 1 becomes exit status 2. The number the handler returns is not the number
    // the process ends with.
    QTest::newRow("send gave 1 ends") << 0 << false << 1 << true << false << 2;
    // 99 is the result the blank acquisition also leads to when EndRequested is set; see
    // endRequestedStillFillsTheLineButSendsNothing. It counts as a normal end.
    QTest::newRow("operator end 99 sends nothing and ends")
        << 99 << false << 0 << false << false << 0;
    QTest::newRow("caller gone at the send ends normally") << 0 << false << 5 << true << false << 0;
    QTest::newRow("reply not taken in time is a failed connection")
        << 0 << false << 14 << true << false << 4;
    QTest::newRow("negative send result ends") << 0 << false << -3 << true << false << 4;
    // 5 means the same from the acquisition as from the send: status 0. The difference is that no
    // reply is tried.
    QTest::newRow("caller gone during the acquisition sends nothing and ends normally")
        << 5 << false << 0 << false << false << 0;
    QTest::newRow("socket error during the acquisition sends nothing and ends")
        << 6 << false << 0 << false << false << 4;
    // The acquisition succeeds with 0 although the flag is set, so the caller still gets the
    // reply. The loop then sees the flag and leaves without another poll.
    QTest::newRow("end requested while serving ends after the reply")
        << 0 << true << 0 << true << false << 0;
}

void TestServerMain::handlerResultDecidesWhetherToPollAgain()
{
    QFETCH(int, acquisitionResult);
    QFETCH(bool, acquisitionSetsEnd);
    QFETCH(int, sendResult);
    QFETCH(bool, sends);
    QFETCH(bool, pollsAgain);
    QFETCH(int, exitStatus);

    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    ScriptedAcquisition acquisition(state, static_cast<int16_t>(acquisitionResult),
                                    acquisitionSetsEnd);
    m_fake.push("VellListen", 0);
    // In rows where the acquisition gives a nonzero result this entry is never taken, because the
    // send is skipped; init drops it before the next row.
    m_fake.push("VellSendDataExt", sendResult);

    QCOMPARE(ServerMain(vell, state, acquisition, "port=0 portfile=/x"), exitStatus);

    // The part common to all rows. The line calls are absent because ScriptedAcquisition does not
    // touch the table.
    QStringList expected = {kAccept,
                            kListen,
                            kGetName,
                            QStringLiteral("VellAllocParamSpace(0, 0, 1)"),
                            QStringLiteral("VellAddTable(101, 0, \"ET_WEIGHT\", 9, 0, 88, 0)"),
                            QStringLiteral("VellGetDataExt(17, 101)"),
                            QStringLiteral("VellGetTableHandle(101, 0)")};
    if (sends)
        expected << QStringLiteral("VellSendDataExt(17, 101)");
    // Stands outside the conditions on purpose: the space is freed whether or not a reply was
    // sent, and whatever the send gave.
    expected << QStringLiteral("VellFreeParamSpace(101)");
    if (pollsAgain)
        expected << kListen;
    expected << kClose;
    QCOMPARE(m_fake.calls(), expected);
    // One entry proves that the acquisition was not run a second time, even where the loop polls
    // again.
    QCOMPARE(acquisition.tables, QList<uint32_t>{200});
}

// The null handle takes the normal way through the loop: it is closed at the failed accept, polled
// once, and closed again at the end. The exit status 1 sets this apart from a connection that
// failed later.
void TestServerMain::failedAcceptClosesTwiceWithTheNullHandle()
{
    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    // A stale handle. The record must show 0 in each call, and the state must hold 0 afterwards,
    // or a later user would work on a connection that does not exist.
    state.ConnectionHandle = 99;
    BlankWeightAcquisition acquisition(vell, state);
    m_fake.push("VellAcceptExt", 0);

    QCOMPARE(ServerMain(vell, state, acquisition, "port=0 portfile=/x"), 1);

    QCOMPARE(m_fake.calls(),
             (QStringList{kAccept, QStringLiteral("VellClose(0)"), QStringLiteral("VellListen(0)"),
                          QStringLiteral("VellClose(0)")}));
    QCOMPARE(state.ConnectionHandle, 0u);
    // A failed start must not leave a window behind. The application object is shared by all
    // tests, so this also relies on earlier tests having destroyed theirs.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// A poll that gives 7 makes the loop pause for events and poll again. The third 7 is spare: it
// would be taken if the flag were not looked at after the pause.
void TestServerMain::endRequestedWhileIdleEndsWithoutAnotherPoll()
{
    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    BlankWeightAcquisition acquisition(vell, state);
    for (int i = 0; i < 3; ++i)
        m_fake.push("VellListen", 7);
    // The operator's click arrives as an event during the second pause.
    struct Hook
    {
        ServerState *state;
        int polls = 0;
    } hook{&state};
    // The hook is a plain function with a context pointer, so the lambda cannot capture and
    // reaches the counter and the state through that pointer.
    m_fake.setListenHook(
        [](void *context) {
            auto *h = static_cast<Hook *>(context);
            // A timer of zero length does not fire inside the poll. It runs when the loop next
            // handles events, which is the pause after the second poll.
            if (++h->polls == 2)
                QTimer::singleShot(0, qApp, [s = h->state] { s->EndRequested = 1; });
        },
        &hook);

    ServerMain(vell, state, acquisition, "port=0 portfile=/x");
    // The context is a local variable, so the hook has to be taken out before this function
    // returns.
    m_fake.setListenHook(nullptr, nullptr);

    // classicCalls() leaves out the VellGetSocket question that an idle pause adds to calls(), as
    // idleWaitWakesOnTheDescriptor shows.
    QCOMPARE(m_fake.classicCalls(), (QStringList{kAccept, kListen, kListen, kClose}));
}

// The calls column holds what lies between accept and close. A failing poll leaves one entry
// there, a failing name read leaves two.
void TestServerMain::failedPollOrNameReadEnds_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("exitStatus");

    // The exit status tells a normal end from a caller that broke the
    // protocol and from a connection that failed.
    const QString listen = QStringLiteral("VellListen");
    QTest::newRow("poll gave 1") << listen << 1 << QStringList{kListen} << 4;
    QTest::newRow("poll gave 2 ends unlike a handler's 2")
        << listen << 2 << QStringList{kListen} << 4;
    QTest::newRow("poll gave -1") << listen << -1 << QStringList{kListen} << 4;
    // The one poll result in this table that counts as a normal end: between two calls the caller
    // is free to go. Closing inside a frame, further down, gives 4.
    QTest::newRow("caller closed between calls") << listen << 5 << QStringList{kListen} << 0;
    QTest::newRow("socket error") << listen << 6 << QStringList{kListen} << 4;
    // This row and the two after it give 2, the status for a caller that broke the protocol, while
    // a failed connection gives 4.
    QTest::newRow("forbidden frame type") << listen << 8 << QStringList{kListen} << 2;
    QTest::newRow("frame too large") << listen << 9 << QStringList{kListen} << 2;
    QTest::newRow("malformed frame") << listen << 10 << QStringList{kListen} << 2;
    QTest::newRow("caller closed inside a frame") << listen << 16 << QStringList{kListen} << 4;
    QTest::newRow("name read gave 3")
        << QStringLiteral("VellGetName") << 3 << QStringList{kListen, kGetName} << 4;
    // The failure happens inside the handler, so the space is already there and must be freed
    // before the connection is closed.
    QTest::newRow("a table that cannot be received ends the session")
        << QStringLiteral("VellGetDataExt") << 12
        << QStringList{kListen,
                       kGetName,
                       QStringLiteral("VellAllocParamSpace(0, 0, 1)"),
                       QStringLiteral("VellAddTable(101, 0, \"ET_WEIGHT\", 9, 0, 88, 0)"),
                       QStringLiteral("VellGetDataExt(17, 101)"),
                       QStringLiteral("VellFreeParamSpace(101)")}
        << 2;
}

void TestServerMain::failedPollOrNameReadEnds()
{
    QFETCH(QString, operation);
    QFETCH(int, result);
    QFETCH(QStringList, calls);
    QFETCH(int, exitStatus);

    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    BlankWeightAcquisition acquisition(vell, state);
    // A later operation is reached only after a successful poll. For the poll itself this entry
    // must be left out, because results are taken in the order they were pushed and the 0 would
    // serve a call first.
    if (operation != QLatin1String("VellListen"))
        m_fake.push("VellListen", 0);
    m_fake.push(operation.toLatin1().constData(), result);

    QCOMPARE(ServerMain(vell, state, acquisition, "port=0 portfile=/x"), exitStatus);
    QCOMPARE(m_fake.calls(), (QStringList{kAccept} + calls + QStringList{kClose}));
}

// Calls the handler directly, without the loop, to see its own result. A space number of 0 means
// that nothing was allocated: no table may be added to it, and there is nothing to free.
void TestServerMain::allocationFailureFreesNothing()
{
    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    BlankWeightAcquisition acquisition(vell, state);
    m_fake.push("VellAllocParamSpace", 0);

    QCOMPARE(HandleWeightRequest(vell, 17, acquisition), 1);
    QCOMPARE(m_fake.calls(), QStringList{QStringLiteral("VellAllocParamSpace(0, 0, 1)")});
}

// From the moment the space exists, leaving early must free it. After the failed receive no table
// handle is asked for, so the acquisition is not run.
void TestServerMain::receiveFailureFreesTheSpace()
{
    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    BlankWeightAcquisition acquisition(vell, state);
    m_fake.push("VellGetDataExt", 6);

    QCOMPARE(HandleWeightRequest(vell, 17, acquisition), 1);
    QCOMPARE(m_fake.calls(),
             (QStringList{QStringLiteral("VellAllocParamSpace(0, 0, 1)"),
                          QStringLiteral("VellAddTable(101, 0, \"ET_WEIGHT\", 9, 0, 88, 0)"),
                          QStringLiteral("VellGetDataExt(17, 101)"),
                          QStringLiteral("VellFreeParamSpace(101)")}));
}

// The space of the first call must be freed before the second is allocated. If the loop kept one
// space for both, 101 would appear again where 102 is expected.
void TestServerMain::twoCallsEachGetTheirOwnSpace()
{
    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    BlankWeightAcquisition acquisition(vell, state);
    m_fake.push("VellListen", 0);
    m_fake.push("VellListen", 0);
    m_fake.push("VellGetDataExt", 0);
    // The second receive fails in order to end the run. The second list therefore stops at the
    // freeing, and no further poll stands before the close.
    m_fake.push("VellGetDataExt", 1);

    ServerMain(vell, state, acquisition, "port=0 portfile=/x");

    QStringList second = {kListen,
                          kGetName,
                          QStringLiteral("VellAllocParamSpace(0, 0, 1)"),
                          QStringLiteral("VellAddTable(102, 0, \"ET_WEIGHT\", 9, 0, 88, 0)"),
                          QStringLiteral("VellGetDataExt(17, 102)"),
                          QStringLiteral("VellFreeParamSpace(102)")};
    QCOMPARE(m_fake.calls(),
             (QStringList{kAccept} + servedCall(101) + second + QStringList{kClose}));
}

// The row is made of fields of 15, 3, 20, 20, 20 and 10 bytes, 88 in all. Blanking may touch the
// first two and the two before the last; the reserved field and the last one must come back byte
// for byte.
void TestServerMain::onlyLineOneChanges()
{
    // Bytes above 0x7f and a NUL are put in deliberately. Passing the row through a text
    // conversion or a C string would change or shorten them.
    QByteArray reserved("RES\xe4\xf6\xfc\xff\x80 ");
    reserved += '\0';
    // The first part has 9 bytes and the NUL makes 10, so the tail is filled up with 10 more to
    // reach 20.
    reserved += QByteArray("tail\x7f").leftJustified(20 - reserved.size(), '#');
    const QByteArray first = QByteArray("12,5 kg sent in").leftJustified(15, '*') + "lbs" +
                             reserved + QByteArray(20, 'I') + QByteArray(20, 'N') + "Waage1    ";
    // Guards the test data itself: a field of the wrong length would shift the rows behind it and
    // make the later comparison meaningless.
    QCOMPARE(first.size(), 88);
    const QByteArray rest = line("second line\xe9") + line("third line");
    m_fake.setTable(200, first + rest);

    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    BlankWeightAcquisition acquisition(vell, state);
    QCOMPARE(HandleWeightRequest(vell, 17, acquisition), 0);

    const QByteArray table = m_fake.table(200);
    QCOMPARE(table.size(), 3 * 88);
    // 18 blanks for the fields of 15 and 3, the 20 reserved bytes as they came, 40 blanks, then
    // the last 10 bytes as they came.
    const QByteArray expectedFirst =
        QByteArray(18, ' ') + reserved + QByteArray(40, ' ') + QByteArray("Waage1    ");
    QCOMPARE(table.left(88), expectedFirst);
    // Bytes 88 to 263, the second and third row, must be identical, including the byte 0xe9 in the
    // second.
    QCOMPARE(table.mid(88), rest);
}

// Fixes the order within the acquisition: the row is blanked first and the end flag decides the
// result afterwards.
void TestServerMain::endRequestedStillFillsTheLineButSendsNothing()
{
    // 38 bytes cover the first 18 and the reserved 20, 40 cover the two fields behind, and 10
    // remain. In the result 20 of the 38 x are left and no y.
    const QByteArray received = QByteArray(38, 'x') + QByteArray(40, 'y') + "PT01      ";
    m_fake.setTable(200, received);
    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    // The handler is called directly, so the value stays; ServerMain would have set it back to 0
    // at its start.
    state.EndRequested = 1;
    BlankWeightAcquisition acquisition(vell, state);

    QCOMPARE(HandleWeightRequest(vell, 17, acquisition), int16_t(99));

    QCOMPARE(m_fake.calls(),
             (QStringList{QStringLiteral("VellAllocParamSpace(0, 0, 1)"),
                          QStringLiteral("VellAddTable(101, 0, \"ET_WEIGHT\", 9, 0, 88, 0)"),
                          QStringLiteral("VellGetDataExt(17, 101)"),
                          QStringLiteral("VellGetTableHandle(101, 0)"),
                          QStringLiteral("ItGetLine(200, 1)"), QStringLiteral("ItGupLine(200, 1)"),
                          QStringLiteral("VellFreeParamSpace(101)")}));
    QCOMPARE(m_fake.table(200), QByteArray(18, ' ') + QByteArray(20, 'x') + QByteArray(40, ' ') +
                                    QByteArray("PT01      "));
}

// Both ways to miss the line lead to the same end. They differ in how far the acquisition gets:
// without a line for reading, the one for update is not asked for.
void TestServerMain::missingLineSendsNothingAndPollsAgain_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QStringList>("lineCalls");

    QTest::newRow("no line for reading")
        << QStringLiteral("ItGetLine") << QStringList{QStringLiteral("ItGetLine(200, 1)")};
    QTest::newRow("no line for update")
        << QStringLiteral("ItGupLine")
        << QStringList{QStringLiteral("ItGetLine(200, 1)"), QStringLiteral("ItGupLine(200, 1)")};
}

void TestServerMain::missingLineSendsNothingAndPollsAgain()
{
    QFETCH(QString, missing);
    QFETCH(QStringList, lineCalls);

    const QByteArray before = m_fake.table(200);
    // The second request works on a table of its own. Otherwise its normal blanking would change
    // table 200 and hide whether the first request left it alone.
    m_fake.setTable(201, before);
    // Scripted once, so the null result hits the first request and the second gets its line as
    // usual.
    m_fake.push(missing.toLatin1().constData(), 0);
    m_fake.push("VellListen", 0);
    m_fake.push("VellListen", 0);
    m_fake.push("VellGetTableHandle", 200);
    m_fake.push("VellGetTableHandle", 201);

    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    BlankWeightAcquisition acquisition(vell, state);
    ServerMain(vell, state, acquisition, "port=0 portfile=/x");

    QStringList first = {kListen,
                         kGetName,
                         QStringLiteral("VellAllocParamSpace(0, 0, 1)"),
                         QStringLiteral("VellAddTable(101, 0, \"ET_WEIGHT\", 9, 0, 88, 0)"),
                         QStringLiteral("VellGetDataExt(17, 101)"),
                         QStringLiteral("VellGetTableHandle(101, 0)")};
    // The recorded close names handle 0, not 17. The connection stays open, and that is what
    // allows the next poll to succeed.
    first << lineCalls << QStringLiteral("VellClose(0)")
          << QStringLiteral("VellFreeParamSpace(101)");
    // The next call is served as usual: one bad request does not end the server.
    QCOMPARE(m_fake.calls(),
             (QStringList{kAccept} + first + servedCall(102, 201) + QStringList{kListen, kClose}));
    // The row was not partly filled: with the line missing, the table still holds what the caller
    // sent.
    QCOMPARE(m_fake.table(200), before);
}

// The pause must be ended by the connection's descriptor. The read end of a pipe stands in for it,
// and a second thread makes it readable while the server sleeps.
void TestServerMain::idleWaitWakesOnTheDescriptor()
{
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    m_fake.push("VellGetSocket", fds[0]);
    m_fake.push("VellListen", 7);
    m_fake.push("VellListen", 0);

    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    BlankWeightAcquisition acquisition(vell, state);

    // Only the descriptor can end the pause: no timer or event is pending.
    // The watchdog ends a server that failed to watch it instead of hanging
    // the suite; it then shows as a missing call in the record.
    std::atomic<bool> done{false};
    // Waits 50 ms so that the server is normally asleep when the byte arrives.
    std::thread writer([&] {
        ::usleep(50 * 1000);
        const char byte = 'x';
        (void)!::write(fds[1], &byte, 1);
        // 1000 steps of 10 ms give the server about ten seconds. The flag is atomic because two
        // threads use it.
        for (int i = 0; i < 1000 && !done; ++i)
            ::usleep(10 * 1000);
        // Called from the other thread, so Qt queues the lambda and runs it in the thread of qApp.
        // The state is thus changed in the main thread alone, and the queued event also wakes the
        // loop.
        if (!done)
            QMetaObject::invokeMethod(qApp, [&state] { state.EndRequested = 1; });
    });
    ServerMain(vell, state, acquisition, "port=0 portfile=/x");
    done = true;
    // The thread refers to local variables, so it is joined before the pipe is closed and before
    // any check. A failed check returns at once, and destroying a thread that was not joined would
    // end the process.
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);

    // The descriptor is asked for after the first idle poll, not before it, and not again while
    // the request is served.
    const QStringList expected =
        QStringList{kAccept, kListen, QStringLiteral("VellGetSocket(17)")} + servedCall() +
        QStringList{kListen, kClose};
    QCOMPARE(m_fake.calls(), expected);
}

void TestServerMain::readableDescriptorDoesNotWakeEventsWhileServing()
{
    // A call that waits unread keeps the descriptor readable while it is
    // served; event passes during serving must still sleep until an event.
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    const char byte = 'x';
    // Written before the server starts and not read by the test, so the descriptor is readable
    // during the whole run.
    QCOMPARE(::write(fds[1], &byte, 1), ssize_t(1));
    m_fake.push("VellGetSocket", fds[0]);
    m_fake.push("VellListen", 7);
    m_fake.push("VellListen", 0);

    // Runs an event loop of its own inside the request, as an acquisition that waits for an answer
    // would, and counts how often it wakes up.
    class WaitingAcquisition final : public WeightAcquisition
    {
    public:
        int16_t AcquireWeight(uint32_t) override
        {
            bool timerFired = false;
            QTimer::singleShot(20, qApp, [&timerFired] { timerFired = true; });
            // Leaves only after the timer has fired, which also keeps the reference held by the
            // timer's lambda valid.
            while (!timerFired) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                ++passes;
            }
            return 0;
        }
        int passes = 0;
    } acquisition;

    VellLibrary vell(QStringLiteral(FAKE_VELL_FULL));
    ServerState state;
    ServerMain(vell, state, acquisition, "port=0 portfile=/x");
    ::close(fds[0]);
    ::close(fds[1]);

    // Sleeping passes end on the timer or a stray event; a watched readable
    // descriptor would wake thousands of them before the timer is due.
    QVERIFY2(acquisition.passes < 100,
             qPrintable(QStringLiteral("%1 event passes while serving").arg(acquisition.passes)));
}

// Covers a library that does not offer a descriptor. Two idle polls in a row show that the pause
// ends all the same.
void TestServerMain::libraryWithoutDescriptorStillPolls()
{
    // A fake of its own, because m_fake scripts the other library and would have no effect on this
    // one.
    FakeVell fake{QStringLiteral(FAKE_VELL_NOSOCKET)};
    fake.push("VellListen", 7);
    fake.push("VellListen", 7);
    fake.push("VellListen", 0);

    VellLibrary vell(QStringLiteral(FAKE_VELL_NOSOCKET));
    QCOMPARE(vell.socketDescriptor(17), -1);
    ServerState state;
    ScriptedAcquisition acquisition(state, 0, false);
    ServerMain(vell, state, acquisition, "port=0 portfile=/x");

    // Compares just the start of the record, up to the poll that brings the call. That the call
    // was served is shown by the table handle below.
    QCOMPARE(fake.calls().mid(0, 4), (QStringList{kAccept, kListen, kListen, kListen}));
    QCOMPARE(acquisition.tables, QList<uint32_t>{200});
}

// The tests use qApp, timers and topLevelWidgets, so they need a full QApplication and not just
// the core one.
QTEST_MAIN(TestServerMain)
#include "tst_servermain.moc"
