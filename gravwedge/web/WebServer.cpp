/*
 * Serves the station page, a JSON API and WebSockets for a set of scales. Qt's server hands each
 * parsed request to Private::handle(), which consults the connection guard and the access policy
 * and then answers, or leaves a refused upgrade to missing(). Commands and waits for a weighing
 * are answered later, through a Pending that outlasts the request handler. Signals of the scale
 * channels come in from the other side: they fill the kept weighings, end matching waits and go
 * out to subscribed WebSocket clients. start() has to make the policy before the listener is
 * bound, since the handlers use it unchecked.
 */
#include "WebServer.h"

#include "AccessPolicy.h"
#include "ScaleChannel.h"
#include "WebClient.h"
#include "WebInput.h"
#include "WebMessages.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <deque>
#include <map>

// The station page's resources live in this static library; nothing
// refers to them by symbol, so they are registered by hand.
static void initPageResources()
{
    // The macro declares an extern function, so it cannot be used inside a namespace; that is why
    // this wrapper sits outside.
    Q_INIT_RESOURCE(station);
}

namespace gravlink::gravwedge::web {

namespace {

using Status = QHttpServerResponder::StatusCode;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

constexpr int MaxClients = 1000;
// Limits the weighing requests held open at one time; the next one gets 503.
constexpr int MaxWaiting = 1000;
// Per scale; also the number asked of the history at start.
constexpr int KeptWeighings = 20;
// How long a WebSocket client may stay connected without a valid token.
constexpr int AuthMs = 10000;
constexpr qint64 MaxClientMessage = 64 * 1024;
constexpr qint64 RefusalQuietMs = 60000;

// Wall clock time, to be comparable with the record times in the snapshots.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The station page, from the program's resources.
struct PageFile
{
    const char *path;
    const char *resource;
    const char *type;
};
// Only these exact paths are served, so text from a request is never used to build a resource
// name.
constexpr PageFile PageFiles[] = {
    {"/", ":/gravwedge/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/gravwedge/web/index.html", "text/html; charset=utf-8"},
    {"/station.css", ":/gravwedge/web/station.css", "text/css; charset=utf-8"},
    {"/station.js", ":/gravwedge/web/station.js", "text/javascript; charset=utf-8"},
};

// These names are part of the answer to a command, both as its "outcome" and, on failure, as the
// error code, so clients depend on the spelling. The last return is for a value outside the enum.
QByteArray outcomeName(CommandResult::Outcome o)
{
    switch (o) {
    case CommandResult::Outcome::Accepted:
        return "accepted";
    case CommandResult::Outcome::Refused:
        return "refused";
    case CommandResult::Outcome::Busy:
        return "busy";
    case CommandResult::Outcome::NoAnswer:
        return "no-answer";
    case CommandResult::Outcome::NotConnected:
        return "not-connected";
    }
    return "refused";
}

// Refused and Busy share 409, so a client has to read the "outcome" in the body to tell them
// apart. No answer from the scale gives 504, no connection to it 503.
Status outcomeStatus(CommandResult::Outcome o)
{
    switch (o) {
    case CommandResult::Outcome::Accepted:
        return Status::Ok;
    case CommandResult::Outcome::Refused:
    case CommandResult::Outcome::Busy:
        return Status::Conflict;
    case CommandResult::Outcome::NoAnswer:
        return Status::GatewayTimeout;
    case CommandResult::Outcome::NotConnected:
        return Status::ServiceUnavailable;
    }
    return Status::Conflict;
}

QString methodName(QHttpServerRequest::Method m)
{
    using M = QHttpServerRequest::Method;
    switch (m) {
    case M::Get:
        return QStringLiteral("GET");
    case M::Post:
        return QStringLiteral("POST");
    case M::Head:
        return QStringLiteral("HEAD");
    case M::Options:
        return QStringLiteral("OPTIONS");
    case M::Put:
        return QStringLiteral("PUT");
    case M::Delete:
        return QStringLiteral("DELETE");
    default:
        return QStringLiteral("request");
    }
}

// A request answered later (a command, a weighing wait): the responder and
// the socket it writes to, which may be gone by then.
struct Pending
{
    // Shared because the responder can only be moved, while a Pending has to be copied into
    // callbacks. An empty pointer means the request is already answered.
    std::shared_ptr<QHttpServerResponder> responder;
    // Turns null by itself when the socket is destroyed, which is how a late answer notices that
    // its client has left.
    QPointer<QTcpSocket> socket;
    // The origin to name in the CORS headers of the late answer; empty for none.
    QByteArray corsOrigin;
};

} // namespace

class HttpFace;

struct WebServer::Private
{
    WebServer *q = nullptr;
    HttpSettings settings;
    QList<ScaleChannel *> channels;
    std::function<void(const QString &)> message;
    // Empty until start() has made it. The request and client handlers dereference it without a
    // check, so none of them may run earlier.
    std::optional<AccessPolicy> policy;
    ConnectionGuard *guard = nullptr;
    HttpFace *face = nullptr;
    // Null unless start() succeeded; address() and port() rely on that.
    QTcpServer *listener = nullptr;
    // Written by handle() when it turns an upgrade down and taken out again by missing() for the
    // same socket.
    QHash<QTcpSocket *, std::pair<Status, QByteArray>> refusals; // for missingHandler
    QHash<QString, qint64> lastRefusalLine;                      // quiet period per key
    // Refusals since the last printed line of each key, reported with the next one.
    QHash<QString, int> quietRefusals;
    // By scale name, oldest first, because waitForWeighing() gives out the first match it finds.
    QHash<QString, std::deque<Weighing>> weighings;
    WebServer::WeighingHistory history;
    // Owns the clients. Signal handlers work with plain pointers to them, and dropClient() takes a
    // client out of the list when it is gone.
    std::vector<std::unique_ptr<WebClient>> clients;

    struct Waiter
    {
        QString scale;
        // The wait ends with a record number above this one; an equal number does not count.
        qint64 after = 0;
        Pending pending;
        // A child of the face. It is also the context of the socket connections made for this
        // wait, so deleting it ends them.
        QTimer *timer = nullptr;
    };
    std::map<quint64, Waiter> waiters;
    // Each wait gets a fresh number, so a late signal for an ended wait finds nothing instead of
    // hitting another one.
    quint64 nextWaiter = 1;

    // The comparison is exact, including case. Null means no scale has that name, and callers must
    // check for it.
    ScaleChannel *channelNamed(const QString &name) const
    {
        for (ScaleChannel *c : channels) {
            if (c->config().name == name)
                return c;
        }
        return nullptr;
    }
    void say(const QString &line)
    {
        if (message)
            message(QStringLiteral("http: ") + line);
    }
    void sayRefusal(const QString &key, const QString &line);

    bool handle(const QHttpServerRequest &request, QTcpSocket *socket);
    void missing(const QHttpServerRequest &request, QTcpSocket *socket);
    void reply(QHttpServerResponder &r, QTcpSocket *socket, Status status, const QByteArray &body,
               const QByteArray &corsOrigin, const QByteArray &type = "application/json",
               const Headers &extra = {});
    void replyError(QHttpServerResponder &r, QTcpSocket *socket, Status status, const char *code,
                    const QString &text, const QByteArray &corsOrigin);
    void finish(Pending &p, Status status, const QByteArray &body);
    bool refused(AccessPolicy::Verdict verdict, const QHttpServerRequest &request, Status *status,
                 QByteArray *body);

    void servePage(const QHttpServerRequest &request, QTcpSocket *socket, QHttpServerResponder &r,
                   const PageFile &file);
    void serveApi(const QHttpServerRequest &request, QTcpSocket *socket, QHttpServerResponder &r,
                  const QStringList &parts, const QByteArray &cors);
    void preflight(const QHttpServerRequest &request, QTcpSocket *socket);
    void command(QTcpSocket *socket, QHttpServerResponder &&r, ScaleChannel *channel,
                 const QString &command, const QByteArray &cors);
    void waitForWeighing(const QHttpServerRequest &request, QTcpSocket *socket,
                         QHttpServerResponder &&r, ScaleChannel *channel, const QByteArray &cors);
    void endWaiter(quint64 id, const Weighing *weighing);
    // Forgets a wait without answering it, for a client that has left. Both the disconnect and the
    // destruction of a socket lead here, so an unknown id is normal.
    void dropWaiter(quint64 id)
    {
        auto it = waiters.find(id);
        if (it == waiters.end())
            return;
        // Deleted later, because this can run inside a connection that has the timer as its
        // context.
        it->second.timer->deleteLater();
        waiters.erase(it);
    }

    void onSnapshot(const ScaleSnapshot &s);
    void onWeighing(const Weighing &w);
    void onWebSocket();
    void onClientMessage(WebClient *client, const QString &text);
    void dropClient(WebClient *client);
    void sendHello(WebClient *client);
};

// Qt's server, handing every parsed request to the face.
class HttpFace : public QAbstractHttpServer
{
public:
    HttpFace(WebServer::Private *d, QObject *parent) : QAbstractHttpServer(parent), m_d(d) {}
    using QAbstractHttpServer::makeResponder;

protected:
    // For a WebSocket upgrade, true lets Qt's server take the socket over
    // and false refuses it (missingHandler() writes why).
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        return m_d->handle(request, socket);
    }
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        m_d->missing(request, socket);
    }

private:
    // Not owned. The face must be deleted before the Private it points to, which the destructor of
    // WebServer takes care of.
    WebServer::Private *m_d;
};

void WebServer::Private::sayRefusal(const QString &key, const QString &line)
{
    // A page that retries in a loop would flood the journal: one line per
    // origin (or address) a minute, with the count of the quiet ones.
    const qint64 now = nowMs();
    auto last = lastRefusalLine.find(key);
    // With refusals at 0, 10, 59 and 60 seconds for one key, the first is printed, the next two
    // are counted, and the fourth is printed with "(and 2 more since the last line)".
    if (last != lastRefusalLine.end() && now - *last < RefusalQuietMs) {
        ++quietRefusals[key];
        return;
    }
    if (lastRefusalLine.size() > 256) {
        // Many hosts or names (a program can send any Host): forget the
        // quiet ones rather than grow.
        lastRefusalLine.removeIf(
            [now](const auto &e) { return now - e.value() >= RefusalQuietMs; });
        // When more than 256 keys were all seen within the last minute, everything is forgotten. A
        // key may then be printed again early, which is the price for a bounded table.
        if (lastRefusalLine.size() > 256)
            lastRefusalLine.clear();
        // Counts go together with their times, so this table cannot outgrow the other one.
        quietRefusals.removeIf(
            [this](const auto &e) { return !lastRefusalLine.contains(e.key()); });
    }
    lastRefusalLine.insert(key, now);
    const int quiet = quietRefusals.take(key);
    say(quiet > 0 ? line + QStringLiteral(" (and %1 more since the last line)").arg(quiet) : line);
}

void WebServer::Private::reply(QHttpServerResponder &r, QTcpSocket *socket, Status status,
                               const QByteArray &body, const QByteArray &corsOrigin,
                               const QByteArray &type, const Headers &extra)
{
    // write() takes a fixed list of headers; this answer's vary with the
    // origin, so they go one by one.
    r.writeStatusLine(status);
    // A 204 has no body, so it gets neither a type nor a length. An empty body under another
    // status still gets "Content-Length: 0", which tells the client on a kept connection that the
    // answer is complete.
    if (!body.isEmpty() || status != Status::NoContent) {
        r.writeHeader("Content-Type", type);
        r.writeHeader("Content-Length", QByteArray::number(body.size()));
    }
    r.writeHeader("X-Content-Type-Options", "nosniff");
    // The one origin is named instead of a wildcard. Vary then keeps a cache from handing an
    // answer made for one origin to a page of another.
    if (!corsOrigin.isEmpty()) {
        r.writeHeader("Access-Control-Allow-Origin", corsOrigin);
        r.writeHeader("Vary", "Origin");
    }
    for (const auto &[k, v] : extra)
        r.writeHeader(k, v);
    r.writeBody(body);
    // The counterpart of requestArrived() in handle(). Code that writes an answer without reply(),
    // as command() does, has to make this call itself.
    guard->answered(socket);
}

void WebServer::Private::replyError(QHttpServerResponder &r, QTcpSocket *socket, Status status,
                                    const char *code, const QString &text,
                                    const QByteArray &corsOrigin)
{
    reply(r, socket, status, errorBody(code, text), corsOrigin, "application/json",
          {{"Cache-Control", "no-store"}});
}

// Answers a held request at most once: the responder is dropped after the write, and a second call
// returns at the top. If the socket is gone, nothing is written.
void WebServer::Private::finish(Pending &p, Status status, const QByteArray &body)
{
    if (!p.socket || !p.responder)
        return;
    reply(*p.responder, p.socket, status, body, p.corsOrigin, "application/json",
          {{"Cache-Control", "no-store"}});
    p.responder.reset();
}

// Returns true when the request must not go on, after logging it and filling in status and body.
// For an allowed request both are left untouched, and the caller in handle() that presets them
// relies on this. The parts quoted from the request are cut to 200 characters to keep log lines
// and answers short.
bool WebServer::Private::refused(AccessPolicy::Verdict verdict, const QHttpServerRequest &request,
                                 Status *status, QByteArray *body)
{
    const QString what =
        QStringLiteral("%1 %2").arg(methodName(request.method()), request.url().path().left(200));
    switch (verdict) {
    case AccessPolicy::Verdict::Allowed:
        return false;
    case AccessPolicy::Verdict::ForeignOrigin: {
        const QString origin = QString::fromLatin1(request.value("origin").left(200));
        // The word in front of the key keeps an origin, a host and an address with the same text
        // from sharing one quiet period.
        sayRefusal(
            QStringLiteral("origin ") + origin,
            QStringLiteral("refused %1 from origin %2: not in allow-origin").arg(what, origin));
        *status = Status::Forbidden;
        *body =
            errorBody("origin-not-allowed",
                      QStringLiteral("origin %1 is not in the station's allow-origin").arg(origin));
        return true;
    }
    case AccessPolicy::Verdict::ForeignHost: {
        const QString host = QString::fromLatin1(request.value("host").left(200));
        sayRefusal(QStringLiteral("host ") + host,
                   QStringLiteral("refused %1 for host %2: not a loopback name").arg(what, host));
        *status = Status::Forbidden;
        *body =
            errorBody("host-not-allowed",
                      QStringLiteral("host %1 is not a name of this station's loopback").arg(host));
        return true;
    }
    case AccessPolicy::Verdict::NoToken: {
        const QString from = request.remoteAddress().toString();
        // The token itself is never written anywhere.
        sayRefusal(QStringLiteral("token ") + from,
                   QStringLiteral("refused %1 from %2: no valid token").arg(what, from));
        *status = Status::Unauthorized;
        *body = errorBody("token-required",
                          QStringLiteral("a valid token is required (Authorization: Bearer)"));
        return true;
    }
    }
    return false;
}

namespace {

// Whether Qt's server takes the request for an upgrade: an Upgrade header,
// and "upgrade" among the tokens of Connection (as its HTTP parser decides).
bool asksUpgrade(const QHttpServerRequest &request)
{
    if (request.value("upgrade").isEmpty())
        return false;
    // The header is a list: "keep-alive, Upgrade" splits into "keep-alive" and " Upgrade", and the
    // second matches once trimmed and compared without case.
    const QList<QByteArray> tokens = request.value("connection").split(',');
    return std::any_of(tokens.begin(), tokens.end(), [](const QByteArray &t) {
        return t.trimmed().compare("upgrade", Qt::CaseInsensitive) == 0;
    });
}

// What is wrong with a WebSocket opening handshake, empty when nothing.
// Qt's WebSocket server answers some of these itself, without the error
// object and with headers of its own, and takes a key of any length.
QString badUpgrade(const QHttpServerRequest &request)
{
    if (request.method() != QHttpServerRequest::Method::Get)
        return QStringLiteral("a WebSocket opens with GET");
    if (request.value("sec-websocket-version").trimmed() != "13")
        return QStringLiteral("WebSocket version 13 only (Sec-WebSocket-Version: 13)");
    // Without the abort option the decoder would skip characters outside the alphabet, and a
    // malformed key could still come out at 16 bytes.
    const auto key = QByteArray::fromBase64Encoding(request.value("sec-websocket-key").trimmed(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != 16)
        return QStringLiteral("Sec-WebSocket-Key must be 16 bytes in base64");
    return {};
}

} // namespace

// Returns true when the request is answered, is held for a later answer, or is an upgrade that
// Qt's server may take over. False leads to missing(). The upgrade test comes first because a
// WebSocket must not get an ordinary HTTP answer here, and OPTIONS comes before the token check
// because browsers send preflights without the Authorization header.
bool WebServer::Private::handle(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (!guard->requestArrived(socket))
        return false; // dropped: missing() answers nothing either
    const QByteArray origin = request.value("origin");
    const QByteArray host = request.value("host");
    // Decoded before routing, so "My%20Scale" finds the scale "My Scale", and an escaped slash
    // separates parts just like a plain one.
    const QString path = request.url().path(QUrl::FullyDecoded);

    // An upgrade to any other protocol is treated as an ordinary request.
    if (asksUpgrade(request) &&
        request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // The answer for a wrong path. On the right path each branch below either replaces it or
        // accepts the socket; the branch with refused() is empty because that call has filled in
        // both values.
        Status status = Status::NotFound;
        QByteArray body = errorBody("not-found", QStringLiteral("WebSockets are at /api/v1/ws"));
        if (path == u"/api/v1/ws") {
            const QString bad = badUpgrade(request);
            // The token may come as the first message: a browser cannot
            // set headers on a WebSocket.
            if (!bad.isEmpty()) {
                status = Status::BadRequest;
                body = errorBody("bad-request", bad);
            } else if (refused(policy->check(origin, host, request.value("authorization"), false),
                               request, &status, &body)) {
            } else if (int(clients.size()) >= MaxClients) {
                status = Status::ServiceUnavailable;
                body = errorBody("too-many-clients",
                                 QStringLiteral("%1 WebSocket clients at once").arg(MaxClients));
            } else {
                // From here on the connection is no longer an HTTP request waiting for its answer,
                // so the guard lets go of it.
                guard->release(socket);
                return true;
            }
        }
        // Nothing is written yet: after false, Qt's server calls missingHandler(), and missing()
        // sends what is stored here.
        refusals.insert(socket, {status, body});
        return false;
    }

    if (request.method() == QHttpServerRequest::Method::Options) {
        preflight(request, socket);
        return true;
    }

    QHttpServerResponder r = HttpFace::makeResponder(request, socket);
    for (const PageFile &f : PageFiles) {
        if (path == QLatin1StringView(f.path)) {
            Status status{};
            QByteArray body;
            // The page holds nothing secret: it asks for the token itself.
            if (refused(policy->check(origin, host, {}, false), request, &status, &body))
                reply(r, socket, status, body, {});
            else
                servePage(request, socket, r, f);
            return true;
        }
    }
    // "/api/v1" without the final slash ends here as well.
    if (!path.startsWith(u"/api/v1/")) {
        replyError(r, socket, Status::NotFound, "not-found",
                   QStringLiteral("nothing at %1").arg(path.left(200)), {});
        return true;
    }
    Status status{};
    QByteArray body;
    if (refused(policy->check(origin, host, request.value("authorization")), request, &status,
                &body)) {
        reply(r, socket, status, body, {}, "application/json", {{"Cache-Control", "no-store"}});
        return true;
    }
    // The policy has accepted this origin, so the answers may name it. A request without an Origin
    // leaves it empty, and reply() then writes no CORS headers.
    const QByteArray cors = origin;
    // sizeof counts the closing zero, so 9 - 1 skips the 8 characters of the prefix.
    // "/api/v1/scales/a/tare" becomes "scales", "a" and "tare".
    QStringList parts = path.mid(int(sizeof "/api/v1/") - 1).split(u'/');
    serveApi(request, socket, r, parts, cors);
    return true;
}

// Writes the answer for a request that handle() returned false for. A connection the guard has
// dropped gets none.
void WebServer::Private::missing(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (guard->dropped(socket))
        return;
    // take() also clears the entry. For a socket without one it gives an empty body, which selects
    // the plain 404 below.
    const auto refusal = refusals.take(socket);
    QHttpServerResponder r = HttpFace::makeResponder(request, socket);
    if (refusal.second.isEmpty())
        replyError(r, socket, Status::NotFound, "not-found", QStringLiteral("nothing here"), {});
    else
        reply(r, socket, refusal.first, refusal.second, {});
}

// Answers the question a browser asks before it sends a cross-origin request with a token or a
// JSON body. The policy is asked about origin and host only; the token is checked when the real
// request arrives.
void WebServer::Private::preflight(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder r = HttpFace::makeResponder(request, socket);
    const QByteArray origin = request.value("origin");
    Status status{};
    QByteArray body;
    if (refused(policy->check(origin, request.value("host"), {}, false), request, &status, &body)) {
        reply(r, socket, status, body, {});
        return;
    }
    if (origin.isEmpty()) {
        replyError(r, socket, Status::BadRequest, "bad-request",
                   QStringLiteral("a preflight carries an Origin"), {});
        return;
    }
    // The browser may reuse this answer for 600 seconds, so a changed list of methods or headers
    // can take ten minutes to reach a page that is already open.
    Headers h{{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
              {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
              {"Access-Control-Max-Age", "600"}};
    // A public page asking for a private address (Chrome's Private Network
    // Access) is let through for the listed origins only, as everything else.
    if (request.value("access-control-request-private-network")
            .compare("true", Qt::CaseInsensitive) == 0)
        h.append(std::pair<QByteArray, QByteArray>("Access-Control-Allow-Private-Network", "true"));
    reply(r, socket, Status::NoContent, {}, origin, {}, h);
}

// Sends one file of the station page. The policy below allows scripts and styles from this server
// only and no inline ones, so page code has to stay in station.js and styles in station.css.
// "no-cache" lets a browser store the file but makes it ask again before use, so an updated
// program does not run with an old page.
void WebServer::Private::servePage(const QHttpServerRequest &request, QTcpSocket *socket,
                                   QHttpServerResponder &r, const PageFile &file)
{
    // HEAD is turned down too, not only methods that write.
    if (request.method() != QHttpServerRequest::Method::Get) {
        replyError(r, socket, Status::MethodNotAllowed, "method-not-allowed",
                   QStringLiteral("the page is read with GET"), {});
        return;
    }
    QFile f(QString::fromLatin1(file.resource));
    if (!f.open(QIODevice::ReadOnly)) {
        replyError(r, socket, Status::InternalServerError, "internal",
                   QStringLiteral("the page is missing from the program"), {});
        return;
    }
    // Nothing from another host, and no framing by other pages: a tare
    // button under someone else's overlay would be pressed for them.
    reply(r, socket, Status::Ok, f.readAll(), {}, file.type,
          {{"Content-Security-Policy",
            "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; "
            "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
           {"X-Frame-Options", "DENY"},
           {"Referrer-Policy", "no-referrer"},
           {"Cache-Control", "no-cache"}});
}

// Routes an API request by its path parts, after handle() has checked origin, host and token. Each
// route ends in one answer, or moves the responder into command() or waitForWeighing(), after
// which r must not be used any more.
void WebServer::Private::serveApi(const QHttpServerRequest &request, QTcpSocket *socket,
                                  QHttpServerResponder &r, const QStringList &parts,
                                  const QByteArray &cors)
{
    const auto method = request.method();
    const bool get = method == QHttpServerRequest::Method::Get;
    const bool post = method == QHttpServerRequest::Method::Post;
    auto jsonText = [&](const QByteArray &body) {
        reply(r, socket, Status::Ok, body, cors, "application/json",
              {{"Cache-Control", "no-store"}});
    };
    auto json = [&](const QJsonObject &o) { jsonText(compact(o)); };
    // The Allow header goes with each 405, as HTTP requires, and names the method that the route
    // does take.
    auto wrongMethod = [&](const char *allowed) {
        reply(r, socket, Status::MethodNotAllowed,
              errorBody("method-not-allowed",
                        QStringLiteral("use %1").arg(QLatin1StringView(allowed))),
              cors, "application/json", {{"Allow", allowed}, {"Cache-Control", "no-store"}});
    };

    // An accepted upgrade does not get this far; this is a plain request to the WebSocket address.
    if (parts.size() == 1 && parts[0] == u"ws") {
        // Not an upgrade, or not one Qt's server takes for one.
        replyError(r, socket, Status::BadRequest, "bad-request",
                   QStringLiteral("a WebSocket opens with the headers Connection: Upgrade and "
                                  "Upgrade: websocket"),
                   cors);
        return;
    }
    if (parts.value(0) != u"scales" || parts.size() > 3 ||
        (parts.size() >= 2 && parts.value(1).isEmpty())) {
        replyError(r, socket, Status::NotFound, "not-found",
                   QStringLiteral("nothing at %1").arg(request.url().path().left(200)), cors);
        return;
    }
    if (parts.size() == 1 || (parts.size() == 2 && parts[1].isEmpty())) {
        if (!get)
            return wrongMethod("GET");
        // The list is joined by hand from finished readings, which spares parsing them into a tree
        // again. The bracket and brace opened here are closed after the loop.
        QByteArray body = policy->commandsAllowed() ? "{\"commands\":true,\"scales\":["
                                                    : "{\"commands\":false,\"scales\":[";
        // Read once, so that the ages of all scales in the list refer to the same moment.
        const qint64 now = nowMs();
        for (qsizetype i = 0; i < channels.size(); ++i) {
            if (i > 0)
                body += ',';
            body += readingJson(channels[i]->snapshot(), now);
        }
        body += "]}";
        return jsonText(body);
    }
    ScaleChannel *channel = channelNamed(parts[1]);
    if (!channel) {
        replyError(r, socket, Status::NotFound, "unknown-scale",
                   QStringLiteral("no scale is named \"%1\"").arg(parts[1].left(100)), cors);
        return;
    }
    if (parts.size() == 2) {
        if (!get)
            return wrongMethod("GET");
        return jsonText(readingJson(channel->snapshot(), nowMs()));
    }
    const QString what = parts[2];
    if (what == u"weighings") {
        if (!get)
            return wrongMethod("GET");
        QJsonArray list;
        // value() gives an empty list for a scale without weighings and, unlike operator[], adds
        // no entry for it.
        for (const Weighing &w : weighings.value(channel->config().name))
            list.append(weighingObject(w));
        return json({{QStringLiteral("weighings"), list}});
    }
    if (what == u"weighing") {
        if (!get)
            return wrongMethod("GET");
        return waitForWeighing(request, socket, std::move(r), channel, cors);
    }
    if (what == u"tare" || what == u"zero" || what == u"weigh" || what == u"command") {
        if (!post)
            return wrongMethod("POST");
        // Checked before the body is read, so a station that takes no commands gives the same
        // answer to good and bad bodies.
        if (!policy->commandsAllowed()) {
            replyError(r, socket, Status::Forbidden, "commands-not-allowed",
                       QStringLiteral("this station does not take commands over the web "
                                      "(allow-commands = no)"),
                       cors);
            return;
        }
        // For tare, zero and weigh the path word is itself the command text. Only "command" takes
        // its text from the body.
        QString text = what;
        if (what == u"command") {
            QString why;
            const std::optional<QString> given = parseCommandBody(request.body(), &why);
            if (!given) {
                replyError(r, socket, Status::BadRequest, "bad-request", why, cors);
                return;
            }
            text = *given;
        }
        return command(socket, std::move(r), channel, text, cors);
    }
    replyError(r, socket, Status::NotFound, "not-found",
               QStringLiteral("nothing at %1").arg(request.url().path().left(200)), cors);
}

// Passes a command to the scale and answers when the channel reports back. The responder is moved
// into a Pending held by the callback, so this method returns without having answered.
void WebServer::Private::command(QTcpSocket *socket, QHttpServerResponder &&r,
                                 ScaleChannel *channel, const QString &command,
                                 const QByteArray &cors)
{
    Pending p{std::make_shared<QHttpServerResponder>(std::move(r)), socket, cors};
    const QString scale = channel->config().name;
    // The guard goes away together with this server, so the callback has to be able to notice
    // that.
    QPointer<ConnectionGuard> g(guard);
    // The channel answers once, now or from the event loop; this face may be
    // gone by then (the channels outlive it), so the answer keeps only what
    // it writes to.
    channel->executeCommand(command, [p, g, scale, command](const CommandResult &result) mutable {
        // Only the answer is given up here; nothing calls the command itself back.
        if (!p.socket || !p.responder || !g)
            return;
        // The body has the scale, command and outcome in either case. A failure adds the usual
        // error object, so clients can handle it like other errors.
        QJsonObject o{
            {QStringLiteral("scale"), scale},
            {QStringLiteral("command"), command},
            {QStringLiteral("outcome"), QString::fromLatin1(outcomeName(result.outcome))}};
        if (!result.accepted()) {
            o.insert(QStringLiteral("error"),
                     QJsonObject{
                         {QStringLiteral("code"), QString::fromLatin1(outcomeName(result.outcome))},
                         {QStringLiteral("text"), result.reason}});
        }
        const QByteArray body = compact(o);
        QHttpServerResponder &out = *p.responder;
        // Written out here because reply() belongs to an object that may no longer exist. The
        // headers have to be kept in step with those in reply().
        out.writeStatusLine(outcomeStatus(result.outcome));
        out.writeHeader("Content-Type", "application/json");
        out.writeHeader("Content-Length", QByteArray::number(body.size()));
        out.writeHeader("Cache-Control", "no-store");
        out.writeHeader("X-Content-Type-Options", "nosniff");
        if (!p.corsOrigin.isEmpty()) {
            out.writeHeader("Access-Control-Allow-Origin", p.corsOrigin);
            out.writeHeader("Vary", "Origin");
        }
        out.writeBody(body);
        g->answered(p.socket);
        p.responder.reset();
    });
}

// Answers with the first weighing after a given record number, at once if it is among the kept
// ones, otherwise when it arrives or with 204 when the time is up. A client that passes the last
// number it received steps through the weighings in order: with 41, 42 and 43 kept, after=41 gives
// 42, and after=42 gives 43.
void WebServer::Private::waitForWeighing(const QHttpServerRequest &request, QTcpSocket *socket,
                                         QHttpServerResponder &&r, ScaleChannel *channel,
                                         const QByteArray &cors)
{
    QString why;
    const std::optional<WeighingWait> wait = parseWeighingWait(request.query(), &why);
    if (!wait) {
        replyError(r, socket, Status::BadRequest, "bad-request", why, cors);
        return;
    }
    const QString scale = channel->config().name;
    // Without "after", the current record number counts as already seen, so the request waits for
    // the next weighing.
    const qint64 after = wait->after.value_or(channel->snapshot().recordNumber);
    for (const Weighing &w : weighings.value(scale)) {
        if (w.recordNumber > after) {
            reply(r, socket, Status::Ok, compact(weighingObject(w)), cors, "application/json",
                  {{"Cache-Control", "no-store"}});
            return;
        }
    }
    // Tested after the kept weighings, so a request that can be answered at once succeeds even
    // when the waiting list is full.
    if (int(waiters.size()) >= MaxWaiting) {
        replyError(r, socket, Status::ServiceUnavailable, "too-many-waiting",
                   QStringLiteral("%1 requests wait already").arg(MaxWaiting), cors);
        return;
    }
    const quint64 id = nextWaiter++;
    Waiter w{scale, after,
             Pending{std::make_shared<QHttpServerResponder>(std::move(r)), socket, cors},
             new QTimer(face)};
    w.timer->setSingleShot(true);
    // A null weighing stands for the timeout.
    QObject::connect(w.timer, &QTimer::timeout, face, [this, id] { endWaiter(id, nullptr); });
    // A client that leaves stops waiting: nothing is kept for it.
    QObject::connect(socket, &QAbstractSocket::disconnected, w.timer,
                     [this, id] { dropWaiter(id); });
    // For a socket destroyed without a disconnect signal. When both signals come, the second finds
    // no waiter.
    QObject::connect(socket, &QObject::destroyed, w.timer, [this, id] { dropWaiter(id); });
    // The timer can only fire from the event loop, so the waiter is in the map before its time can
    // run out.
    w.timer->start(wait->timeoutMs);
    waiters.emplace(id, std::move(w));
}

// Ends a wait with an answer: the weighing, or 204 without a body when the pointer is null. An id
// that is already gone is ignored.
void WebServer::Private::endWaiter(quint64 id, const Weighing *weighing)
{
    auto it = waiters.find(id);
    if (it == waiters.end())
        return;
    // Taken out of the map before anything is written. If the write makes the socket disconnect,
    // dropWaiter() finds nothing and cannot pull the entry away from under this method.
    Waiter w = std::move(it->second);
    waiters.erase(it);
    // The call may come from this timer's own timeout signal, so it is not deleted on the spot.
    w.timer->deleteLater();
    if (weighing)
        finish(w.pending, Status::Ok, compact(weighingObject(*weighing)));
    else
        finish(w.pending, Status::NoContent, {});
}

void WebServer::Private::onSnapshot(const ScaleSnapshot &s)
{
    QByteArray json; // made once for all clients, and only when one listens
    for (const auto &c : clients) {
        if (!c->authenticated() || !c->subscribed(s.scale))
            continue;
        if (json.isEmpty())
            json = readingJson(s, nowMs(), "reading");
        c->sendReading(s.scale, json);
    }
}

// Takes in a new weighing in three steps: it is kept, then the waiting requests it satisfies are
// answered, then subscribed clients are told. Since it is kept first, a client that asks a moment
// later still finds it.
void WebServer::Private::onWeighing(const Weighing &w)
{
    std::deque<Weighing> &kept = weighings[w.scale];
    kept.push_back(w);
    // The 21st weighing pushes out the oldest.
    while (int(kept.size()) > KeptWeighings)
        kept.pop_front();
    // The ids are collected first because endWaiter() erases from the map, which would invalidate
    // the iterator of a loop still running over it.
    std::vector<quint64> done;
    for (const auto &[id, waiter] : waiters) {
        if (waiter.scale == w.scale && w.recordNumber > waiter.after)
            done.push_back(id);
    }
    for (quint64 id : done)
        endWaiter(id, &w);
    // QJsonObject orders its keys itself, so "type" is not the first key here as it is in a
    // reading.
    QJsonObject o = weighingObject(w);
    o.insert(QStringLiteral("type"), QStringLiteral("weighing"));
    const QByteArray json = compact(o);
    for (const auto &c : clients) {
        if (c->authenticated() && c->subscribed(w.scale))
            c->sendWeighing(json);
    }
}

namespace {

// An error for a WebSocket client: the HTTP error object with a type.
QByteArray wsError(const char *code, const QString &text)
{
    QByteArray json = errorBody(code, text);
    // Position 1 is just after the opening brace: {"error":{...}} becomes
    // {"type":"error","error":{...}}. The comma at the end is right because the object is not
    // empty.
    json.insert(1, "\"type\":\"error\",");
    return json;
}

} // namespace

// The first message of the server to an authenticated client, sent on connecting or after a valid
// auth message. It tells which names can be subscribed to and whether the station takes commands.
void WebServer::Private::sendHello(WebClient *client)
{
    QJsonArray names;
    for (ScaleChannel *c : channels)
        names.append(c->config().name);
    client->sendNow(compact({{QStringLiteral("type"), QStringLiteral("hello")},
                             {QStringLiteral("scales"), names},
                             {QStringLiteral("commands"), policy->commandsAllowed()}}));
}

// Turns accepted upgrades into clients. It loops because several connections can be pending by the
// time the signal is handled.
void WebServer::Private::onWebSocket()
{
    while (face->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = face->nextPendingWebSocketConnection();
        if (!ws)
            continue;
        // Qt's server checked nothing; this face checked the upgrade
        // request already, and checks what the socket says it was.
        const QNetworkRequest req = ws->request();
        const auto verdict = policy->check(ws->origin().toLatin1(), req.rawHeader("Host"),
                                           req.rawHeader("Authorization"), false);
        if (verdict != AccessPolicy::Verdict::Allowed) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
            // Handed to the event loop for deletion; leaving it to the unique_ptr would destroy
            // the socket right after close() was called.
            ws.release()->deleteLater();
            continue;
        }
        // Both limits are needed, since one message can be spread over many frames.
        ws->setMaxAllowedIncomingMessageSize(MaxClientMessage);
        ws->setMaxAllowedIncomingFrameSize(MaxClientMessage);
        // True if no token is required or the upgrade request carried a valid one. Otherwise the
        // client is accepted but gets nothing except errors until it sends its token.
        const bool authenticated =
            !policy->tokenRequired() ||
            policy->tokenMatches(bearerToken(req.rawHeader("Authorization")));
        auto client = std::make_unique<WebClient>(std::move(ws), authenticated);
        // The unique_ptr is moved into the list below, while the connections need an address that
        // stays the same.
        WebClient *c = client.get();
        QObject::connect(c, &WebClient::gone, face, [this](WebClient *gone) { dropClient(gone); });
        QObject::connect(c->socket(), &QWebSocket::textMessageReceived, c,
                         [this, c](const QString &text) { onClientMessage(c, text); });
        // A binary message is answered with an error, and the connection stays open.
        QObject::connect(c->socket(), &QWebSocket::binaryMessageReceived, c, [c] {
            c->sendNow(wsError("bad-message", QStringLiteral("messages are JSON text")));
        });
        clients.push_back(std::move(client));
        // The client is already in the list here, so if sending reports it as gone, dropClient()
        // can find it.
        if (authenticated) {
            sendHello(c);
        } else {
            // The client may leave before the time is up; the pointer is then null and the timer
            // does nothing.
            QPointer<WebClient> held(c);
            QTimer::singleShot(AuthMs, face, [held] {
                if (held && !held->authenticated())
                    held->socket()->close(QWebSocketProtocol::CloseCodePolicyViolated,
                                          QStringLiteral("no token"));
            });
        }
    }
}

// Handles one message of a client: authentication first, then subscribing or unsubscribing. A
// message that cannot be parsed or names an unknown scale gets an error and changes nothing.
void WebServer::Private::onClientMessage(WebClient *c, const QString &text)
{
    QString why;
    const std::optional<ClientMessage> m = parseClientMessage(text.toUtf8(), &why);
    if (!m) {
        c->sendNow(wsError("bad-message", why));
        return;
    }
    if (m->kind == ClientMessage::Kind::Auth) {
        // There is no second try: a wrong token closes the connection, even for a client that was
        // authenticated before.
        if (!policy->tokenMatches(m->token)) {
            sayRefusal(QStringLiteral("token ") + c->socket()->peerAddress().toString(),
                       QStringLiteral("refused a WebSocket client from %1: no valid token")
                           .arg(c->socket()->peerAddress().toString()));
            c->socket()->close(QWebSocketProtocol::CloseCodePolicyViolated,
                               QStringLiteral("no valid token"));
            return;
        }
        // Repeating a valid token is harmless and brings no second hello.
        if (!c->authenticated()) {
            c->setAuthenticated();
            sendHello(c);
        }
        return;
    }
    if (!c->authenticated()) {
        c->sendNow(wsError("token-required",
                           QStringLiteral("send {\"type\":\"auth\",\"token\":...} first")));
        return;
    }
    // Names are checked in full before the subscription is touched. With ["a","x"] and no scale
    // "x", the client gets an error and is not subscribed to "a" either.
    QStringList names;
    if (m->scales) {
        for (const QString &n : *m->scales) {
            if (!channelNamed(n)) {
                c->sendNow(wsError("unknown-scale",
                                   QStringLiteral("no scale is named \"%1\"").arg(n.left(100))));
                return;
            }
            names << n;
        }
    } else {
        // Here the names serve the confirmation and the first readings; the subscription itself
        // goes through subscribeAll() or unsubscribeAll().
        for (ScaleChannel *ch : channels)
            names << ch->config().name;
    }
    if (m->kind == ClientMessage::Kind::Unsubscribe) {
        if (m->scales)
            c->unsubscribe(names);
        else
            c->unsubscribeAll();
        c->sendNow(compact({{QStringLiteral("type"), QStringLiteral("unsubscribed")},
                            {QStringLiteral("scales"), QJsonArray::fromStringList(names)}}));
        return;
    }
    if (m->scales)
        c->subscribe(names);
    else
        c->subscribeAll();
    c->sendNow(compact({{QStringLiteral("type"), QStringLiteral("subscribed")},
                        {QStringLiteral("scales"), QJsonArray::fromStringList(names)}}));
    // Where each scale stands now, so that a client needs no GET first.
    for (const QString &n : names) {
        // The lookup cannot give null: each name was either checked above or taken from the
        // channels.
        c->sendNow(readingJson(channelNamed(n)->snapshot(), nowMs(), "reading"));
    }
}

// Takes a client that reported itself gone out of the list, so nothing more is sent to it. A
// pointer that is not in the list is ignored.
void WebServer::Private::dropClient(WebClient *client)
{
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        if (it->get() == client) {
            // Not inside its own signal.
            it->release()->deleteLater();
            clients.erase(it);
            return;
        }
    }
}

// Only puts the parts together. No port is opened and no scale is listened to before start().
WebServer::WebServer(HttpSettings settings, QList<ScaleChannel *> channels,
                     std::function<void(const QString &)> message, ConnectionGuard::Limits limits,
                     QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    initPageResources();
    d->q = this;
    d->settings = std::move(settings);
    d->channels = std::move(channels);
    d->message = std::move(message);
    d->guard = new ConnectionGuard(limits, this);
    d->face = new HttpFace(d.get(), this);
}

// The order matters: waits and clients go first, then the channels are cut off, because they
// outlive this object and would go on signalling it, and the face goes last.
WebServer::~WebServer()
{
    for (auto &[id, w] : d->waiters)
        w.pending.responder.reset();
    // Emptied before the face is deleted, so signals of sockets that go down with it find no
    // waiter. The timers are children of the face and go with it.
    d->waiters.clear();
    d->clients.clear();
    for (ScaleChannel *c : d->channels)
        c->disconnect(this);
    // Deleted by hand because it points into d. Left to QObject, it would be deleted with the
    // other children only after d, a member, had already been destroyed.
    delete d->face;
    d->face = nullptr;
}

namespace {

// Builds the TLS configuration from the two files. On failure it returns false with a reason that
// names the file, and config is left as it was.
bool loadTls(const HttpSettings &s, QSslConfiguration *config, QString *error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(s.certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("certificate file %1: no PEM certificate in it (or unreadable)")
                     .arg(s.certificateFile);
        return false;
    }
    QFile f(s.keyFile);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("key file %1: %2").arg(s.keyFile, f.errorString());
        return false;
    }
    // Reads at most 1 MiB (1 << 20 bytes), so a wrong path to a huge file does not fill the
    // memory.
    const QByteArray pem = f.read(1 << 20);
    QSslKey key;
    // QSslKey has to be told the algorithm and comes out null when the key is of another kind, so
    // each is tried in turn.
    for (QSsl::KeyAlgorithm a : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, a, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    // An encrypted key ends here too, since no passphrase is passed.
    if (key.isNull()) {
        *error = QStringLiteral("key file %1: no unencrypted PEM private key in it").arg(s.keyFile);
        return false;
    }
    *config = QSslConfiguration::defaultConfiguration();
    // The whole chain is sent, not just the first certificate, so clients can follow intermediate
    // certificates up to a root they know.
    config->setLocalCertificateChain(chain);
    config->setPrivateKey(key);
    config->setProtocol(QSsl::SecureProtocols);
    // Clients are not asked for a certificate.
    config->setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

} // namespace

// Has to be called before start(), which is where the history is read.
void WebServer::setWeighingHistory(WeighingHistory history)
{
    d->history = std::move(history);
}

// Opens the port and connects the scales. Refused means the settings do not allow a start (http
// off, a bad policy, unusable TLS files); CannotListen means they were fine but the address or
// port could not be taken. In both cases error holds the reason.
WebServer::Start WebServer::start(QString *error)
{
    if (!d->settings.enabled) {
        *error = QStringLiteral("http is off");
        return Start::Refused;
    }
    d->policy = AccessPolicy::make(d->settings, error);
    if (!d->policy)
        return Start::Refused;
    if (d->policy->tls()) {
        QSslConfiguration config;
        if (!loadTls(d->settings, &config, error))
            return Start::Refused;
        auto *ssl = new GuardedSslServer(d->guard, d->face);
        ssl->setSslConfiguration(config);
        ssl->setHandshakeTimeout(ConnectionGuard::Limits{}.requestMs);
        d->listener = ssl;
    } else {
        d->listener = new GuardedTcpServer(d->guard, d->face);
    }
    if (!d->listener->listen(d->settings.address, d->settings.port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(d->settings.address.toString())
                     .arg(d->settings.port)
                     .arg(d->listener->errorString());
        // Removed again so that address() and port() report that nothing is listening.
        delete d->listener;
        d->listener = nullptr;
        return Start::CannotListen;
    }
    // Known only after listening: with port 0 in the settings the system picks one.
    d->policy->setPort(d->listener->serverPort());
    // Qt's server warns on stderr for every refused upgrade; this face says
    // it once in its own words.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
    // bind() expects a server that is already listening, so it comes after listen().
    d->face->bind(d->listener);
    QObject::connect(d->face, &QAbstractHttpServer::newWebSocketConnection, d->face,
                     [this] { d->onWebSocket(); });
    for (ScaleChannel *c : d->channels) {
        // Loaded before the channel is connected, because assign() replaces the list and would
        // wipe out a weighing that had already come in. The history has to give the oldest first,
        // as the list is searched from the front.
        if (d->history) {
            const QList<Weighing> before = d->history(c->config().name, KeptWeighings);
            d->weighings[c->config().name].assign(before.begin(), before.end());
        }
        // With this object as the receiver, the disconnect() in the destructor can cut the
        // connection.
        connect(c, &ScaleChannel::snapshotChanged, this,
                [this](const ScaleSnapshot &s) { d->onSnapshot(s); });
        connect(c, &ScaleChannel::weighingRegistered, this,
                [this](const Weighing &w) { d->onWeighing(w); });
    }
    const QHostAddress a = address();
    // An IPv6 address gets brackets to set it apart from the port, as in [::1]:8080.
    d->say(QStringLiteral("listening on %1:%2")
               .arg(a.protocol() == QAbstractSocket::IPv6Protocol
                        ? QStringLiteral("[%1]").arg(a.toString())
                        : a.toString())
               .arg(port()));
    return Start::Listening;
}

// A null address when nothing is listening.
QHostAddress WebServer::address() const
{
    return d->listener ? d->listener->serverAddress() : QHostAddress();
}

// 0 when nothing is listening; otherwise the real port, even if the settings asked for 0.
quint16 WebServer::port() const
{
    return d->listener ? d->listener->serverPort() : 0;
}

// Includes clients that have not sent their token yet, just as the limit in handle() does.
int WebServer::clientCount() const
{
    return int(d->clients.size());
}

// Counts only held weighing requests; commands waiting for a scale's answer are not in this map.
int WebServer::waitingCount() const
{
    return int(d->waiters.size());
}

} // namespace gravlink::gravwedge::web
