// Measures, in one run:
//  1. a record written on a pseudo-terminal until its weight arrives as a
//     DATA push at a link client, against a bare pty ping-pong of the same
//     size (a record there and back through a thread that echoes);
//  2. post registration as gravlink's link setup runs it: a "weigh" command
//     answered on one conversation until the running number's notice
//     arrives on a second one, advised for notices after that answer,
//     against a PING round trip on the same conversation (the advise's own
//     round trip is the least it can take);
//  3. the CPU that the gravwedge program spends serving one polled scale at
//     its default poll interval, and one scale streaming 10 records a
//     second, as a share of one core, against the goal of 1 %.
#include "ConfigFile.h"
#include "LinkFrame.h"
#include "WedgeServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace gravlink::gravwedge;

namespace {

constexpr int Rounds = 2000;
const QByteArray RecordA("ST,GS,+  1.234kg\r\n");
const QByteArray RecordB("ST,GS,+  1.236kg\r\n");

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "bench_gravwedge: %s\n", what);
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
};

bool readExactly(int fd, char *buf, qsizetype n)
{
    qsizetype got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, static_cast<size_t>(n - got));
        if (r <= 0)
            return false;
        got += r;
    }
    return true;
}

// The baseline: the record to the far end of a pty and back.
std::vector<double> ptyPingPong()
{
    Pty pty;
    std::thread echo([&] {
        char buf[256];
        for (int i = 0; i < Rounds + 100; ++i) {
            if (!readExactly(pty.slave, buf, RecordA.size()))
                return;
            [[maybe_unused]] ssize_t n = ::write(pty.slave, buf, size_t(RecordA.size()));
        }
    });
    std::vector<double> times;
    char buf[256];
    for (int i = 0; i < Rounds + 100; ++i) {
        const auto t0 = Clock::now();
        [[maybe_unused]] ssize_t n =
            ::write(pty.master, RecordA.constData(), size_t(RecordA.size()));
        if (!readExactly(pty.master, buf, RecordA.size()))
            die("pty echo");
        if (i >= 100)
            times.push_back(us(Clock::now() - t0));
    }
    echo.join();
    return times;
}

int connectUnix(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        die("connect to the link socket");
    return fd;
}

// Reads frames until one whose verb is `verb` arrives.
QStringList nextFrame(int fd, gravlink::linkproto::FrameReader &reader, QLatin1StringView verb)
{
    QStringList f;
    for (;;) {
        while (reader.next(f) == gravlink::linkproto::DecodeStatus::Frame) {
            if (f.value(0) == verb)
                return f;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            die("link socket closed");
        reader.append(QByteArrayView(buf, n));
    }
}

// The program's side on a thread of its own, as in its own process: one
// scale of `protocol` on the pty, its links in `runtime`.
class WedgeOnThread
{
public:
    WedgeOnThread(const char *protocol, const Pty &pty, const QString &runtime)
    {
        QString why;
        const std::optional<ScaleConfig> c = scaleFromKeys(
            "bench", {{"protocol", protocol}, {"device", QString::fromLatin1(pty.name)}}, &why);
        if (!c)
            die(qPrintable(why));
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_server = new WedgeServer({*c}, ChannelEnvironment{}, {runtime});
                QStringList errors;
                if (!m_server->start(&errors))
                    die("the wedge did not start");
            },
            Qt::BlockingQueuedConnection);
    }
    ~WedgeOnThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    WedgeOnThread(const WedgeOnThread &) = delete;
    WedgeOnThread &operator=(const WedgeOnThread &) = delete;

private:
    QThread m_thread;
    QObject m_context;
    WedgeServer *m_server = nullptr;
};

// A record on the line until its weight is pushed to a link client; the
// program's side runs on a thread of its own, as in its own process.
std::vector<double> recordToData()
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    Pty pty;
    const WedgeOnThread wedge("ascii-stream", pty, runtime.path());

    const int fd = connectUnix(runtime.path() + "/gravlink-links/winwedge.sock");
    gravlink::linkproto::FrameReader reader;
    const QByteArray open = gravlink::linkproto::encodeFrame({"OPEN", "com1"}) +
                            gravlink::linkproto::encodeFrame({"ADVISE", "Weight", "HOT"});
    [[maybe_unused]] ssize_t n = ::write(fd, open.constData(), size_t(open.size()));
    nextFrame(fd, reader, QLatin1StringView("OK"));
    nextFrame(fd, reader, QLatin1StringView("OK"));
    // The port opens on the wedge's thread; the first record shows it.
    [[maybe_unused]] ssize_t m = ::write(pty.master, RecordB.constData(), size_t(RecordB.size()));
    nextFrame(fd, reader, QLatin1StringView("DATA"));

    std::vector<double> times;
    for (int i = 0; i < Rounds + 100; ++i) {
        const QByteArray &record = i % 2 == 0 ? RecordA : RecordB;
        const auto t0 = Clock::now();
        [[maybe_unused]] ssize_t k = ::write(pty.master, record.constData(), size_t(record.size()));
        nextFrame(fd, reader, QLatin1StringView("DATA"));
        if (i >= 100)
            times.push_back(us(Clock::now() - t0));
    }
    ::close(fd);
    return times;
}

struct WeighFigures
{
    std::vector<double> ping;   // PING to its answer
    std::vector<double> notice; // the command's answer to the number's notice
};

// A scale that answers every poll and every weigh request with the same
// stable weight, on its own thread; gravwedge counts a weighing at each
// weigh, and holds its number until the station is ready for it.
WeighFigures weighToNotice()
{
    constexpr int WeighRounds = 300;
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    Pty pty;
    std::atomic<bool> stop{false};
    std::thread scale([&] {
        const QByteArray stable("S S     12.345 kg\r\n");
        QByteArray in;
        while (!stop) {
            pollfd p{pty.master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(pty.master, buf, sizeof buf);
            if (n > 0)
                in.append(buf, n);
            qsizetype end;
            while ((end = in.indexOf("\r\n")) >= 0) {
                const QByteArray request = in.left(end);
                in.remove(0, end + 2);
                if (request == "SI" || request == "S") {
                    [[maybe_unused]] ssize_t k =
                        ::write(pty.master, stable.constData(), size_t(stable.size()));
                }
            }
        }
    });
    const WedgeOnThread wedge("mt-sics", pty, runtime.path());

    namespace lp = gravlink::linkproto;
    const QString socket = runtime.path() + "/gravlink-links/winwedge.sock";
    const auto send = [](int fd, const QStringList &fields) {
        const QByteArray frame = lp::encodeFrame(fields);
        [[maybe_unused]] ssize_t n = ::write(fd, frame.constData(), size_t(frame.size()));
    };
    const int command = connectUnix(socket);
    const int number = connectUnix(socket);
    lp::FrameReader commandReader;
    lp::FrameReader numberReader;
    send(command, {"OPEN", "com1"});
    send(number, {"OPEN", "com1"});
    nextFrame(command, commandReader, QLatin1StringView("OK"));
    nextFrame(number, numberReader, QLatin1StringView("OK"));

    WeighFigures figures;
    for (int i = 0; i < Rounds + 100; ++i) {
        const auto t0 = Clock::now();
        send(number, {"PING"});
        nextFrame(number, numberReader, QLatin1StringView("OK"));
        if (i >= 100)
            figures.ping.push_back(us(Clock::now() - t0));
    }
    // Until the port is open, a weigh is refused.
    const auto weighTaken = [&] {
        send(command, {"EXECUTE", "weigh"});
        QStringList f;
        for (;;) {
            while (commandReader.next(f) == lp::DecodeStatus::Frame) {
                if (f.value(0) == u"OK" || f.value(0) == u"NO")
                    return f.value(0) == u"OK";
            }
            char buf[4096];
            const ssize_t n = ::read(command, buf, sizeof buf);
            if (n <= 0)
                die("link socket closed");
            commandReader.append(QByteArrayView(buf, n));
        }
    };
    for (int tries = 0; !weighTaken(); ++tries) {
        if (tries == 100)
            die("the scale never took a weigh");
        QThread::msleep(100);
    }
    for (int i = 0; i < WeighRounds + 10; ++i) {
        if (!weighTaken())
            die("a weigh was refused");
        const auto t0 = Clock::now();
        send(number, {"ADVISE", "RecordNumber", "WARMVALUE"});
        nextFrame(number, numberReader, QLatin1StringView("NOTICE"));
        if (i >= 10)
            figures.notice.push_back(us(Clock::now() - t0));
        send(number, {"UNADVISE", "RecordNumber"});
        nextFrame(number, numberReader, QLatin1StringView("OK"));
    }
    ::close(command);
    ::close(number);
    stop = true;
    scale.join();
    return figures;
}

// CPU time of all threads of the process, from the scheduler's nanosecond
// counters (the tick counters of /proc/<pid>/stat are too coarse for a
// process that is meant to use almost nothing).
double cpuSeconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            total += f.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// The program serving a scale on a pty for `seconds`, its answers or
// stream coming from a thread here; the CPU share of one core it used.
double idleShare(const QStringList &args, const QByteArray &answerTo, const QByteArray &answer,
                 int streamMs, int seconds)
{
    QTemporaryDir runtime;
    Pty pty;
    std::atomic<bool> stop{false};
    std::thread scale([&] {
        QByteArray in;
        auto next = Clock::now();
        while (!stop) {
            pollfd p{pty.master, POLLIN, 0};
            ::poll(&p, 1, streamMs > 0 ? streamMs / 2 : 100);
            if (p.revents & POLLIN) {
                char buf[256];
                const ssize_t n = ::read(pty.master, buf, sizeof buf);
                if (n > 0)
                    in.append(buf, n);
                qsizetype at;
                while (!answerTo.isEmpty() && (at = in.indexOf(answerTo)) >= 0) {
                    in.remove(0, at + answerTo.size());
                    [[maybe_unused]] ssize_t k =
                        ::write(pty.master, answer.constData(), size_t(answer.size()));
                }
            }
            if (streamMs > 0 && Clock::now() >= next) {
                next += std::chrono::milliseconds(streamMs);
                [[maybe_unused]] ssize_t k =
                    ::write(pty.master, answer.constData(), size_t(answer.size()));
            }
        }
    });
    QProcess wedge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // Its journal of weighings goes with the run, not into the tester's home.
    env.insert("XDG_STATE_HOME", runtime.path());
    wedge.setProcessEnvironment(env);
    wedge.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    wedge.start(QStringLiteral(GRAVWEDGE_PATH),
                QStringList{"--device", QString::fromLatin1(pty.name)} + args);
    if (!wedge.waitForStarted())
        die("gravwedge did not start");
    QThread::msleep(1000); // past the start
    const double before = cpuSeconds(wedge.processId());
    const auto t0 = Clock::now();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const double used = cpuSeconds(wedge.processId()) - before;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    wedge.terminate();
    wedge.waitForFinished(5000);
    stop = true;
    scale.join();
    return 100.0 * used / wall;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    if (argc > 2 && qstrcmp(argv[1], "--seconds") == 0)
        seconds = std::max(1, atoi(argv[2]));

    const std::vector<double> base = ptyPingPong();
    const std::vector<double> wedge = recordToData();
    std::printf("%-40s p50 %8.1f us  p99 %8.1f us\n", "pty ping-pong (baseline, 18 bytes)",
                p50(base), p99(base));
    std::printf("%-40s p50 %8.1f us  p99 %8.1f us  ratio p50 %5.2fx  p99 %5.2fx  (goal <= 2x)\n",
                "record on the line -> DATA at a client", p50(wedge), p99(wedge),
                p50(wedge) / p50(base), p99(wedge) / p99(base));

    const WeighFigures weigh = weighToNotice();
    std::printf("%-40s p50 %8.1f us  p99 %8.1f us\n", "PING round trip (baseline)", p50(weigh.ping),
                p99(weigh.ping));
    std::printf("%-40s p50 %8.1f us  p99 %8.1f us  ratio p50 %5.2fx  p99 %5.2fx  (goal <= 2x; "
                "limit 1x: the advise's round trip)\n",
                "weigh answered -> number's NOTICE", p50(weigh.notice), p99(weigh.notice),
                p50(weigh.notice) / p50(weigh.ping), p99(weigh.notice) / p99(weigh.ping));

    const double polled =
        idleShare({"--protocol", "mt-sics"}, "SI\r\n", "S S     12.345 kg\r\n", 0, seconds);
    std::printf("%-40s %6.3f %% of a core over %d s  (goal < 1 %%)\n",
                "CPU, one scale polled every 500 ms", polled, seconds);
    const double streamed =
        idleShare({"--protocol", "ascii-stream"}, {}, "ST,GS,+  1.234kg\r\n", 100, seconds);
    std::printf("%-40s %6.3f %% of a core over %d s  (goal < 1 %%)\n",
                "CPU, one scale streaming 10 records/s", streamed, seconds);
    return 0;
}
