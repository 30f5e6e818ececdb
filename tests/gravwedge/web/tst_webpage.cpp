// The station page in a real browser: Debian's chromium, headless, driven
// over WebDriver's JSON by chromedriver, against a station of simulated
// scales. Skipped, saying why, where the browser cannot start.
#include "WebTestSupport.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <unistd.h>

using namespace webtest;

namespace {

// The W3C WebDriver standard's fixed key for an element reference: the answer to /element is an
// object that holds the element's id under this key, and element() reads it from there.
const QString ElementKey = QStringLiteral("element-6066-11e4-a52e-4f735466cecf");

// One browser session over chromedriver.
class Browser
{
public:
    // Deletes the session first, while chromedriver can still answer, so that chromium is closed,
    // and only then kills the driver. Where start() gave up early, the session is empty or the
    // process is not running, and that step is skipped. The wait for the driver's end comes before
    // m_profile removes the browser's folder.
    ~Browser()
    {
        if (!m_session.isEmpty())
            call("DELETE", QString());
        if (m_driver.state() != QProcess::NotRunning) {
            m_driver.kill();
            m_driver.waitForFinished(5000);
        }
    }

    // Empty on success, else why the browser could not start.
    QString start(int width, int height)
    {
        const QString driver = QStandardPaths::findExecutable(QStringLiteral("chromedriver"));
        // Also passed to chromedriver as "binary" below, so that it launches this chromium and
        // does not look for a browser itself.
        QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (driver.isEmpty() || chromium.isEmpty())
            return QStringLiteral("chromium or chromedriver is not installed");
        // Port 0 lets the system choose a free port. The probe has to be closed again before
        // chromedriver can listen on that number.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return QStringLiteral("no free port for chromedriver");
        m_port = probe.serverPort();
        probe.close();
        // The driver's complaints appear among the test's own output; its ordinary output is
        // dropped.
        m_driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_driver.setStandardOutputFile(QProcess::nullDevice());
        m_driver.start(driver, {QStringLiteral("--port=%1").arg(m_port)});
        if (!m_driver.waitForStarted(10000))
            return QStringLiteral("chromedriver did not start: ") + m_driver.errorString();
        // A started process does not listen yet. Until it does, the request fails, raw() returns
        // an empty object, and "ready" reads as false, so the poll goes on.
        if (!QTest::qWaitFor(
                [&] {
                    return raw("GET", QStringLiteral("/status"), {})
                        .value("value")["ready"]
                        .toBool();
                },
                15000))
            return QStringLiteral("chromedriver did not become ready");
        // The temporary profile keeps settings, cache and storage of earlier runs or of the user's
        // own browser out of the test.
        QJsonArray args{"--headless",
                        "--disable-gpu",
                        "--disable-quic",
                        "--no-first-run",
                        "--disable-background-networking",
                        "--disable-component-update",
                        "--disable-sync",
                        "--user-data-dir=" + m_profile.path(),
                        QStringLiteral("--window-size=%1,%2").arg(width).arg(height)};
        if (::geteuid() == 0)
            args.append("--no-sandbox"); // chromium's sandbox refuses to run as root
        const QJsonObject caps{
            {"capabilities",
             QJsonObject{{"alwaysMatch",
                          QJsonObject{{"browserName", "chrome"},
                                      {"goog:chromeOptions",
                                       QJsonObject{{"binary", chromium}, {"args", args}}}}}}}};
        // Creating the session launches chromium, hence 60 s instead of raw()'s usual 20 s. A
        // failed launch answers with no sessionId but with a message, which becomes the reason for
        // the skip.
        const QJsonObject answer = raw("POST", QStringLiteral("/session"), caps, 60000);
        m_session = answer.value("value")["sessionId"].toString();
        if (m_session.isEmpty())
            return QStringLiteral("chromium did not start: ") +
                   answer.value("value")["message"].toString().left(300);
        return {};
    }

    // Runs one command within the session and unwraps WebDriver's "value". Nothing is reported on
    // failure: an error answer carries an error object there and a timeout leaves it undefined, so
    // the toString() or toBool() of the callers gives an empty string or false.
    QJsonValue call(const QByteArray &verb, const QString &path, const QJsonObject &body = {})
    {
        return raw(verb, QStringLiteral("/session/") + m_session + path, body).value("value");
    }
    void open(const QUrl &url) { call("POST", "/url", {{"url", url.toString()}}); }
    // The id of the first element matching `css`, empty if there is none. It is looked up anew for
    // each use, as an id goes stale once the page replaces that element.
    QString element(const QString &css)
    {
        return call("POST", "/element", {{"using", "css selector"}, {"value", css}})
            .toObject()
            .value(ElementKey)
            .toString();
    }
    // The text as rendered, so hidden content does not count; empty also when no element matches.
    QString text(const QString &css)
    {
        const QString e = element(css);
        return e.isEmpty() ? QString() : call("GET", "/element/" + e + "/text").toString();
    }
    // The live DOM property, such as what a script has put into an input's "value"; the markup's
    // attribute would not show that. Values that are not strings come back empty.
    QString property(const QString &css, const QString &name)
    {
        const QString e = element(css);
        return e.isEmpty() ? QString()
                           : call("GET", "/element/" + e + "/property/" + name).toString();
    }
    QString attribute(const QString &css, const QString &name)
    {
        const QString e = element(css);
        return e.isEmpty() ? QString()
                           : call("GET", "/element/" + e + "/attribute/" + name).toString();
    }
    void click(const QString &css) { call("POST", "/element/" + element(css) + "/click"); }
    // Types into the element, which gets the focus. WebDriver gives the keys without a character
    // code points from U+E000 on, so a QChar such as 0xE007 in the text presses a key.
    void keys(const QString &css, const QString &text)
    {
        call("POST", "/element/" + element(css) + "/value", {{"text", text}});
    }
    // `js` is the body of a function: without a "return" in it the result is null.
    QJsonValue script(const QString &js)
    {
        return call("POST", "/execute/sync", {{"script", js}, {"args", QJsonArray()}});
    }
    void resize(int width, int height)
    {
        call("POST", "/window/rect", {{"width", width}, {"height", height}});
    }
    QByteArray screenshot()
    {
        return QByteArray::fromBase64(call("GET", "/screenshot").toString().toLatin1());
    }
    // Waits until the text of `css` satisfies `pred`; the last text seen.
    template <typename Pred> QString waitText(const QString &css, Pred pred, int ms = 10000)
    {
        QString seen;
        // The outcome of the wait is dropped on purpose: after a timeout the caller compares the
        // returned text, and the failure then shows what the page really said.
        [[maybe_unused]] const bool ok = QTest::qWaitFor(
            [&] {
                seen = text(css);
                return pred(seen);
            },
            ms);
        return seen;
    }

private:
    // Sends one request to chromedriver and returns the JSON object it answers, or an empty object
    // after `ms` or for anything that is not JSON. HTTP error codes are not looked at, as
    // WebDriver explains its errors in the body.
    QJsonObject raw(const QByteArray &verb, const QString &path, const QJsonObject &body,
                    int ms = 20000)
    {
        QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // A POST without arguments still sends an empty JSON object, which WebDriver demands;
        // click() relies on it.
        QNetworkReply *reply = m_nam.sendCustomRequest(
            r, verb,
            verb == "GET" || verb == "DELETE" ? QByteArray() : QJsonDocument(body).toJson());
        // Waits with the event loop running. PageServer answers on this same thread, so a blocking
        // wait for /url would keep the page it waits for from being served.
        const bool done = QTest::qWaitFor([&] { return reply->isFinished(); }, ms);
        const QJsonObject out =
            done ? QJsonDocument::fromJson(reply->readAll()).object() : QJsonObject();
        if (!done)
            reply->abort();
        reply->deleteLater();
        return out;
    }

    QProcess m_driver;
    QTemporaryDir m_profile;
    QNetworkAccessManager m_nam;
    quint16 m_port = 0;
    // Empty until start() has succeeded; the destructor and each call() path depend on it.
    QString m_session;
};

// A business system's web server: serves one page, as it stands.
class PageServer : public QAbstractHttpServer
{
public:
    // Read anew at each request, so a test may replace it between two open() calls.
    QByteArray page;

protected:
    // The path is ignored: whatever the browser asks for gets the same page. Returning true marks
    // the request as handled.
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        makeResponder(request, socket).write(page, "text/html; charset=utf-8");
        return true;
    }
    // Pure virtual in the base class, so it needs a body, though handleRequest() declines nothing.
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}
};

} // namespace

// Each test builds its own station and browser, so no tare, token or tab selection carries over to
// another test or data row.
class TestWebPage : public QObject
{
    Q_OBJECT

private slots:
    void pageFollowsTheScale();
    void examplePageFillsTheNextSettledWeight();
    void readableAtEachWidth_data();
    void readableAtEachWidth();
    void whatTheStationDoesNotOfferIsNotShown_data();
    void whatTheStationDoesNotOfferIsNotShown();
};

// Walks one station through a scale's states in sequence; each step starts from what the one
// before left, the tare above all, so the order matters.
void TestWebPage::pageFollowsTheScale()
{
    Station station({QStringLiteral("scale1"), QStringLiteral("dock")});
    QVERIFY(station.start(HttpSettings{}));
    Browser browser;
    const QString why = browser.start(1024, 768);
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the browser cannot start: ") + why));
    browser.open(station.url("/"));

    // serialsim's weight, stable.
    QCOMPARE(browser.waitText("#weight", [](const QString &t) { return t == u"1.250 kg"; }),
             "1.250 kg");
    QCOMPARE(browser.waitText("#state", [](const QString &t) { return t == u"stable"; }), "stable");
    QVERIFY(browser.text("#way").contains(station.dir()));
    QVERIFY(browser.waitText("#link", [](const QString &t) { return t == u"live"; }) == u"live");

    QVERIFY(station.scale().control("motion"));
    QCOMPARE(browser.waitText("#state", [](const QString &t) { return t == u"moving"; }), "moving");
    QVERIFY(station.scale().control("silent"));
    QCOMPARE(browser.waitText("#state", [](const QString &t) { return t == u"no weight"; }),
             "no weight");
    // A silent scale must not leave its last weight standing: the number gives way to a dash, and
    // the reason is named.
    QCOMPARE(browser.text("#weight"), "–");
    QVERIFY2(browser.text("#reason").contains("no answer"), qPrintable(browser.text("#reason")));

    // The tare button sends the command: the scale shows zero.
    QVERIFY(station.scale().control("talk"));
    // The scale was set in motion before it was silenced, so it has to settle as well as talk
    // before "stable" can be awaited.
    QVERIFY(station.scale().control("settle"));
    QCOMPARE(browser.waitText("#state", [](const QString &t) { return t == u"stable"; }), "stable");
    // Taken with 1.250 kg on the scale, so from here on the page shows the load less 1.250 kg.
    browser.click("#tare");
    QCOMPARE(browser.waitText("#answer", [](const QString &t) { return t == u"tare: done"; }),
             "tare: done");
    QCOMPARE(browser.waitText("#weight", [](const QString &t) { return t == u"0.000 kg"; }),
             "0.000 kg");

    // A weighing shows with its record number (2.5 kg less the tare).
    QVERIFY(station.scale().control("weight 2.5"));
    // Looks for the weight within the text, because the table body's text runs all its cells
    // together.
    QVERIFY(
        browser
            .waitText("#weighings tbody", [](const QString &t) { return t.contains("1.250 kg"); })
            .contains("1.250 kg"));

    // One tab per scale, reached with the keyboard.
    QCOMPARE(browser.attribute("#tabs button:nth-child(2)", "aria-selected"), "false");
    browser.keys("#tabs button:nth-child(1)", QString(QChar(0xE014))); // arrow right
    // The key press returns before the page need have changed, so the selection is polled.
    QVERIFY(QTest::qWaitFor(
        [&] { return browser.attribute("#tabs button:nth-child(2)", "aria-selected") == u"true"; },
        5000));
    QVERIFY(browser.text("#way").contains("dock"));

    // Only with this variable set, to the path of the picture, does the test go on to take a
    // screenshot.
    const QByteArray shot = qgetenv("GRAVWEDGE_PAGE_SCREENSHOT");
    if (!shot.isEmpty()) {
        browser.keys("#tabs button:nth-child(2)", QString(QChar(0xE012))); // arrow left
        QVERIFY(station.scale().control("weight 1.842"));
        // 1.842 kg less the tare of 1.250 kg. The result is not checked; the wait only times the
        // picture.
        browser.waitText("#weight", [](const QString &t) { return t == u"0.592 kg"; });
        QTest::qWait(3000); // a few seconds of plot
        QFile f(QString::fromLocal8Bit(shot));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(browser.screenshot());
    }
}

void TestWebPage::examplePageFillsTheNextSettledWeight()
{
    // docs/web-api.md's example, served by another origin, pointed at this
    // station's port.
    QFile example(QStringLiteral(EXAMPLE_PAGE));
    QVERIFY(example.open(QIODevice::ReadOnly));
    PageServer erp;
    // The order is forced by the ports: the page's server listens first, as the station must be
    // started with that origin in its list, and only the started station has the port to write
    // into the page.
    const quint16 erpPort = erp.listen(QHostAddress::LocalHost, 0);
    QVERIFY(erpPort != 0);
    Station station;
    HttpSettings s;
    s.allowOrigins = {QStringLiteral("http://127.0.0.1:%1").arg(erpPort)};
    QVERIFY(station.start(s));
    erp.page = example.readAll().replace("127.0.0.1:47310",
                                         "127.0.0.1:" + QByteArray::number(station.web->port()));
    // Fails if the example no longer holds the address replaced above, which would leave the page
    // pointing elsewhere.
    QVERIFY(erp.page.contains(QByteArray::number(station.web->port())));

    Browser browser;
    const QString why = browser.start(1024, 768);
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the browser cannot start: ") + why));
    browser.open(QUrl(QStringLiteral("http://127.0.0.1:%1/next-weight.html").arg(erpPort)));
    QVERIFY(QTest::qWaitFor([&] { return station.web->clientCount() == 1; }, 10000));
    QTest::qWait(500); // its subscription
    // The weight already lying on the scale must not fill the field; only the one that settles
    // after the page has connected may.
    QCOMPARE(browser.property("#weight", "value"), QString());
    QVERIFY(station.scale().control("weight 3.5"));
    QVERIFY(QTest::qWaitFor([&] { return browser.property("#weight", "value") == u"3.500 kg"; },
                            10000));

    // The same page from an origin the station does not list is told so.
    Station other;
    QVERIFY(other.start(HttpSettings{}));
    // The first readAll() left the file at its end, so it is rewound before the example is read
    // again with the other station's port.
    erp.page = example.seek(0)
                   ? example.readAll().replace("127.0.0.1:47310",
                                               "127.0.0.1:" + QByteArray::number(other.web->port()))
                   : QByteArray();
    browser.open(QUrl(QStringLiteral("http://127.0.0.1:%1/next-weight.html").arg(erpPort)));
    // The refusal shows as the input's placeholder, so its value stays free of anything that could
    // pass for a weight.
    QVERIFY(QTest::qWaitFor(
        [&] { return browser.property("#weight", "placeholder").contains("refused"); }, 10000));
    QCOMPARE(other.web->clientCount(), 0);
}

void TestWebPage::readableAtEachWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("a station's 1024x768 screen") << 1024 << 768;
    QTest::newRow("a phone's width") << 390 << 844;
}

// Runs once per row above, with a window of that size from the browser's start.
void TestWebPage::readableAtEachWidth()
{
    QFETCH(int, width);
    QFETCH(int, height);
    Station station;
    QVERIFY(station.start(HttpSettings{}));
    Browser browser;
    const QString why = browser.start(width, height);
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the browser cannot start: ") + why));
    browser.open(station.url("/"));
    QCOMPARE(browser.waitText("#weight", [](const QString &t) { return t == u"1.250 kg"; }),
             "1.250 kg");
    // Nothing wider than the window, and the weight and the buttons in view
    // without scrolling.
    QCOMPARE(browser.script("return document.documentElement.scrollWidth <= window.innerWidth;")
                 .toBool(),
             true);
    QCOMPARE(browser
                 .script("const r = document.getElementById('tare').getBoundingClientRect();"
                         "return r.bottom <= window.innerHeight && r.right <= window.innerWidth;")
                 .toBool(),
             true);
    // The computed size reads like "40px"; parseFloat drops the unit, and the weight must have at
    // least 40 CSS pixels.
    QVERIFY(browser
                .script("return parseFloat(getComputedStyle(document.getElementById('weight'))"
                        ".fontSize);")
                .toDouble() >= 40);
}

void TestWebPage::whatTheStationDoesNotOfferIsNotShown_data()
{
    QTest::addColumn<bool>("commands");
    QTest::addColumn<bool>("token");
    // With commands allowed and no token the page opens straight on the scale; the other rows
    // change one setting each.
    QTest::newRow("no token asked for where none is needed") << true << false;
    QTest::newRow("no buttons where commands are not allowed") << false << false;
    QTest::newRow("the token asked for first, then the scale") << true << true;
}

void TestWebPage::whatTheStationDoesNotOfferIsNotShown()
{
    QFETCH(bool, commands);
    QFETCH(bool, token);
    Station station;
    HttpSettings s;
    s.allowCommands = commands;
    if (token) {
        s.tokenFile = station.dir() + QStringLiteral("/token");
        QFile f(s.tokenFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file ends in a newline, while the token typed into the page below has none. Closing
        // it writes the buffered text out before the station starts.
        f.write("page-token\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    QVERIFY(station.start(s));
    Browser browser;
    const QString why = browser.start(1024, 768);
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("the browser cannot start: ") + why));
    browser.open(station.url("/"));
    // What the operator sees and what Tab reaches: no part marked hidden.
    auto shown = [&](const QString &id) {
        // Asks for the computed display, not the hidden attribute, since a style sheet's own
        // display rule can override that attribute.
        return browser
            .script(QStringLiteral("return getComputedStyle(document.getElementById('%1'))"
                                   ".display !== 'none';")
                        .arg(id))
            .toBool();
    };
    if (token) {
        // The page decides after loading whether to ask, so the form is awaited; until the token
        // is entered the scale stays out of sight.
        QVERIFY(QTest::qWaitFor([&] { return shown("tokenForm"); }, 10000));
        QVERIFY(!shown("scale"));
        browser.keys("#token", QStringLiteral("page-token") + QChar(0xE007)); // enter
    }
    // Waiting for a live weight first means the checks below see the page in its final state, not
    // while it is still loading.
    QCOMPARE(browser.waitText("#weight", [](const QString &t) { return t == u"1.250 kg"; }),
             "1.250 kg");
    QVERIFY(browser.waitText("#link", [](const QString &t) { return t == u"live"; }) == u"live");
    QVERIFY(shown("scale"));
    QVERIFY(!shown("tokenForm"));
    QCOMPARE(shown("commands"), commands);
}

// Supplies main() with an application object and its event loop. The moc file is included after it
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestWebPage)
#include "tst_webpage.moc"
