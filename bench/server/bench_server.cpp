// bench_server: gravlink's round trip of HU_GET_VELL_DATA against the
// library's echo server, both over the same loopback transport in the same
// run, and gravlink's CPU use while it idles with a connection open.
//
// Needs gravlink and vell_echo_server next to this program (the build's bin
// folder). Takes no arguments and finishes in about half a minute.
#include "vellclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Each wait gets this full budget of its own: process start, port file, connect, every single call
// and the final exit. start() alone can therefore take up to three times this long before it gives
// up.
constexpr int kTimeoutMs = 20000;
// 50 rounds of 100 calls give 5000 samples per peer, so about 50 of them lie above the p99.
constexpr int kRounds = 50;
constexpr int kCallsPerRound = 100;
constexpr int kIdleSeconds = 10;

// One measured program together with the client side that talks to it. A handle of 0 means not
// opened yet; start() fills in everything but micros, which callRound() appends to.
struct Peer
{
    QString name;
    std::unique_ptr<QProcess> process;
    VellHandle connection = 0;
    VellHandle space = 0;
    std::vector<double> micros;
};

// Launches the program, learns its port from a file, connects and builds the one parameter space
// that all later calls reuse. The directory must outlive the process, since its runtime and
// configuration paths point there.
bool start(Peer &peer, const QString &program, const QTemporaryDir &dir)
{
    // Named after the peer because both share the directory; with one common name the second start
    // could read the first one's port.
    const QString portFile = dir.filePath(peer.name + QStringLiteral(".port"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    peer.process = std::make_unique<QProcess>();
    peer.process->setProcessEnvironment(environment);
    peer.process->setProcessChannelMode(QProcess::ForwardedChannels);
    peer.process->start(program,
                        {QStringLiteral("port=0"), QStringLiteral("portfile=") + portFile});
    if (!peer.process->waitForStarted(kTimeoutMs))
        return false;

    // 0 stands for "not known yet": a file that exists but is still empty also converts to 0, so
    // the loop keeps polling until a number appears or the deadline passes.
    int port = 0;
    QDeadlineTimer deadline(kTimeoutMs);
    while (port == 0 && !deadline.hasExpired()) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly))
            port = file.readAll().trimmed().toInt();
        else
            QThread::msleep(10);
    }
    char why[256] = {};
    // Without a port no connection is tried, and the message below then ends with an empty reason.
    peer.connection = port ? VellClientOpen("127.0.0.1", port, kTimeoutMs, why, sizeof why) : 0;
    if (!peer.connection) {
        std::fprintf(stderr, "bench_server: %s did not come up: %s\n", qPrintable(peer.name), why);
        return false;
    }
    peer.space = VellAllocParamSpace(0, 0, 1);
    VellAddTable(peer.space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    // 78 blanks plus the 10 characters of the padded name make 88, the row width given to
    // VellAddTable above.
    const QByteArray line = QByteArray(78, ' ') + "Waage1    ";
    VellTableAppendLine(VellGetTableHandle(peer.space, 0), line.constData());
    return true;
}

// Appends one time per call and stops at the first failure. Samples pile up across rounds, so the
// caller has to clear those of the warm-up.
bool callRound(Peer &peer, int calls)
{
    QElapsedTimer timer;
    for (int i = 0; i < calls; ++i) {
        // Restarted for each call, so that storing the previous sample isn't counted.
        timer.start();
        const VellStatus status =
            VellClientCall(peer.connection, "HU_GET_VELL_DATA", peer.space, kTimeoutMs);
        const qint64 ns = timer.nsecsElapsed();
        if (status != VELL_OK) {
            std::fprintf(stderr, "bench_server: %s: call failed: %s\n", qPrintable(peer.name),
                         VellClientErrorText(peer.connection));
            return false;
        }
        peer.micros.push_back(double(ns) / 1000.0);
    }
    return true;
}

// Nearest-rank percentile on a sorted copy, leaving the caller's samples in order. With 5000
// values, p 0.99 gives 0.99 * 4999 + 0.5 = 4949.51, hence index 4949. The list must not be empty,
// because size() - 1 would wrap around.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * double(values.size() - 1) + 0.5);
    return values[index];
}

// utime + stime of a process in clock ticks, -1 when unreadable.
long long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The split starts at field 3, so an index is the field number minus 3, and 13 entries are the
    // least that include field 15.
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong(); // fields 14 and 15 of stat
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString bin = QCoreApplication::applicationDirPath();

    // Declared after dir and so destroyed before it: on an early return the QProcess destructors
    // kill the children while their directory still exists.
    Peer echo{QStringLiteral("vell_echo_server"), {}, 0, 0, {}};
    Peer server{QStringLiteral("gravlink"), {}, 0, 0, {}};
    if (!start(echo, bin + QStringLiteral("/vell_echo_server"), dir) ||
        !start(server, bin + QStringLiteral("/gravlink"), dir))
        return 1;

    // Warm up both, then alternate rounds so that drift of a shared machine
    // falls on both alike.
    if (!callRound(echo, 100) || !callRound(server, 100))
        return 1;
    // Warm-up calls have to go, since the rates below divide the number of samples by the time of
    // the measured rounds alone.
    echo.micros.clear();
    server.micros.clear();
    QElapsedTimer wall;
    qint64 echoNs = 0;
    qint64 serverNs = 0;
    for (int round = 0; round < kRounds; ++round) {
        wall.start();
        if (!callRound(echo, kCallsPerRound))
            return 1;
        echoNs += wall.nsecsElapsed();
        wall.start();
        if (!callRound(server, kCallsPerRound))
            return 1;
        serverNs += wall.nsecsElapsed();
    }

    const double echoP50 = percentile(echo.micros, 0.50);
    const double echoP99 = percentile(echo.micros, 0.99);
    const double serverP50 = percentile(server.micros, 0.50);
    const double serverP99 = percentile(server.micros, 0.99);
    const double echoRate = double(echo.micros.size()) / (double(echoNs) / 1e9);
    const double serverRate = double(server.micros.size()) / (double(serverNs) / 1e9);

    std::printf("round trip of HU_GET_VELL_DATA, %d calls each, loopback\n",
                kRounds * kCallsPerRound);
    std::printf("  %-18s p50 %8.1f us  p99 %8.1f us  %9.0f calls/s\n", "vell_echo_server", echoP50,
                echoP99, echoRate);
    std::printf("  %-18s p50 %8.1f us  p99 %8.1f us  %9.0f calls/s\n", "gravlink", serverP50,
                serverP99, serverRate);
    const double ratioP50 = serverP50 / echoP50;
    std::printf(
        "  ratio gravlink/echo: p50 %.2fx  p99 %.2fx  calls/s %.2fx  (goal p50 <= 1.30x: %s)\n",
        ratioP50, serverP99 / echoP99, serverRate / echoRate, ratioP50 <= 1.30 ? "met" : "missed");

    // Both hold their connection open and wait for the next call.
    const long long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // Both readings take the peers in the same order, so each gets about the same span between its
    // two values.
    const long long echoBefore = cpuTicks(echo.process->processId());
    const long long serverBefore = cpuTicks(server.process->processId());
    QThread::sleep(kIdleSeconds);
    const long long echoAfter = cpuTicks(echo.process->processId());
    const long long serverAfter = cpuTicks(server.process->processId());
    if (echoBefore < 0 || serverBefore < 0 || echoAfter < 0 || serverAfter < 0)
        return 1;
    // With 100 ticks per second, 10 s make 1000 ticks, so 5 ticks used come out as 0.50 %.
    const double echoPercent =
        100.0 * double(echoAfter - echoBefore) / double(ticksPerSecond * kIdleSeconds);
    const double serverPercent =
        100.0 * double(serverAfter - serverBefore) / double(ticksPerSecond * kIdleSeconds);
    std::printf("idle for %d s with a connection open, CPU of one core\n", kIdleSeconds);
    std::printf("  %-18s %6.2f %%  (%lld ticks)\n", "vell_echo_server", echoPercent,
                echoAfter - echoBefore);
    std::printf("  %-18s %6.2f %%  (%lld ticks)\n", "gravlink", serverPercent,
                serverAfter - serverBefore);
    // The goal is judged on gravlink's own share, not on the difference printed before it. A
    // missed goal doesn't change the exit code.
    std::printf("  gravlink minus echo: %+.2f %% of a core  (goal gravlink <= 1%%: %s)\n",
                serverPercent - echoPercent, serverPercent <= 1.0 ? "met" : "missed");

    // Closing ends both servers.
    VellFreeParamSpace(echo.space);
    VellFreeParamSpace(server.space);
    // Has to come before the waits below, which would otherwise run until their timeout.
    VellClientClose(echo.connection);
    VellClientClose(server.connection);
    echo.process->waitForFinished(kTimeoutMs);
    server.process->waitForFinished(kTimeoutMs);
    return 0;
}
