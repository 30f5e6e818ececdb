// Measures, in one run: opening a hot link up to its first value (fresh, and
// again on the conversation the field keeps), and a push from the scale
// program to the field's change event, each against a
// bare Unix-socket ping-pong of the same size between two threads. Prints
// p50, p99 and the ratios to the ping-pong round trip.
#include "LinkField.h"
#include "LinkFrame.h"
#include "LinkServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using gravlink::links::LinkField;
using gravlink::linkserver::LinkServer;

namespace {

struct Stats
{
    double p50 = 0;
    double p99 = 0;
};

Stats stats(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<size_t>(q * double(us.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Round trips of `bytes` bytes each way over a socket pair, the other end
// echoing on its own thread.
std::vector<double> pingPong(qsizetype bytes, int rounds)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        std::exit(1);
    auto readFull = [](int fd, char *buf, qsizetype n) {
        qsizetype got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, buf + got, static_cast<size_t>(n - got));
            if (r <= 0)
                return false;
            got += r;
        }
        return true;
    };
    std::thread echo([&] {
        std::vector<char> buf(static_cast<size_t>(bytes));
        while (readFull(sv[1], buf.data(), bytes))
            (void)!::write(sv[1], buf.data(), buf.size());
    });
    std::vector<char> msg(static_cast<size_t>(bytes), 'x');
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        (void)!::write(sv[0], msg.data(), msg.size());
        readFull(sv[0], msg.data(), bytes);
        us.push_back(microseconds(Clock::now() - t0));
    }
    ::close(sv[0]);
    echo.join();
    ::close(sv[1]);
    return us;
}

void print(const char *what, const Stats &s, const Stats &base)
{
    std::printf("%-34s p50 %8.1f us  p99 %8.1f us  ratio p50 %5.2fx  p99 %5.2fx\n", what, s.p50,
                s.p99, s.p50 / base.p50, s.p99 / base.p99);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    const QString topic = QStringLiteral("HUScale");
    const QString item = QStringLiteral("GrossWeight");
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    LinkServer *server = nullptr;
    auto onServer = [&](auto f, Qt::ConnectionType type = Qt::BlockingQueuedConnection) {
        QMetaObject::invokeMethod(&context, f, type);
    };
    onServer([&] {
        server = new LinkServer(QStringLiteral("BSP"));
        QString error;
        if (!server->listen(&error)) {
            std::fprintf(stderr, "bench_links: %s\n", qPrintable(error));
            std::exit(1);
        }
        server->setValue(topic, item, QStringLiteral("1,250"));
    });

    // A link open sends OPEN and ADVISE and gets two answers: the
    // ping-pong carries the same bytes in one round trip each way.
    const qsizetype openBytes =
        gravlink::linkproto::encodeFrame({QStringLiteral("OPEN"), topic}).size() +
        gravlink::linkproto::encodeFrame({QStringLiteral("ADVISE"), item, QStringLiteral("HOT")})
            .size();
    const qsizetype pushBytes =
        gravlink::linkproto::encodeFrame({QStringLiteral("DATA"), item, QStringLiteral("1,250")})
            .size();
    const int rounds = 3000;

    const Stats baseOpen = stats(pingPong(openBytes, rounds));
    const Stats basePush = stats(pingPong(pushBytes, rounds));

    auto failOpen = [] {
        std::fprintf(stderr, "bench_links: the link did not open\n");
        std::exit(1);
    };
    // A fresh open: a new field each time, so connect, OPEN and ADVISE all
    // go out. Only the open is timed, not the close of the one before.
    std::vector<double> fresh;
    for (int i = 0; i < rounds; ++i) {
        auto once = std::make_unique<LinkField>();
        once->setTopic(QStringLiteral("BSP|HUScale"));
        once->setItem(item);
        const auto t0 = Clock::now();
        if (!once->setMode(1))
            failOpen();
        fresh.push_back(microseconds(Clock::now() - t0));
        once.reset();
        // Let the scale program take the closed connections away now and
        // then, as it would between links in the real server.
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }

    LinkField field;
    field.setTopic(QStringLiteral("BSP|HUScale"));
    field.setItem(item);
    // A re-open on a kept conversation whose advise has been stopped at the
    // scale program (an event-loop pass after mode 0): one ADVISE.
    std::vector<double> kept;
    for (int i = 0; i < rounds; ++i) {
        field.setMode(0);
        QCoreApplication::processEvents();
        const auto t0 = Clock::now();
        if (!field.setMode(1))
            failOpen();
        kept.push_back(microseconds(Clock::now() - t0));
    }
    // As the link setup does: mode 0, then the new mode right behind it,
    // with no pass of the event loop between.
    std::vector<double> again;
    for (int i = 0; i < rounds; ++i) {
        field.setMode(0);
        const auto t0 = Clock::now();
        if (!field.setMode(1))
            failOpen();
        again.push_back(microseconds(Clock::now() - t0));
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }

    std::vector<double> push;
    std::atomic<Clock::rep> sentAt{0};
    QEventLoop loop;
    QObject::connect(&field, &LinkField::changed, &loop, [&] {
        push.push_back(microseconds(Clock::now() - Clock::time_point(Clock::duration(sentAt))));
        loop.quit();
    });
    for (int i = 0; i < rounds; ++i) {
        const QString value = QString::number(i) + QStringLiteral(",000");
        onServer(
            [&, value] {
                sentAt = Clock::now().time_since_epoch().count();
                server->setValue(topic, item, value);
            },
            Qt::QueuedConnection);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
            std::fprintf(stderr, "bench_links: a push did not arrive\n");
            std::exit(1);
        });
        guard.start(10000);
        loop.exec();
    }

    field.setMode(0);
    onServer([&] { delete server; });
    thread.quit();
    thread.wait();

    std::printf("bench_links: %d rounds each\n", rounds);
    print("ping-pong round trip (open size)", baseOpen, baseOpen);
    print("hot link open to first value", stats(fresh), baseOpen);
    print("re-open on a kept conversation", stats(kept), baseOpen);
    print("re-open right after mode 0", stats(again), baseOpen);
    print("ping-pong round trip (push size)", basePush, basePush);
    print("push to change event", stats(push), basePush);
    const double ratio = stats(fresh).p50 / baseOpen.p50;
    std::printf("link open / ping-pong p50: %.2fx (goal <= 3x): %s\n", ratio,
                ratio <= 3.0 ? "met" : "not met");
    return 0;
}
