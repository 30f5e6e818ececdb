// The web face over loopback against simulated serial scales: readings,
// commands, the weighing wait, who may ask, the token and TLS, and what a
// misbehaving client may not do to the others.
#include "WebTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTcpSocket>

#include <functional>

using namespace webtest;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace {

// Compares just the keys named in `want`, so a row lists what it cares about and an empty `want`
// matches anything. A key missing from `r` gives an undefined value, which differs from null: a
// row that wants `QJsonValue()` therefore demands that the field is there and is null.
bool readingMatches(const QJsonObject &r, const QJsonObject &want)
{
    for (auto it = want.begin(); it != want.end(); ++it) {
        if (r.value(it.key()) != it.value())
            return false;
    }
    return true;
}

// Replaces the content, then sets the permissions once the file is closed. A file that cannot be
// opened ends the whole run through qFatal, as QVERIFY cannot be used in a function that returns a
// value. The path comes back so that a call can be assigned straight to a settings field.
QString writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    f.close();
    f.setPermissions(mode);
    return path;
}

// Mode 0600 on Unix. startRules() adds ReadOther to it to get a token file that the server must
// turn down.
constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// A client that writes and stops reading after a few kilobytes: what the
// server answers piles up on the server's side of the connection.
class DeafClient
{
public:
    explicit DeafClient(quint16 port)
    {
        // With a read buffer limit, QTcpSocket leaves further bytes with the operating system once
        // 4096 are held. The kernel's receive window then fills and the server's writes stall.
        // With the default, no limit, the socket would go on collecting answers and the client
        // would not be deaf at all.
        m_socket.setReadBufferSize(4096);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected() { return m_socket.waitForConnected(3000); }
    // A WebSocket upgrade, written by hand so that nothing reads its answer.
    void upgrade()
    {
        m_socket.write("GET /api/v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n");
    }
    // One masked text frame (mask 0: the payload as it is).
    static QByteArray frame(const QByteArray &text)
    {
        // The seven length bits hold 0 to 125 directly; 126 and 127 announce a longer length
        // field, which this frame does not write.
        Q_ASSERT(text.size() < 126);
        // 0x81 marks a final text frame; the second byte is the mask bit plus the length, then
        // come four mask bytes. The subscribe message of 40 bytes gives 0x80 | 40 = 0xA8 and a
        // frame of 46 bytes. Clients must mask, and XOR with a zero mask leaves the text
        // unchanged.
        return QByteArray("\x81") + char(0x80 | text.size()) + QByteArray(4, '\0') + text;
    }
    // Writes `message` up to `times` times while `on()` holds, a few at a
    // time as the server takes them; false when all of them went and `on()`
    // still held.
    template <typename On> bool writeUntilDropped(const QByteArray &message, int times, On on)
    {
        QByteArray batch;
        for (int i = 0; i < 20; ++i)
            batch += message;
        for (int sent = 0; sent < times; sent += 20) {
            if (!on() || m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
            m_socket.write(batch);
            // Waits up to a second for the batch to leave the socket. Running out of time is no
            // failure here: the loop goes round, looks at both conditions again and queues the
            // next batch, so the result is deliberately not used.
            [[maybe_unused]] const bool written =
                QTest::qWaitFor([&] { return m_socket.bytesToWrite() == 0 || !on(); }, 1000);
            // Gives the event loop a turn between batches, so that a disconnect is noticed before
            // the next check.
            QTest::qWait(1);
        }
        // The server may drop the client after the last batch, when the loop no longer looks, so
        // both conditions are checked once more.
        return !on() || m_socket.state() != QAbstractSocket::ConnectedState;
    }

private:
    QTcpSocket m_socket;
};

} // namespace

// Qt Test runs the private slots in the order declared, and calls a slot once for each row of the
// `_data` slot with its name. Each test builds its own Station, so no settings, clients or log
// lines pass from one to the next. A failed QVERIFY or QCOMPARE returns from its function at once.
class TestWebApi : public QObject
{
    Q_OBJECT

private slots:
    void readings_data();
    void readings();
    void commands_data();
    void commands();
    void busyThenNoAnswer();
    void weighingWait();
    void origins_data();
    void origins();
    void webSocketOrigins_data();
    void webSocketOrigins();
    void startRules_data();
    void startRules();
    void token();
    void tls();
    void misbehavingClients();
    void malformedUpgrades_data();
    void malformedUpgrades();
    void clientsThatAskButNeverRead_data();
    void clientsThatAskButNeverRead();
    void manyClientsAndRequests();
};

// Each row gives the controls sent to the simulated scale, in order, and the fields the reading
// must then show. Fields left out of `want` are not checked against the row, though readings()
// still compares them between push and HTTP.
void TestWebApi::readings_data()
{
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<QJsonObject>("want");

    QTest::newRow("a settled weight is a number and the scale's text")
        << QStringList{QStringLiteral("weight 1.250")}
        << QJsonObject{{"weight", 1.25},    {"weightText", "1.250"}, {"unit", "kg"},
                       {"stable", true},    {"state", "stable"},     {"errorNumber", 0},
                       {"connected", true}, {"net", false}};
    QTest::newRow("a moving weight is served, but not as stable")
        << QStringList{QStringLiteral("weight 2.000"), QStringLiteral("motion")}
        << QJsonObject{{"weight", 2.0}, {"stable", false}, {"state", "moving"}};
    // The null fields must be present in the answer: a reading that dropped `weight` altogether
    // would not match this row.
    QTest::newRow("a silent scale has no weight and says why")
        << QStringList{QStringLiteral("silent")}
        << QJsonObject{{"weight", QJsonValue()},
                       {"weightText", QJsonValue()},
                       {"state", "no-weight"},
                       {"status", "silent"},
                       {"errorNumber", 1}};
    QTest::newRow("an overload is no weight")
        << QStringList{QStringLiteral("overload")}
        << QJsonObject{{"weight", QJsonValue()}, {"state", "no-weight"}, {"errorNumber", 3}};
    QTest::newRow("an unplugged scale is not connected") << QStringList{QStringLiteral("unplug")}
                                                         << QJsonObject{{"weight", QJsonValue()},
                                                                        {"connected", false},
                                                                        {"errorNumber", 2},
                                                                        {"status", "disconnected"}};
}

void TestWebApi::readings()
{
    QFETCH(QStringList, controls);
    QFETCH(QJsonObject, want);

    Station station;
    QVERIFY(station.start(HttpSettings{}));
    WsClient ws;
    QVERIFY(ws.open(station.wsUrl()));
    QVERIFY(!ws.waitFor("hello").isEmpty());
    ws.send(R"({"type":"subscribe","scales":["scale1"]})");
    QCOMPARE(ws.waitFor("subscribed").value("scales").toArray().first().toString(), "scale1");
    // A first weight, so that every row starts from a working scale.
    QVERIFY(!ws.waitFor("reading", [](const QJsonObject &m) {
                   return m.value("state").toString() == u"stable";
               }).isEmpty());

    for (const QString &c : controls)
        QVERIFY(station.scale().control(c));
    // Readings keep streaming while the controls take effect, so the wait is for one that matches
    // the row rather than for the next one.
    const QJsonObject pushed =
        ws.waitFor("reading", [&](const QJsonObject &m) { return readingMatches(m, want); });
    QVERIFY2(!pushed.isEmpty(), "the WebSocket client never saw the reading");
    QCOMPARE(pushed.value("scale").toString(), "scale1");
    QVERIFY(pushed.value("errorText").isString());
    // The number and the text must agree: error 0 goes with an empty text, any other number with a
    // filled one.
    QCOMPARE(pushed.value("errorNumber").toInt() != 0,
             !pushed.value("errorText").toString().isEmpty());

    Http http;
    Reply r;
    // HTTP is polled on its own, as the push having arrived does not promise what this request
    // returns. `r` keeps the last reply, so the checks below look at the one that matched.
    QVERIFY(QTest::qWaitFor(
        [&] {
            r = http.get(station.url("/api/v1/scales/scale1"));
            return readingMatches(r.json, want);
        },
        5000));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Content-Type"), "application/json");
    // The age of the last record the scale sent, also when it is too old to serve.
    QVERIFY(r.json.value("ageMs").toDouble() >= 0);
    QVERIFY(r.json.value("ageMs").isDouble());
    // The same object as the push, apart from the age.
    QJsonObject a = r.json, b = pushed;
    // The type and the record number are left out as well as the age. Removing a key that is
    // absent does nothing, so the same list serves both objects. What remains is compared whole,
    // so a field that only one of the two carries fails the test, which readingMatches() would let
    // through.
    for (const char *k : {"ageMs", "type", "recordNumber"}) {
        a.remove(k);
        b.remove(k);
    }
    QCOMPARE(a, b);

    const Reply all = http.get(station.url("/api/v1/scales"));
    QCOMPARE(all.status, 200);
    QCOMPARE(all.json.value("commands").toBool(), true);
    QCOMPARE(all.json.value("scales").toArray().size(), 1);
    QVERIFY(readingMatches(all.json.value("scales").toArray().first().toObject(), want));
}

// Each row gives the state of the scale, the request and the expected answer. An empty `control`
// leaves the scale as it started. The last column is compared with `outcome` where the reply has
// one, otherwise with the code inside `error`.
void TestWebApi::commands_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("allowCommands");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome"); // or the error code

    QTest::newRow("tare is answered when the scale took it")
        << QString() << true << "/api/v1/scales/scale1/tare" << QByteArray() << 200 << "accepted";
    QTest::newRow("zero is answered when the scale took it")
        << QString() << true << "/api/v1/scales/scale1/zero" << QByteArray() << 200 << "accepted";
    QTest::newRow("weigh answers with a stable weight")
        << QString() << true << "/api/v1/scales/scale1/weigh" << QByteArray() << 200 << "accepted";
    QTest::newRow("a raw command goes through the escapes")
        << QString() << true << "/api/v1/scales/scale1/command"
        << QByteArray(R"({"command":"T<CR><LF>"})") << 200 << "accepted";
    QTest::newRow("a command the scale refuses says so")
        << "refuse" << true << "/api/v1/scales/scale1/tare" << QByteArray() << 409 << "refused";
    // After JSON parsing the command is T\x4, a hex escape one digit short. The JSON itself is
    // valid, so the answer is 409 with the outcome `refused`, unlike the unparsable body further
    // down, which gets 400.
    QTest::newRow("a raw command with a bad escape is refused before it is sent")
        << QString() << true << "/api/v1/scales/scale1/command"
        << QByteArray(R"({"command":"T\\x4"})") << 409 << "refused";
    QTest::newRow("an unplugged scale is not connected")
        << "unplug" << true << "/api/v1/scales/scale1/tare" << QByteArray() << 503
        << "not-connected";
    QTest::newRow("allow-commands = no keeps every command away")
        << QString() << false << "/api/v1/scales/scale1/tare" << QByteArray() << 403
        << "commands-not-allowed";
    QTest::newRow("a command body that is not JSON is bad input")
        << QString() << true << "/api/v1/scales/scale1/command" << QByteArray("{command: T}") << 400
        << "bad-request";
    QTest::newRow("an unknown scale is not found")
        << QString() << true << "/api/v1/scales/nosuch/tare" << QByteArray() << 404
        << "unknown-scale";
    // `GET` in the body column is a marker, not a body: commands() sees it and sends a plain GET
    // to the same path.
    QTest::newRow("a command is a POST") << QString() << true << "/api/v1/scales/scale1/tare"
                                         << QByteArray("GET") << 405 << "method-not-allowed";
}

void TestWebApi::commands()
{
    QFETCH(QString, control);
    QFETCH(bool, allowCommands);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, outcome);

    Station station;
    HttpSettings s;
    s.allowCommands = allowCommands;
    QVERIFY(station.start(s));
    Http http;
    // A scale that has just started has no stable weight yet. Waiting for one means that a row's
    // result comes from its own control and request and not from the start-up.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return http.get(station.url("/api/v1/scales/scale1")).json.value("stable").toBool();
        },
        5000));
    if (!control.isEmpty()) {
        QVERIFY(station.scale().control(control));
        // The loss of the connection takes a moment to be noticed. A tare sent before then could
        // end in another outcome than `not-connected`, so the row waits until the reading itself
        // says so.
        if (control == u"unplug") {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return !http.get(station.url("/api/v1/scales/scale1"))
                                .json.value("connected")
                                .toBool();
                },
                5000));
        }
    }
    const Reply r =
        body == "GET" ? http.get(station.url(path)) : http.request("POST", station.url(path), body);
    QCOMPARE(r.status, status);
    // Replies about a command carry `outcome`; those turned down earlier, such as an unknown scale
    // or a wrong method, are told apart by `error.code`. Indexing an `error` that is no object
    // gives an empty string, which then fails the comparison instead of crashing.
    const QString got = r.json.contains("outcome") ? r.json.value("outcome").toString()
                                                   : r.json.value("error")["code"].toString();
    QCOMPARE(got, outcome);
    // Whatever the kind of failure, the caller also gets a text to show, including replies that
    // already have an `outcome`.
    if (status != 200)
        QVERIFY(!r.json.value("error")["text"].toString().isEmpty());
}

void TestWebApi::busyThenNoAnswer()
{
    Station station;
    QVERIFY(station.start(HttpSettings{}));
    Http http;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return http.get(station.url("/api/v1/scales/scale1")).json.value("stable").toBool();
        },
        5000));
    QVERIFY(station.scale().control("silent"));
    // The first waits for an answer that does not come; the second finds
    // the scale busy.
    Http first;
    // start() hands back the reply without waiting for it, so the tare stays open while the next
    // request is made. The reply is deleted here by hand, before `first` goes out of scope.
    QNetworkReply *waiting = first.start("POST", station.url("/api/v1/scales/scale1/tare"));
    // The request leaves only while the event loop runs. Without this pause the zero could reach
    // the server first, and the two would swap roles.
    QTest::qWait(100);
    const Reply busy = http.request("POST", station.url("/api/v1/scales/scale1/zero"));
    QCOMPARE(busy.status, 409);
    QCOMPARE(busy.json.value("outcome").toString(), "busy");
    QVERIFY(QTest::qWaitFor([&] { return waiting->isFinished(); }, 5000));
    // The first command ends by itself with 504 once its time is up; the `busy` answer to the
    // second did not cut it short.
    QCOMPARE(waiting->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 504);
    QCOMPARE(QJsonDocument::fromJson(waiting->readAll()).object().value("outcome").toString(),
             "no-answer");
    delete waiting;

    // A client that leaves before the answer: the answer finds nobody and
    // harms nothing.
    {
        Http leaving;
        QNetworkReply *gone = leaving.start("POST", station.url("/api/v1/scales/scale1/tare"));
        QTest::qWait(100);
        gone->abort();
        delete gone;
    }
    // The abandoned tare still occupies the scale until its time is up. Asking sooner could give
    // `busy`; `no-answer` shows that the scale was free again and that the new command ran its
    // full time.
    QTest::qWait(1200); // past the command time
    QCOMPARE(http.request("POST", station.url("/api/v1/scales/scale1/tare")).json.value("outcome"),
             "no-answer");
}

void TestWebApi::weighingWait()
{
    Station station;
    QVERIFY(station.start(HttpSettings{}));
    Http http;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return http.get(station.url("/api/v1/scales/scale1")).json.value("stable").toBool();
        },
        5000));
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, so the cast loses
    // nothing for record numbers below that.
    const qint64 before = qint64(
        http.get(station.url("/api/v1/scales/scale1")).json.value("recordNumber").toDouble());

    // Waits, without an answer, until the next weighing.
    Http waiter;
    QNetworkReply *next =
        waiter.start("GET", station.url("/api/v1/scales/scale1/weighing?timeout=8000"));
    // Long enough for the request to arrive and for a wrong immediate answer to show. One entry in
    // waitingCount() then proves that the server holds the request, rather than that it is still
    // on its way.
    QTest::qWait(300);
    QVERIFY(!next->isFinished());
    QCOMPARE(station.web->waitingCount(), 1);
    QVERIFY(station.scale().control("weight 3.5"));
    QVERIFY(QTest::qWaitFor([&] { return next->isFinished(); }, 8000));
    QCOMPARE(next->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QJsonObject w = QJsonDocument::fromJson(next->readAll()).object();
    QCOMPARE(w.value("weight").toDouble(), 3.5);
    QCOMPARE(w.value("unit").toString(), "kg");
    // Exactly one weighing lies between the two numbers: if `before` is 7, this one is 8. The
    // waiting request itself made no record.
    QCOMPARE(qint64(w.value("recordNumber").toDouble()), before + 1);
    delete next;

    // A weighing already made after N is answered at once.
    const Reply again = http.get(station.url(
        QStringLiteral("/api/v1/scales/scale1/weighing?after=%1&timeout=0").arg(before)));
    QCOMPARE(again.status, 200);
    QCOMPARE(qint64(again.json.value("recordNumber").toDouble()), before + 1);
    const Reply list = http.get(station.url("/api/v1/scales/scale1/weighings"));
    QCOMPARE(list.json.value("weighings").toArray().last()["weight"].toDouble(), 3.5);

    // None comes: 204 when the time is up.
    const Reply none = http.get(station.url("/api/v1/scales/scale1/weighing?timeout=200"));
    QCOMPARE(none.status, 204);
    QVERIFY(none.body.isEmpty());

    // A client that leaves while it waits leaves nothing behind.
    {
        Http leaving;
        QNetworkReply *gone = leaving.start("GET", station.url("/api/v1/scales/scale1/weighing"));
        // The abort must come after the server has registered the wait. Otherwise the check for 0
        // below could pass without a waiting client ever having existed.
        QVERIFY(QTest::qWaitFor([&] { return station.web->waitingCount() == 1; }, 3000));
        gone->abort();
        delete gone;
    }
    QVERIFY(QTest::qWaitFor([&] { return station.web->waitingCount() == 0; }, 3000));

    // One bad query each: a negative number, no number, a timeout that is too long, an exponent
    // form that a lenient parser would take as 1000, and an unknown parameter. They are refused
    // rather than ignored or clamped.
    for (const char *bad : {"after=-1", "after=x", "timeout=999999", "timeout=1e3", "color=red"}) {
        const Reply r =
            http.get(station.url(QStringLiteral("/api/v1/scales/scale1/weighing?") + bad));
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json.value("error")["code"].toString(), "bad-request");
    }
}

// PORT in a header or an expected answer is a placeholder: the port is known only after the server
// has started, and origins() fills it in then.
void TestWebApi::origins_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allowOrigin"); // the CORS answer expected
    QTest::addColumn<bool>("saidOnce");          // one line on standard error

    const QByteArray listed = "https://erp.example.com";
    QTest::newRow("a program sends no Origin and is served")
        << QByteArray("GET") << Headers{} << 200 << QByteArray() << false;
    QTest::newRow("a listed origin reads, with its CORS answer")
        << QByteArray("GET") << Headers{{"Origin", listed}} << 200 << listed << false;
    QTest::newRow("the station page's own origin reads")
        << QByteArray("GET") << Headers{{"Origin", "http://127.0.0.1:PORT"}} << 200
        << QByteArray("http://127.0.0.1:PORT") << false;
    QTest::newRow("another page is refused and named once")
        << QByteArray("GET") << Headers{{"Origin", "https://evil.example"}} << 403 << QByteArray()
        << true;
    // This name begins with the whole listed origin, so a comparison by prefix would let it in;
    // the match has to be exact.
    QTest::newRow("a listed origin's look-alike is another page")
        << QByteArray("GET") << Headers{{"Origin", "https://erp.example.com.evil.example"}} << 403
        << QByteArray() << true;
    QTest::newRow("the null origin of a sandboxed page is refused")
        << QByteArray("GET") << Headers{{"Origin", "null"}} << 403 << QByteArray() << true;
    QTest::newRow("a rebound name for loopback is refused even without Origin")
        << QByteArray("GET") << Headers{{"Host", "evil.example:PORT"}} << 403 << QByteArray()
        << true;
    QTest::newRow("a listed origin's preflight allows the private network")
        << QByteArray("OPTIONS")
        << Headers{{"Origin", listed},
                   {"Access-Control-Request-Method", "POST"},
                   {"Access-Control-Request-Private-Network", "true"}}
        << 204 << listed << false;
    QTest::newRow("another page's preflight is refused")
        << QByteArray("OPTIONS")
        << Headers{{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}}
        << 403 << QByteArray() << true;
    QTest::newRow("another page may not command the scale")
        << QByteArray("POST") << Headers{{"Origin", "https://evil.example"}} << 403 << QByteArray()
        << true;
}

void TestWebApi::origins()
{
    QFETCH(QByteArray, verb);
    QFETCH(Headers, headers);
    QFETCH(int, status);
    QFETCH(QByteArray, allowOrigin);
    QFETCH(bool, saidOnce);

    Station station;
    HttpSettings s;
    // The first entry ends in a slash, while browsers send an Origin without one. The rows for the
    // listed origin pass only if the server disregards that slash.
    s.allowOrigins = {QStringLiteral("https://erp.example.com/"),
                      QStringLiteral("https://b.example")};
    QVERIFY(station.start(s));
    const QByteArray port = QByteArray::number(station.web->port());
    for (auto &[k, v] : headers)
        v.replace("PORT", port);
    allowOrigin.replace("PORT", port);
    // Empties the log of what was written during the start, so that the count at the end covers
    // these requests alone.
    station.takeLines();

    Http http;
    const QString path = verb == "POST" ? "/api/v1/scales/scale1/tare" : "/api/v1/scales/scale1";
    // The same request three times: every one must get the same answer, but a refusal may be
    // logged just once, so that a page that keeps trying does not fill the log.
    for (int i = 0; i < 3; ++i) {
        const Reply r = http.request(verb, station.url(path), {}, headers);
        QCOMPARE(r.status, status);
        // An empty expectation means that the header must be absent or empty, so a refused page is
        // given no permission to read the reply.
        QCOMPARE(r.header("Access-Control-Allow-Origin"), allowOrigin);
        if (status == 403)
            QVERIFY(r.json.value("error")["code"].toString().endsWith("-not-allowed"));
        if (verb == "OPTIONS" && status == 204) {
            // A browser holds back the real request unless the preflight allows it. Authorization
            // has to be listed because it is not among the headers that CORS lets through by
            // default, and the token travels in it.
            QCOMPARE(r.header("Access-Control-Allow-Private-Network"), "true");
            QVERIFY(r.header("Access-Control-Allow-Methods").contains("POST"));
            QVERIFY(r.header("Access-Control-Allow-Headers").contains("Authorization"));
        }
    }
    const QStringList said = station.takeLines().filter(QStringLiteral("http: refused"));
    QCOMPARE(said.size(), saidOnce ? 1 : 0);
}

void TestWebApi::webSocketOrigins_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("opens");
    QTest::newRow("a listed origin subscribes") << "https://erp.example.com" << true;
    QTest::newRow("a program without Origin subscribes") << QString() << true;
    QTest::newRow("another page's upgrade is refused") << "https://evil.example" << false;
}

void TestWebApi::webSocketOrigins()
{
    QFETCH(QString, origin);
    QFETCH(bool, opens);
    Station station;
    HttpSettings s;
    s.allowOrigins = {QStringLiteral("https://erp.example.com")};
    QVERIFY(station.start(s));
    WsClient ws(origin);
    QCOMPARE(ws.open(station.wsUrl()), opens);
    if (opens) {
        ws.send(R"({"type":"subscribe"})");
        QVERIFY(!ws.waitFor("reading").isEmpty());
    } else {
        // The refusal comes at the handshake: no client is counted, not even for a moment that a
        // later close would have to undo.
        QCOMPARE(station.web->clientCount(), 0);
        QCOMPARE(station.takeLines().filter(QStringLiteral("http: refused")).size(), 1);
    }
    // Bad messages are answered, not fatal.
    if (opens) {
        // The error is an answer on an open connection: the next message goes over the same
        // socket.
        ws.send("{not json");
        QCOMPARE(ws.waitFor("error").value("error")["code"].toString(), "bad-message");
        // A message past 64 KiB ends the client, and only it.
        ws.send(QByteArray(70 * 1024, ' '));
        QVERIFY(QTest::qWaitFor(
            [&] { return ws.socket().state() == QAbstractSocket::UnconnectedState; }, 5000));
        QCOMPARE(ws.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    }
}

// Every refusing row breaks one rule and keeps the others, so the reason can come from that rule
// alone. The row without a token, for example, does name TLS files.
void TestWebApi::startRules_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("tokenMode"); // none, private, shared, empty
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("reason"); // empty: starts

    QTest::newRow("loopback needs neither") << "127.0.0.1"
                                            << "none" << false << QString();
    QTest::newRow("beyond loopback without a token refuses to start")
        << "0.0.0.0"
        << "none" << true << "needs a token file";
    QTest::newRow("beyond loopback without TLS refuses to start")
        << "0.0.0.0"
        << "private" << false << "needs TLS";
    QTest::newRow("a token file others may read refuses to start")
        << "127.0.0.1"
        << "shared" << false << "may be read or changed by others";
    QTest::newRow("an empty token file refuses to start") << "127.0.0.1"
                                                          << "empty" << false << "is empty";
}

void TestWebApi::startRules()
{
    QFETCH(QString, address);
    QFETCH(QString, tokenMode);
    QFETCH(bool, tls);
    QFETCH(QString, reason);
    Station station;
    HttpSettings s;
    s.address = QHostAddress(address);
    if (tokenMode != u"none") {
        // The `empty` file holds a lone newline: it has a byte in it, but no token once the line
        // end is taken off.
        s.tokenFile = writeFile(station.dir() + "/token", tokenMode == u"empty" ? "\n" : "s3cret\n",
                                tokenMode == u"shared" ? OwnerOnly | QFile::ReadOther : OwnerOnly);
    }
    if (tls) {
        // Never read: the rules refuse before.
        s.certificateFile = station.dir() + "/cert.pem";
        s.keyFile = station.dir() + "/key.pem";
    }
    QString why;
    const bool started = station.start(s, &why);
    QCOMPARE(started, reason.isEmpty());
    // For the row that starts, `reason` is empty, and every string contains the empty string, so
    // this check passes there without a special case.
    QVERIFY2(why.contains(reason), qPrintable(why));
}

void TestWebApi::token()
{
    Station station;
    HttpSettings s;
    // The file ends in a newline and the requests below send the token without it, so the server
    // has to strip the line end before comparing.
    s.tokenFile = writeFile(station.dir() + "/token", "s3cret-token\n", OwnerOnly);
    QVERIFY(station.start(s));
    Http http;
    const QUrl url = station.url("/api/v1/scales/scale1");
    QCOMPARE(http.get(url).status, 401);
    QCOMPARE(http.get(url, {{"Authorization", "Bearer wrong"}}).status, 401);
    // One character short of the real token: a comparison that stops at the shorter length would
    // accept it. The next line sends the right token under the wrong scheme, which must fail as
    // well.
    QCOMPARE(http.get(url, {{"Authorization", "Bearer s3cret-toke"}}).status, 401);
    QCOMPARE(http.get(url, {{"Authorization", "Basic s3cret-token"}}).status, 401);
    QCOMPARE(http.get(url, {{"Authorization", "Bearer s3cret-token"}}).status, 200);
    // The page itself holds nothing secret and asks for the token.
    QCOMPARE(http.get(station.url("/")).status, 200);
    // Looks for the shared beginning of the tokens, so the log may show neither the real one nor
    // the near miss sent above.
    for (const QString &line : station.lines())
        QVERIFY2(!line.contains("s3cret"), qPrintable(line));

    // A WebSocket client sends the token first, as a page must.
    WsClient ws;
    QVERIFY(ws.open(station.wsUrl()));
    ws.send(R"({"type":"subscribe"})");
    // Asking before authenticating gives an error but keeps the connection open, as the token is
    // then sent over the same socket. `hello` follows the accepted token here, whereas readings(),
    // without a token file, gets it right after connecting.
    QCOMPARE(ws.waitFor("error").value("error")["code"].toString(), "token-required");
    ws.send(R"({"type":"auth","token":"s3cret-token"})");
    QVERIFY(!ws.waitFor("hello").isEmpty());
    ws.send(R"({"type":"subscribe"})");
    QVERIFY(!ws.waitFor("reading").isEmpty());

    WsClient wrong;
    QVERIFY(wrong.open(station.wsUrl()));
    // A wrong token, unlike a missing one, ends the connection, with close code 1008.
    wrong.send(R"({"type":"auth","token":"nope"})");
    QVERIFY(QTest::qWaitFor(
        [&] { return wrong.socket().state() == QAbstractSocket::UnconnectedState; }, 5000));
    QCOMPARE(wrong.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
}

void TestWebApi::tls()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed: no throw-away certificate for the TLS rows");
    Station station;
    const QString cert = station.dir() + "/cert.pem";
    const QString key = station.dir() + "/key.pem";
    QProcess p;
    // `-nodes` leaves the key unencrypted, which the server insists on, as the last check of this
    // test shows. The address is given as a subject alternative name because the client compares
    // the certificate with the host it connects to.
    p.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                      "-out", cert});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);

    HttpSettings s;
    // Listening on all IPv4 addresses calls for both a token and TLS, so this start also shows
    // that the two together satisfy the rules tested in startRules().
    s.address = QHostAddress(QHostAddress::AnyIPv4);
    s.tokenFile = writeFile(station.dir() + "/token", "tls-token", OwnerOnly);
    s.certificateFile = cert;
    s.keyFile = key;
    QVERIFY(station.start(s));

    Http http;
    http.sslConfig = QSslConfiguration::defaultConfiguration();
    // The certificate is self-signed, so it has to be its own authority; without this the
    // handshake would fail before any request was sent.
    http.sslConfig.setCaCertificates(QSslCertificate::fromPath(cert));
    const Reply ok = http.get(station.url("/api/v1/scales/scale1", true),
                              {{"Authorization", "Bearer tls-token"}});
    QCOMPARE(ok.status, 200);
    QCOMPARE(ok.json.value("scale").toString(), "scale1");
    QCOMPARE(http.get(station.url("/api/v1/scales/scale1", true)).status, 401);
    // Plain HTTP to the TLS port gets nothing.
    Http plain;
    // Status 0 stands for no HTTP answer at all, as opposed to an error status that a server would
    // send.
    QCOMPARE(plain.get(station.url("/api/v1/scales/scale1")).status, 0);

    // A key that is not one refuses to start, with the reason.
    Station broken;
    // The certificate is still the good one from the first station, so the key is the only thing
    // wrong. New files go into the second station's own directory.
    s.keyFile = writeFile(broken.dir() + "/key.pem", "not a key", OwnerOnly);
    s.tokenFile = writeFile(broken.dir() + "/token", "tls-token", OwnerOnly);
    QString why;
    QVERIFY(!broken.start(s, &why));
    QVERIFY2(why.contains("no unencrypted PEM private key"), qPrintable(why));
}

void TestWebApi::misbehavingClients()
{
    Station station;
    web::ConnectionGuard::Limits limits;
    // Shortens the time for a whole request to 800 ms, so that the slow client below is cut off
    // well within the five seconds allowed.
    limits.requestMs = 800;
    QVERIFY(station.start(HttpSettings{}, nullptr, limits));
    Http http;
    // A fresh request from a well-behaved client, made during or after each kind of misbehaviour,
    // must still get 200.
    auto stillServes = [&] { return http.get(station.url("/api/v1/scales/scale1")).status == 200; };

    // Headers that trickle in are cut off.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, station.web->port());
    QVERIFY(slow.waitForConnected(3000));
    slow.write("GET /api/v1/scales HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: ");
    QVERIFY(stillServes());
    // Each poll adds one byte to a header line that never ends. The connection is thus never
    // quiet, and a limit on idle time alone would not close it: the time of the request as a whole
    // has to count.
    QVERIFY(QTest::qWaitFor(
        [&] {
            slow.write("a");
            return slow.state() == QAbstractSocket::UnconnectedState;
        },
        5000));

    // A body of 10 MB is not taken.
    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, station.web->port());
    QVERIFY(big.waitForConnected(3000));
    big.write("POST /api/v1/scales/scale1/command HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Content-Type: application/json\r\nContent-Length: 10485760\r\n\r\n");
    const QByteArray chunk(64 * 1024, 'x');
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Keeps about 1 MiB queued, refilled in 64 KiB chunks, instead of all 10 MB at once.
            // The client is thus still sending when the server cuts it off.
            if (big.bytesToWrite() < 1 << 20)
                big.write(chunk);
            return big.state() == QAbstractSocket::UnconnectedState;
        },
        10000));
    QVERIFY(stillServes());

    // Bytes that are no HTTP.
    {
        QTcpSocket bad;
        bad.connectToHost(QHostAddress::LocalHost, station.web->port());
        QVERIFY(bad.waitForConnected(3000));
        // The first bytes include zeros, at which a plain string literal would end, hence fromHex.
        // The blank line at the end makes sure that the server is not merely waiting for more
        // headers.
        bad.write(QByteArray::fromHex("160301020001000001fc0303") + "garbage\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { return bad.state() == QAbstractSocket::UnconnectedState; },
                                5000));
        QVERIFY(stillServes());
    }

    // A WebSocket client that goes in the middle of the stream.
    {
        auto *ws = new WsClient;
        QVERIFY(ws->open(station.wsUrl()));
        ws->send(R"({"type":"subscribe"})");
        QVERIFY(!ws->waitFor("reading").isEmpty());
        // abort() drops the connection without a closing handshake, so the server has to find out
        // from the socket that the client is gone.
        ws->socket().abort();
        delete ws;
    }
    QVERIFY(QTest::qWaitFor([&] { return station.web->clientCount() == 0; }, 5000));
    QVERIFY(stillServes());
}

// Each row is a complete request with one thing wrong, put together from the same correct parts,
// so the 400 can be traced to that one thing.
void TestWebApi::malformedUpgrades_data()
{
    QTest::addColumn<QByteArray>("request");
    const QByteArray start = "GET /api/v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const QByteArray upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    const QByteArray key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const QByteArray version = "Sec-WebSocket-Version: 13\r\n";
    QTest::newRow("without its key") << start + upgrade + version + "\r\n";
    QTest::newRow("with a key that is not 16 bytes")
        << start + upgrade + "Sec-WebSocket-Key: eA==\r\n" + version + "\r\n";
    QTest::newRow("of another version")
        << start + upgrade + key + "Sec-WebSocket-Version: 99\r\n\r\n";
    QTest::newRow("without Connection: Upgrade")
        << start + "Upgrade: websocket\r\n" + key + version + "\r\n";
    // The body and its length are correct, so the method is the only fault and the server is not
    // left waiting for data.
    QTest::newRow("as a POST") << "POST /api/v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade +
                                      key + version + "Content-Length: 2\r\n\r\n{}";
}

void TestWebApi::malformedUpgrades()
{
    // Refused in words, as any bad request: no socket is opened, none is
    // left hanging, and the connection is not taken out of the limits.
    QFETCH(QByteArray, request);
    Station station;
    web::ConnectionGuard::Limits limits;
    // Shortens the idle limit to a second, so that the close checked at the end comes within its
    // five seconds.
    limits.idleMs = 1000;
    QVERIFY(station.start(HttpSettings{}, nullptr, limits));
    QTcpSocket bad;
    bad.connectToHost(QHostAddress::LocalHost, station.web->port());
    QVERIFY(bad.waitForConnected(3000));
    bad.write(request);
    QByteArray answer;
    // The reply may arrive in pieces, so they are collected. A closing brace ends the wait as well
    // as a disconnect, because the connection may stay open after the 400 until the idle limit.
    QVERIFY(QTest::qWaitFor(
        [&] {
            answer += bad.readAll();
            return answer.contains("}") || bad.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    QVERIFY2(answer.startsWith("HTTP/1.1 400 "), answer.constData());
    QVERIFY2(answer.contains(R"({"error":{"code":"bad-request","text":)"), answer.constData());
    QCOMPARE(station.web->clientCount(), 0);
    // The idle connection is closed as any other.
    QVERIFY(
        QTest::qWaitFor([&] { return bad.state() == QAbstractSocket::UnconnectedState; }, 5000));
}

void TestWebApi::clientsThatAskButNeverRead_data()
{
    QTest::addColumn<bool>("webSocket");
    QTest::newRow("HTTP requests in a row, no answer read") << false;
    QTest::newRow("WebSocket subscriptions, no message read") << true;
}

void TestWebApi::clientsThatAskButNeverRead()
{
    // Every request is small and every answer is due; but a client that
    // never reads would have the server keep all of them, without end.
    QFETCH(bool, webSocket);
    Station station;
    QVERIFY(station.start(HttpSettings{}));
    DeafClient deaf(station.web->port());
    QVERIFY(deaf.connected());
    QByteArray message;
    std::function<bool()> on;
    if (webSocket) {
        deaf.upgrade();
        // The frames may follow only once the server has switched to WebSocket. The client does
        // not read the handshake answer, so the server's own count is what tells.
        QVERIFY(QTest::qWaitFor([&] { return station.web->clientCount() == 1; }, 5000));
        message = DeafClient::frame(R"({"type":"subscribe","scales":["scale1"]})");
        on = [&] { return station.web->clientCount() == 1; };
    } else {
        message = "GET /api/v1/scales/scale1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Plain HTTP requests are not in clientCount(), so there is nothing to ask the server; the
        // socket leaving the connected state is the only sign of a drop.
        on = [] { return true; };
    }
    // Some 40 MB of answers, far beyond what the kernel buffers hold.
    QVERIFY(deaf.writeUntilDropped(message, 100000, on));
    Http http;
    QCOMPARE(http.get(station.url("/api/v1/scales/scale1")).status, 200);
}

void TestWebApi::manyClientsAndRequests()
{
    Station station({QStringLiteral("scale1"), QStringLiteral("scale2")});
    QVERIFY(station.start(HttpSettings{}));
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        QVERIFY(clients.back()->open(station.wsUrl()));
        clients.back()->send(R"({"type":"subscribe","scales":["scale1"]})");
    }
    QCOMPARE(station.web->clientCount(), 100);
    // 50 requests a second for two seconds, while all of them stream.
    Http http;
    int ok = 0;
    for (int i = 0; i < 100; ++i) {
        // Alternates between the list and the second scale, the one nobody has subscribed to. Each
        // 200 adds one to the count, so a single failure among the hundred shows below.
        ok +=
            http.get(station.url(i % 2 ? "/api/v1/scales/scale2" : "/api/v1/scales")).status == 200;
        QTest::qWait(20);
    }
    QCOMPARE(ok, 100);
    QVERIFY(station.scale().control("weight 4.25"));
    for (auto &c : clients) {
        // Earlier readings are passed over until the new weight appears, and every client has to
        // see it. 4.25 is exact in binary, so comparing with == is sound.
        QVERIFY(!c->waitFor("reading", [](const QJsonObject &m) {
                      return m.value("weight").toDouble() == 4.25;
                  }).isEmpty());
    }
    // The other scale kept its pace meanwhile, and nothing waits.
    QVERIFY(http.get(station.url("/api/v1/scales/scale2")).json.value("ageMs").toDouble() < 2000);
    QCOMPARE(station.web->waitingCount(), 0);
    // Destroying the clients closes their connections, and the server must then forget all 100 of
    // them, just as it does a single one that leaves.
    clients.clear();
    QVERIFY(QTest::qWaitFor([&] { return station.web->clientCount() == 0; }, 5000));
}

QTEST_MAIN(TestWebApi)
#include "tst_webapi.moc"
