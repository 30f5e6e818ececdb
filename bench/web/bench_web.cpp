// Measures the web face of gravwedge, in one run, each against a baseline
// measured here too:
//  1. a record written on a pseudo-terminal until it arrives as a WebSocket
//     "reading" message, against the same record until it arrives as a DATA
//     push at a link client (goal <= 1.5x);
//  2. GET of a reading, against a request of the same size answered by a
//     bare QHttpServer that does nothing else (goal <= 1.5x);
//  3. the CPU of the thread that runs the scale and the web face while 100
//     WebSocket clients are subscribed and the scale streams 10 records a
//     second, as a share of one core (goal < 5 %).
// The scale program's side runs on a thread of its own, as in its own
// process; the clients run on the main thread's event loop.
#include "LinkFrame.h"
#include "ScaleConfig.h"
#include "WebServer.h"
#include "WedgeServer.h"

#include <QAbstractHttpServer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace gravlink::gravwedge;

namespace {

constexpr int Rounds = 1000;
const QByteArray RecordA("ST,GS,+  1.234kg\r\n");
const QByteArray RecordB("ST,GS,+  1.236kg\r\n");

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "bench_web: %s\n", what);
    std::exit(1);
}

double p50(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double p99(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(0.99 * double(v.size() - 1))];
}
double us(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Runs the event loop until `done` or 5 s pass.
template <typename F> void spinUntil(F done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (t.elapsed() > 5000)
            die("no answer within 5 s");
    }
}

struct Pty
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    Pty()
    {
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            die("openpty");
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::tcsetattr(master, TCSANOW, &t);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    void write(const QByteArray &b) const
    {
        [[maybe_unused]] ssize_t n = ::write(master, b.constData(), size_t(b.size()));
    }
};

// The scale program's side: the link services, one streaming scale on a
// pty, and the web face, on a thread of their own.
class Wedge
{
public:
    explicit Wedge(const Pty &pty)
    {
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        ScaleConfig c = presetConfig(ProtocolId::AsciiStream);
        c.name = QStringLiteral("bench");
        c.device = QString::fromLatin1(pty.name);
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_tid = ::gettid();
                m_server = new WedgeServer({c}, ChannelEnvironment{}, {m_runtime.path()});
                QStringList errors;
                if (!m_server->start(&errors))
                    die("the wedge did not start");
                HttpSettings s;
                s.port = 0;
                m_web = new web::WebServer(s, m_server->channels(), nullptr);
                QString why;
                if (m_web->start(&why) != web::WebServer::Start::Listening)
                    die(qPrintable(why));
                m_port = m_web->port();
            },
            Qt::BlockingQueuedConnection);
    }
    ~Wedge()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                delete m_web;
                delete m_server;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString linkSocket() const { return m_runtime.path() + "/gravlink-links/winwedge.sock"; }
    quint16 port() const { return m_port; }
    // CPU seconds of the wedge's thread, from the scheduler's counters.
    double cpuSeconds() const
    {
        QFile f(QStringLiteral("/proc/self/task/%1/schedstat").arg(m_tid));
        if (!f.open(QIODevice::ReadOnly))
            die("no schedstat");
        return f.readAll().split(' ').value(0).toDouble() / 1e9;
    }

private:
    QTemporaryDir m_runtime;
    QThread m_thread;
    QObject m_context;
    WedgeServer *m_server = nullptr;
    web::WebServer *m_web = nullptr;
    quint16 m_port = 0;
    pid_t m_tid = 0;
};

// 1a. A record until its weight is pushed to a link client.
std::vector<double> recordToData(const Pty &pty, const Wedge &wedge)
{
    QLocalSocket link;
    link.connectToServer(wedge.linkSocket());
    if (!link.waitForConnected(3000))
        die("link socket");
    gravlink::linkproto::FrameReader reader;
    int datas = 0, oks = 0;
    QObject::connect(&link, &QLocalSocket::readyRead, [&] {
        reader.append(link.readAll());
        QStringList f;
        while (reader.next(f) == gravlink::linkproto::DecodeStatus::Frame) {
            datas += f.value(0) == u"DATA";
            oks += f.value(0) == u"OK";
        }
    });
    link.write(gravlink::linkproto::encodeFrame({"OPEN", "com1"}) +
               gravlink::linkproto::encodeFrame({"ADVISE", "Weight", "HOT"}));
    spinUntil([&] { return oks == 2; });
    pty.write(RecordB);
    spinUntil([&] { return datas > 0; });
    std::vector<double> times;
    for (int i = 0; i < Rounds + 100; ++i) {
        const int before = datas;
        const auto t0 = Clock::now();
        pty.write(i % 2 == 0 ? RecordA : RecordB);
        spinUntil([&] { return datas > before; });
        if (i >= 100)
            times.push_back(us(Clock::now() - t0));
    }
    return times;
}

// 1b. The same record until its reading reaches a WebSocket client.
std::vector<double> recordToWebSocket(const Pty &pty, const Wedge &wedge)
{
    QWebSocket ws;
    int readings = 0;
    bool subscribed = false;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString &t) {
        readings += t.contains(QLatin1StringView("\"type\":\"reading\""));
        subscribed |= t.contains(QLatin1StringView("\"type\":\"subscribed\""));
    });
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/ws").arg(wedge.port())));
    spinUntil([&] { return ws.state() == QAbstractSocket::ConnectedState; });
    ws.sendTextMessage(QStringLiteral(R"({"type":"subscribe"})"));
    spinUntil([&] { return subscribed && readings > 0; });
    std::vector<double> times;
    for (int i = 0; i < Rounds + 100; ++i) {
        const int before = readings;
        const auto t0 = Clock::now();
        pty.write(i % 2 == 0 ? RecordA : RecordB);
        spinUntil([&] { return readings > before; });
        if (i >= 100)
            times.push_back(us(Clock::now() - t0));
    }
    return times;
}

// The baseline of 2: Qt's server answering every request with a fixed body.
class BareServer : public QAbstractHttpServer
{
public:
    QByteArray body;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        makeResponder(request, socket).write(body, "application/json");
        return true;
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}
};

std::vector<double> gets(QNetworkAccessManager &nam, const QUrl &url, qsizetype *size)
{
    std::vector<double> times;
    for (int i = 0; i < Rounds + 100; ++i) {
        QNetworkRequest r(url);
        r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        const auto t0 = Clock::now();
        QNetworkReply *reply = nam.get(r);
        spinUntil([&] { return reply->isFinished(); });
        if (reply->error() != QNetworkReply::NoError)
            die(qPrintable(reply->errorString()));
        *size = reply->readAll().size();
        reply->deleteLater();
        if (i >= 100)
            times.push_back(us(Clock::now() - t0));
    }
    return times;
}

void ratioLine(const char *what, const std::vector<double> &v, const std::vector<double> &base,
               const char *goal)
{
    std::printf("%-44s p50 %8.1f us  p99 %8.1f us  ratio p50 %5.2fx  p99 %5.2fx  (goal %s)\n", what,
                p50(v), p99(v), p50(v) / p50(base), p99(v) / p99(base), goal);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    if (argc > 2 && qstrcmp(argv[1], "--seconds") == 0)
        seconds = std::max(1, atoi(argv[2]));

    Pty pty;
    Wedge wedge(pty);

    const std::vector<double> data = recordToData(pty, wedge);
    const std::vector<double> ws = recordToWebSocket(pty, wedge);
    std::printf("%-44s p50 %8.1f us  p99 %8.1f us\n", "record -> DATA at a link client (baseline)",
                p50(data), p99(data));
    ratioLine("record -> WebSocket reading", ws, data, "<= 1.5x");

    // 2. The bare server on a thread of its own too, with a body of the
    // reading's size.
    QNetworkAccessManager nam;
    qsizetype readingSize = 0;
    const QUrl readingUrl(
        QStringLiteral("http://127.0.0.1:%1/api/v1/scales/bench").arg(wedge.port()));
    const std::vector<double> get = gets(nam, readingUrl, &readingSize);
    QThread bareThread;
    BareServer bare;
    bare.body = QByteArray(readingSize, 'x');
    const quint16 barePort = bare.listen(QHostAddress::LocalHost, 0);
    bare.moveToThread(&bareThread);
    bareThread.start();
    qsizetype bareSize = 0;
    const std::vector<double> base =
        gets(nam, QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(barePort)), &bareSize);
    std::printf("%-44s p50 %8.1f us  p99 %8.1f us  (%lld bytes)\n",
                "GET of a bare QHttpServer (baseline)", p50(base), p99(base),
                static_cast<long long>(bareSize));
    ratioLine("GET /api/v1/scales/NAME", get, base, "<= 1.5x");
    QMetaObject::invokeMethod(
        &bare, [&] { bare.moveToThread(app.thread()); }, Qt::BlockingQueuedConnection);
    bareThread.quit();
    bareThread.wait();

    // 3. 100 subscribed clients, 10 records a second.
    std::vector<std::unique_ptr<QWebSocket>> clients;
    long long received = 0;
    for (int i = 0; i < 100; ++i) {
        auto c = std::make_unique<QWebSocket>();
        QObject::connect(c.get(), &QWebSocket::textMessageReceived, [&] { ++received; });
        c->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/ws").arg(wedge.port())));
        QWebSocket *s = c.get();
        QObject::connect(s, &QWebSocket::connected,
                         [s] { s->sendTextMessage(QStringLiteral(R"({"type":"subscribe"})")); });
        clients.push_back(std::move(c));
    }
    spinUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) {
            return c->state() == QAbstractSocket::ConnectedState;
        });
    });
    std::atomic<bool> stop{false};
    std::thread stream([&] {
        auto next = Clock::now();
        for (int i = 0; !stop; ++i) {
            pty.write(i % 2 == 0 ? RecordA : RecordB);
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    });
    const auto settle = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < settle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double before = wedge.cpuSeconds();
    const long long receivedBefore = received;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::seconds(seconds);
    while (Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double used = wedge.cpuSeconds() - before;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    stream.join();
    std::printf("%-44s %6.3f %% of a core over %d s, %lld messages delivered  (goal < 5 %%)\n",
                "CPU, 100 clients, 10 records/s", 100.0 * used / wall, seconds,
                received - receivedBefore);
    clients.clear();
    return 0;
}
