// The link layer against the simulator, a process of its own, with a bare
// Unix-socket round trip to a second process as the baseline. Each timed
// link operation is preceded by one baseline round trip, so that both see
// the same load of a shared machine; each figure is the ratio of its median
// to the median of the round trips taken beside it, printed with its goal.
//
// Figures, and why their goals are what they are:
// - hot link open to first value (connect, OPEN and ADVISE in one write,
//   two answers): one round trip plus a connect; goal <= 3x.
// - re-open on a kept conversation whose advise has been stopped: one
//   ADVISE, one answer; goal <= 2x. Below the fresh open, this is what the
//   kept conversation is worth.
// - re-open right after mode 0 (the link setup's way: 0, then the same
//   mode): nothing goes out; goal <= 0.5x. Below the kept re-open, this is
//   what taking up a pending stop is worth.
// - push to change event: a control line to the simulator and its DATA to
//   the field, two one-way hops as the round trip has; goal <= 1.5x.
// - notice to running number: a control line, the NOTICE with its value,
//   and the notify handler's switch to mode 1 with the new number in the
//   text; goal <= 1.5x (the switch waits for no answer).
#include "LinkField.h"
#include "LinkFrame.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using gravlink::links::LinkField;

namespace {

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "bench_links: %s\n", why);
    std::exit(1);
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

double p99(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return us[static_cast<size_t>(0.99 * double(us.size() - 1))];
}

bool readFull(int fd, char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// A child process that echoes every block of `bytes` bytes on a socket
// pair: the bare round trip between two processes that the link layer's
// figures are measured against. The child uses plain system calls only.
class EchoProcess
{
public:
    explicit EchoProcess(size_t bytes) : m_bytes(bytes)
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            fail("no socket pair");
        m_pid = ::fork();
        if (m_pid < 0)
            fail("cannot fork");
        if (m_pid == 0) {
            ::close(sv[0]);
            std::vector<char> buf(bytes);
            while (readFull(sv[1], buf.data(), bytes)) {
                if (::write(sv[1], buf.data(), bytes) != ssize_t(bytes))
                    break;
            }
            ::_exit(0);
        }
        ::close(sv[1]);
        m_fd = sv[0];
    }
    ~EchoProcess()
    {
        ::close(m_fd);
        ::waitpid(m_pid, nullptr, 0);
    }
    double roundTrip()
    {
        std::vector<char> msg(m_bytes, 'x');
        const auto t0 = Clock::now();
        if (::write(m_fd, msg.data(), m_bytes) != ssize_t(m_bytes) ||
            !readFull(m_fd, msg.data(), m_bytes))
            fail("the echo process went away");
        return microseconds(Clock::now() - t0);
    }

private:
    size_t m_bytes;
    pid_t m_pid = -1;
    int m_fd = -1;
};

// The simulator, its control lines written straight into a FIFO so that
// sending one costs one write.
class Simulator
{
public:
    explicit Simulator(const QString &dir)
    {
        const QString fifo = dir + QStringLiteral("/control");
        const QString ready = dir + QStringLiteral("/ready");
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            fail("cannot make the control FIFO");
        // Read and write: the open does not wait for the reader, and the
        // simulator never sees the end of its input while this lives.
        m_control = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        if (m_control < 0)
            fail("cannot open the control FIFO");
        m_process.setStandardInputFile(fifo);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(SCALESIM_PATH), {QStringLiteral("--ready-file"), ready});
        for (int i = 0; i < 1000 && !QFile::exists(ready); ++i)
            ::usleep(10000);
        if (!QFile::exists(ready))
            fail("the simulator did not start");
    }
    ~Simulator()
    {
        control("quit");
        m_process.waitForFinished(10000);
        ::close(m_control);
    }
    void control(const QByteArray &line)
    {
        const QByteArray l = line + '\n';
        if (::write(m_control, l.constData(), size_t(l.size())) != l.size())
            fail("cannot write to the simulator");
    }

private:
    QProcess m_process;
    int m_control = -1;
};

struct Figure
{
    const char *name;
    double goal;
    std::vector<double> us;
    std::vector<double> base;
};

size_t frameBytes(const QStringList &a, const QStringList &b = {})
{
    qsizetype n = gravlink::linkproto::encodeFrame(a).size();
    if (!b.isEmpty())
        n += gravlink::linkproto::encodeFrame(b).size();
    return static_cast<size_t>(n);
}

// Runs the event loop until `done` holds; a value that never comes ends the
// benchmark rather than hanging it.
template <typename F> void waitFor(F done)
{
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (Clock::now() > until)
            fail("a value did not arrive");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    Simulator sim(runtime.path());

    const QString topic = QStringLiteral("BSP|HUScale");
    const QString gross = QStringLiteral("GrossWeight");
    const QString counter = QStringLiteral("ConsecutiveNumber");
    const int rounds = 1000;
    EchoProcess echoOpen(frameBytes({QStringLiteral("OPEN"), QStringLiteral("HUScale")},
                                    {QStringLiteral("ADVISE"), gross, QStringLiteral("HOT")}));
    EchoProcess echoPush(frameBytes({QStringLiteral("DATA"), gross, QStringLiteral("1,250")}));

    Figure fresh{"hot link open to first value", 3.0, {}, {}};
    Figure kept{"re-open on a kept conversation", 2.0, {}, {}};
    Figure again{"re-open right after mode 0", 0.5, {}, {}};
    Figure push{"push to change event", 1.5, {}, {}};
    Figure notice{"notice to running number", 1.5, {}, {}};

    for (int i = 0; i < rounds; ++i) {
        // A new field each time, so connect, OPEN and ADVISE all go out.
        // Only the open is timed, not the close of the one before.
        fresh.base.push_back(echoOpen.roundTrip());
        auto once = std::make_unique<LinkField>();
        once->setTopic(topic);
        once->setItem(gross);
        const auto t0 = Clock::now();
        if (!once->setMode(1))
            fail("the link did not open");
        fresh.us.push_back(microseconds(Clock::now() - t0));
        once.reset();
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }

    LinkField field;
    field.setTopic(topic);
    field.setItem(gross);
    for (int i = 0; i < rounds; ++i) {
        // The stop has gone out at the event-loop pass: one ADVISE.
        field.setMode(0);
        QCoreApplication::processEvents();
        kept.base.push_back(echoOpen.roundTrip());
        const auto t0 = Clock::now();
        if (!field.setMode(1))
            fail("the link did not open");
        kept.us.push_back(microseconds(Clock::now() - t0));
    }
    for (int i = 0; i < rounds; ++i) {
        again.base.push_back(echoOpen.roundTrip());
        field.setMode(0);
        const auto t0 = Clock::now();
        if (!field.setMode(1))
            fail("the link did not open");
        again.us.push_back(microseconds(Clock::now() - t0));
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }

    Clock::time_point sentAt;
    bool arrived = false;
    QObject::connect(&field, &LinkField::changed, &field, [&] {
        push.us.push_back(microseconds(Clock::now() - sentAt));
        arrived = true;
    });
    for (int i = 0; i < rounds; ++i) {
        push.base.push_back(echoPush.roundTrip());
        arrived = false;
        sentAt = Clock::now();
        sim.control("weight " + QByteArray::number(i % 2 == 0 ? 2 : 3));
        waitFor([&] { return arrived; });
    }
    field.setMode(0);

    LinkField number;
    number.setTopic(topic);
    number.setItem(counter);
    QString seen;
    QObject::connect(&number, &LinkField::notified, &number, [&] {
        if (!number.setMode(1))
            fail("the switch to mode 1 failed");
        seen = number.text();
        notice.us.push_back(microseconds(Clock::now() - sentAt));
    });
    for (int i = 0; i < rounds; ++i) {
        if (!number.setMode(3))
            fail("the warm link did not open");
        QCoreApplication::processEvents();
        notice.base.push_back(echoPush.roundTrip());
        const QByteArray value = QByteArray::number(2000 + i);
        seen.clear();
        sentAt = Clock::now();
        sim.control("counter " + value);
        waitFor([&] { return !seen.isEmpty(); });
        if (seen != QString::fromLatin1(value))
            fail("the running number in the text is not the new one");
    }

    std::printf("bench_links: %d rounds each, against scalesim in its own process; baseline: "
                "a Unix-socket round trip to a second process, one before each timed step\n",
                rounds);
    bool allMet = true;
    for (const Figure *f : {&fresh, &kept, &again, &push, &notice}) {
        const double ratio = median(f->us) / median(f->base);
        allMet = allMet && ratio <= f->goal;
        std::printf("%-32s p50 %7.1f us  p99 %8.1f us  baseline p50 %6.1f us  "
                    "ratio %5.2fx  (goal <= %.1fx): %s\n",
                    f->name, median(f->us), p99(f->us), median(f->base), ratio, f->goal,
                    ratio <= f->goal ? "met" : "not met");
    }
    std::printf("bench_links: %s\n", allMet ? "all goals met" : "some goals not met");
    return 0;
}
