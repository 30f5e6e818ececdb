/*
 * Runs a whole weighing station inside one test process, so that the web server can be driven by
 * real requests. Station starts a simulator and a channel for each name in its constructor, and
 * its start() then puts the web server over those channels. That call must succeed before url() or
 * wsUrl() is used, as both ask the server for its port. Http and WsClient wait by running the
 * event loop, which lets simulators, channels and server work in the same thread meanwhile. What
 * the channels and the server report gathers in one list of lines.
 */
#pragma once

// Fixtures of the web face's tests: a station of simulated serial scales
// (serialsim's simulator on real pseudo-terminals, read by gravwedge's own
// channels) with the web face in front, and HTTP and WebSocket clients, all
// on the test's event loop.

#include "ScaleChannel.h"
#include "ScalePlayer.h"
#include "SerialSimulator.h"
#include "WebServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace webtest {

using namespace gravlink;
using namespace gravlink::gravwedge;

// The channel is declared after the simulator and so is destroyed before it, which means the
// reader goes away before the device it reads.
struct SimScale
{
    std::unique_ptr<serialsim::SerialSimulator> sim;
    std::unique_ptr<ScaleChannel> channel;

    // Hands a command to the simulator. A refused one is logged with its reason and gives false,
    // so a test can simply verify the result.
    bool control(const QString &line)
    {
        QString why;
        const bool ok = sim->control(line, &why);
        if (!ok)
            qWarning("serialsim: %s", qPrintable(why));
        return ok;
    }
};

class Station
{
public:
    // Scales named `names`, MT-SICS, polled; not started yet.
    explicit Station(const QStringList &names = {QStringLiteral("scale1")})
    {
        for (const QString &name : names) {
            SimScale s;
            serialsim::SerialSimOptions o;
            o.protocol = ProtocolId::MtSics;
            // Link names live in this station's own temporary folder, so tests running side by
            // side don't collide. The channel below opens the same path as its device.
            o.linkPath = m_dir.filePath(name);
            s.sim = std::make_unique<serialsim::SerialSimulator>(
                o, serialsim::ScalePlayer::make(ProtocolId::MtSics));
            QString why;
            // The simulator must be running before the channel starts, because it provides the
            // device the channel opens.
            if (!s.sim->start(&why))
                qFatal("serialsim: %s", qPrintable(why));
            ScaleConfig c = presetConfig(ProtocolId::MtSics);
            c.name = name;
            c.device = o.linkPath;
            c.topic = name;
            // Short limits let a test see a weight expire, or a command time out, in under a
            // second.
            c.maxAgeMs = 700;
            c.commandTimeoutMs = 700;
            c.registerDelayMs = 0;
            ChannelEnvironment env;
            env.message = [this](const QString &line) { m_lines << line; };
            s.channel = std::make_unique<ScaleChannel>(c, nullptr, env);
            s.channel->start();
            // Growing the vector moves only the owning pointers. The channels stay where they are,
            // so the raw pointers handed to the web server remain valid.
            m_scales.push_back(std::move(s));
        }
    }
    // The server holds raw channel pointers, so it goes first. Left to the order of members, `web`
    // would be destroyed last and `m_lines` first, while channels and server could still report
    // into it.
    ~Station()
    {
        web.reset();
        m_scales.clear();
    }

    bool start(HttpSettings settings, QString *error = nullptr,
               web::ConnectionGuard::Limits limits = {})
    {
        QList<ScaleChannel *> channels;
        for (const SimScale &s : m_scales)
            channels << s.channel.get();
        // A test that leaves the default port gets 0, which lets the system choose a free one. Any
        // other port is used as given.
        if (settings.port == DefaultHttpPort)
            settings.port = 0;
        web = std::make_unique<web::WebServer>(
            settings, channels, [this](const QString &line) { m_lines << line; }, limits);
        QString why;
        const bool ok = web->start(&why) == web::WebServer::Start::Listening;
        // A caller that passes `error` gets the reason and no warning is printed, which suits
        // tests that expect the start to fail.
        if (error)
            *error = why;
        else if (!ok)
            qWarning("web face: %s", qPrintable(why));
        return ok;
    }
    SimScale &scale(int i = 0) { return m_scales[size_t(i)]; }
    QString dir() const { return m_dir.path(); }
    QUrl url(const QString &pathAndQuery, bool tls = false) const
    {
        // The path is filled in last, so percent escapes in it, such as %20, are not taken for
        // place markers by a later arg().
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                        .arg(web->port())
                        .arg(pathAndQuery));
    }
    QUrl wsUrl() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/ws").arg(web->port()));
    }
    // The lines the face and the channels said, taken.
    QStringList takeLines() { return std::exchange(m_lines, {}); }
    // Looks at the lines without taking them, so a later takeLines() still returns them.
    const QStringList &lines() const { return m_lines; }

    std::unique_ptr<web::WebServer> web;

private:
    QTemporaryDir m_dir;
    std::vector<SimScale> m_scales;
    QStringList m_lines;
};

struct Reply
{
    // Stays 0 when no HTTP answer came, for example after a refused connection or a timeout.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QJsonObject json;
    QNetworkReply *raw = nullptr; // valid until the next request of the same Http
    QByteArray header(const char *name) const { return raw ? raw->rawHeader(name) : QByteArray(); }
};

// All requests share one network manager, so cookies and open connections carry over from one to
// the next. A test that needs a fresh client needs another Http.
class Http
{
public:
    // Blocks the test until the reply is finished, while the event loop runs so that the server in
    // this process can answer.
    Reply request(const QByteArray &verb, const QUrl &url, const QByteArray &body = {},
                  const QList<std::pair<QByteArray, QByteArray>> &headers = {}, int ms = 15000)
    {
        QNetworkRequest r(url);
        r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (!body.isEmpty())
            r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // Set after the default content type, so a test can replace it with a header of its own.
        for (const auto &[k, v] : headers)
            r.setRawHeader(k, v);
        if (!sslConfig.isNull())
            r.setSslConfiguration(sslConfig);
        // The previous reply is freed once the event loop runs again, which happens in the wait
        // below. That is why a Reply's `raw` must not be used after the next request.
        if (m_last)
            m_last->deleteLater();
        QNetworkReply *reply = m_nam.sendCustomRequest(r, verb, body);
        m_last = reply;
        Reply out;
        out.raw = reply;
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, ms)) {
            // Aborting would leave the reply with a cancellation error, so the result names the
            // timeout instead. Status and body stay empty.
            reply->abort();
            out.error = QNetworkReply::TimeoutError;
            return out;
        }
        // An HTTP error such as 404 sets an error as well as the status, and its body is still
        // read, so tests can check the error document.
        out.error = reply->error();
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        out.json = QJsonDocument::fromJson(out.body).object();
        return out;
    }
    Reply get(const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers = {})
    {
        return request("GET", url, {}, headers);
    }
    // Starts a request and returns at once.
    QNetworkReply *start(const QByteArray &verb, const QUrl &url, const QByteArray &body = {})
    {
        QNetworkRequest r(url);
        r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (!body.isEmpty())
            r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // The reply is not remembered in `m_last`, so later requests don't free it. The manager
        // owns it, and it lives no longer than this Http unless the caller deletes it sooner.
        return m_nam.sendCustomRequest(r, verb, body);
    }

    QSslConfiguration sslConfig;

private:
    QNetworkAccessManager m_nam;
    QNetworkReply *m_last = nullptr;
};

// A WebSocket client that keeps every JSON message.
class WsClient
{
public:
    explicit WsClient(const QString &origin = {}) : m_socket(origin)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &t) {
            // Text that is not a JSON object is stored as an empty object, which waitFor then
            // skips because it has no type.
            m_messages << QJsonDocument::fromJson(t.toUtf8()).object();
        });
    }
    bool open(const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest r(url);
        for (const auto &[k, v] : headers)
            r.setRawHeader(k, v);
        m_socket.open(r);
        // Also ends when the socket falls back to unconnected, so a refused handshake gives false
        // without waiting out the ten seconds.
        [[maybe_unused]] const bool settled = QTest::qWaitFor(
            [&] {
                return m_socket.state() == QAbstractSocket::ConnectedState ||
                       m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            10000);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QByteArray &json) { m_socket.sendTextMessage(QString::fromUtf8(json)); }
    // The first message not taken yet whose "type" is `type` and that
    // satisfies `pred`; earlier ones of that type are dropped.
    template <typename Pred> QJsonObject waitFor(const QString &type, Pred pred, int ms = 10000)
    {
        QJsonObject found;
        [[maybe_unused]] const bool seen = QTest::qWaitFor(
            [&] {
                while (!m_messages.isEmpty()) {
                    // Each message looked at is removed, whatever its type. With "a" and then "b"
                    // queued, waiting for "b" loses "a", so tests must wait in the order of
                    // arrival. On a timeout the result is an empty object.
                    const QJsonObject m = m_messages.takeFirst();
                    if (m.value(QStringLiteral("type")).toString() == type && pred(m)) {
                        found = m;
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }
    QJsonObject waitFor(const QString &type, int ms = 10000)
    {
        return waitFor(
            type, [](const QJsonObject &) { return true; }, ms);
    }
    QWebSocket &socket() { return m_socket; }
    // Counts only the messages still queued. Those consumed by waitFor are no longer included.
    qsizetype received() const { return m_messages.size(); }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_messages;
};

} // namespace webtest
