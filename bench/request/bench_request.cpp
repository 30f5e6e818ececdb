// bench_request: what a weight request costs in gravlink with its real
// acquisition against the scale simulator, each figure against a baseline
// measured in the same run:
//   - a call that sets the links up (9-character scale name), and
//   - a call that does not (10-character name, repeated),
//     both against the round trip of the library's echo server;
//   - the time from a new running number at the simulator to the reply at
//     the caller, against an echo round trip made after the same idle pause
//     (waking from a pause costs every process on the way);
//   - a call that sets the links up while the scale program holds many
//     other conversations, against the same calls without them;
//   - gravlink's CPU use while idle, connected between calls and while a
//     call waits for a running number, as a share of one core;
//   - gravlink's peak memory (VmHWM) against a Qt Widgets program that
//     shows one text field;
//   - the call without link set-up with the journal on against the same
//     call of a gravlink whose journal is off, and over 100,000 calls the
//     journal file's size per row and gravlink's resident memory.
//
// Needs gravlink, vell_echo_server, scalesim and baseline_plain_window
// next to this program. Runs in a few minutes; --calls-only gives the call
// figures alone, for a quick look; --instructions instead counts the
// user-space instructions of a call under callgrind (valgrind), which do
// not depend on a shared machine's load.
// Everything runs offscreen in throwaway runtime and settings folders, each
// process on a CPU of its own among four that share a cache, when there are
// (CpuPlacement): a baseline and the server measured against it run on the
// same CPU, called from the same other one.
#include "CpuPlacement.h"
#include "Presets.h"
#include "SettingsFile.h"
#include "vellclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTimeoutMs = 20000;
constexpr int kEchoCalls = 2000;
constexpr int kSetupCalls = 1000;
constexpr int kPlainCalls = 2000;
constexpr int kCounterCalls = 40;
constexpr int kIdleSeconds = 60; // one liveness interval between calls, six during a wait
constexpr int kOtherConversations = 1000;
constexpr int kJournalCalls = 10000;
constexpr int kManyCalls = 100000;

const char *const kSetupScale = "PT0000009";  // 9 characters: set up on every call
const char *const kPlainScale = "PT00000010"; // 10 characters: set up once
const char *const kCounterScale = "PT03";     // post registration, waits every call

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_request: %s\n", qPrintable(why));
    std::exit(1);
}

void waitForFile(const QString &path, const QProcess &process, int timeoutMs = kTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!QFileInfo(path).size()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
            fail(QStringLiteral("%1 did not come up").arg(process.program()));
        }
        QThread::msleep(5);
    }
}

void startProcess(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(kTimeoutMs)) {
        fail(QStringLiteral("cannot start %1").arg(program));
    }
}

const CpuPlacement &placement()
{
    static const CpuPlacement chosen = CpuPlacement::choose();
    return chosen;
}

// A remote-call server started with a port file, and one connection to it;
// `launcher`, when given, runs it (a program and its arguments before the
// server's own).
struct Server
{
    QProcess process;
    VellHandle connection = 0;

    void start(const QString &program, const QString &portFile,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               const QStringList &launcher = {})
    {
        process.setProcessEnvironment(environment);
        const QStringList own = {QStringLiteral("port=0"), QStringLiteral("portfile=") + portFile};
        if (launcher.isEmpty())
            startProcess(process, program, own);
        else
            startProcess(process, launcher.first(), launcher.mid(1) + QStringList{program} + own);
        waitForFile(portFile, process, launcher.isEmpty() ? kTimeoutMs : 6 * kTimeoutMs);
        QFile file(portFile);
        if (!file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("cannot read %1").arg(portFile));
        }
        const int port = file.readAll().trimmed().toInt();
        char why[256] = {};
        connection = VellClientOpen("127.0.0.1", port, kTimeoutMs, why, sizeof why);
        if (!connection) {
            fail(QStringLiteral("cannot connect to %1: %2")
                     .arg(program, QString::fromLocal8Bit(why)));
        }
        pin();
    }

    // Again after the first calls: a thread started on the way is placed too.
    void pin() const { placement().pinServer(process.processId()); }
};

// Calls made on each connection: a journal's rows.
std::map<VellHandle, long long> &callCounts()
{
    static std::map<VellHandle, long long> counts;
    return counts;
}

long long callsTo(VellHandle connection)
{
    return callCounts()[connection];
}

// One call of HU_GET_VELL_DATA for `scale`; returns line 1 of the reply.
QByteArray call(VellHandle connection, const char *scale, double *micros = nullptr,
                int timeoutMs = kTimeoutMs)
{
    ++callCounts()[connection];
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    const VellHandle table = VellGetTableHandle(space, 0);
    const QByteArray line = QByteArray(78, ' ') + QByteArray(scale).leftJustified(10, ' ');
    VellTableAppendLine(table, line.constData());
    QElapsedTimer timer;
    timer.start();
    const VellStatus status = VellClientCall(connection, "HU_GET_VELL_DATA", space, timeoutMs);
    if (micros) {
        *micros = double(timer.nsecsElapsed()) / 1000.0;
    }
    if (status != VELL_OK) {
        fail(QStringLiteral("call for %1 failed: %2")
                 .arg(QString::fromLatin1(scale),
                      QString::fromLocal8Bit(VellClientErrorText(connection))));
    }
    QByteArray reply(static_cast<const char *>(ItGetLine(table, 1)), 88);
    VellFreeParamSpace(space);
    return reply;
}

std::vector<double> timedCalls(VellHandle connection, const char *scale, int count)
{
    std::vector<double> micros;
    micros.reserve(count);
    for (int i = 0; i < count; ++i) {
        double us = 0;
        call(connection, scale, &us);
        micros.push_back(us);
    }
    return micros;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * double(values.size() - 1) + 0.5);
    return values[index];
}

long long cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// How often the process's threads have gone to sleep and been woken since
// they started (voluntary context switches, summed over its threads).
long long wakeUps(qint64 pid)
{
    long long sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                sum += line.mid(24).trimmed().toLongLong();
        }
    }
    return sum;
}

// Peak (VmHWM) or current (VmRSS) resident set of a running process in kB,
// -1 when unreadable.
long long peakKilobytes(qint64 pid, const char *which = "VmHWM:")
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(which)) {
            return line.mid(qstrlen(which)).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

void writeScale(const QString &scale, const gravlink::settings::ScaleSettings &values)
{
    gravlink::settings::SettingsFile file(gravlink::settings::SettingsFile::defaultPath());
    for (const gravlink::settings::ScaleSettingKey &entry : gravlink::settings::scaleSettingKeys())
        file.WriteSetting(QStringLiteral("TARAGATE"), scale, QString::fromLatin1(entry.key),
                          values.*entry.member);
    QString error;
    if (!file.commit(&error)) {
        fail(error);
    }
}

// The median against the baseline's median decides the goal; p99 is shown.
// `limit` is what the protocol forces: the round trips a call cannot do
// without, each counted as one baseline round trip; `why` names them.
void printLatency(const char *name, const std::vector<double> &us, const std::vector<double> &base,
                  const char *baseName, double goal, double limit, const char *why)
{
    const double p50 = percentile(us, 0.5);
    const double p99 = percentile(us, 0.99);
    const double ratio = p50 / percentile(base, 0.5);
    std::printf("  %-36s p50 %8.1f us  p99 %8.1f us  %7.0f /s  p50 %.2fx %s, p99 %.2fx "
                "(goal <= %gx: %s; limit %.1fx: %s)\n",
                name, p50, p99, 1e6 / p50, ratio, baseName, p99 / percentile(base, 0.99), goal,
                ratio <= goal ? "met" : "missed", limit, why);
}

// gravlink's CPU use over an idle minute, against the goal of 1 %, and its
// wake-ups against `goal` (none when negative).
void printIdle(qint64 pid, const char *state, int goal, const char *why)
{
    const long long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const long long before = cpuTicks(pid);
    const long long wokenBefore = wakeUps(pid);
    std::fprintf(stderr, "bench_request: gravlink idle (%s) for %d s\n", state, kIdleSeconds);
    QThread::sleep(kIdleSeconds);
    const long long after = cpuTicks(pid);
    const long long woken = wakeUps(pid) - wokenBefore;
    const double percent = 100.0 * double(after - before) / double(ticksPerSecond * kIdleSeconds);
    std::printf("  %-36s CPU %.2f %% of one core (%lld ticks in %d s)  (goal <= 1%%: %s)\n", state,
                percent, after - before, kIdleSeconds, percent <= 1.0 ? "met" : "missed");
    std::printf("  %-36s %lld wake-ups in %d s", "", woken, kIdleSeconds);
    if (goal >= 0)
        std::printf("  (goal <= %d: %s; %s)", goal, woken <= goal ? "met" : "missed", why);
    else
        std::printf("  (%s)", why);
    std::printf("\n");
}

// Growth: `calls` calls of `scale`, their median per tenth; flat when the
// last tenth's median stays within 10 % of the first's. `base` is the
// median of the same calls in the smallest set-up, or 0 for that one.
double printGrowth(VellHandle connection, const char *scale, const char *name, int calls,
                   double base)
{
    const std::vector<double> us = timedCalls(connection, scale, calls);
    const auto tenth = [&](int i) {
        return percentile(
            std::vector<double>(us.begin() + i * (calls / 10), us.begin() + (i + 1) * (calls / 10)),
            0.5);
    };
    const double first = tenth(0);
    const double last = tenth(9);
    const double p50 = percentile(us, 0.5);
    std::printf("  %-36s p50 %8.1f us  first tenth %7.1f us, last %7.1f us: %.2fx (flat: %s)", name,
                p50, first, last, last / first, last <= first * 1.1 ? "yes" : "no");
    if (base > 0)
        std::printf("  %.2fx the smallest", p50 / base);
    std::printf("\n");
    return p50;
}

// `count` more scales in the settings file, in one commit.
void addScales(int from, int count, const gravlink::settings::ScaleSettings &values)
{
    gravlink::settings::SettingsFile file(gravlink::settings::SettingsFile::defaultPath());
    for (int i = from; i < from + count; ++i) {
        for (const gravlink::settings::ScaleSettingKey &entry :
             gravlink::settings::scaleSettingKeys())
            file.WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("GROW%1").arg(i),
                              QString::fromLatin1(entry.key), values.*entry.member);
    }
    QString error;
    if (!file.commit(&error))
        fail(error);
}

// The user-space instructions that one call costs a server, counted by
// callgrind: the difference of two runs that differ only in their number
// of calls, so that the start and the end cancel out. Unlike the times
// above it does not depend on the neighbours' load, so a change of the
// server's own work of more than about a sixth shows in it; what is left
// varies with timing (whether an answer comes before the server sleeps,
// how the journal's thread batches its rows): up to about 15 % between
// runs, more for the journal's. It leaves out the kernel's part (the
// system calls, the wake-ups). Counted for the thread that serves the
// calls, and for all threads (a journal's mover included).
constexpr int kCountedCallsFew = 200;
constexpr int kCountedCallsMany = 1200;

struct Instructions
{
    double serving = -1; // the main thread's, per call; -1: valgrind cannot be run
    double all = -1;
};

Instructions instructionsPerCall(const QString &program, const char *scale,
                                 const QTemporaryDir &dir, const QProcessEnvironment &environment)
{
    long long serving[2] = {};
    long long all[2] = {};
    const int calls[2] = {kCountedCallsFew, kCountedCallsMany};
    QDir folder(dir.filePath(QStringLiteral("callgrind")));
    for (int run = 0; run < 2; ++run) {
        folder.removeRecursively();
        QDir().mkpath(folder.path());
        const QString portFile = dir.filePath(QStringLiteral("counted.port"));
        QFile::remove(portFile);
        Server server;
        // One file per thread: out-01 is the main thread's.
        server.start(
            program, portFile, environment,
            {QStringLiteral("valgrind"), QStringLiteral("-q"), QStringLiteral("--tool=callgrind"),
             QStringLiteral("--separate-threads=yes"),
             QStringLiteral("--callgrind-out-file=") + folder.filePath(QStringLiteral("out"))});
        timedCalls(server.connection, scale, calls[run]);
        // A journal's rows that its thread has not moved yet are moved by
        // the main thread when the program ends: let its thread catch up
        // first, so that the serving thread's count is the calls' alone.
        QThread::sleep(3);
        VellClientClose(server.connection);
        if (!server.process.waitForFinished(6 * kTimeoutMs))
            fail(QStringLiteral("%1 under callgrind did not end").arg(program));
        for (const QString &name : folder.entryList(QDir::Files)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // "totals: N" (or "summary: N") holds the thread's instructions.
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (!line.startsWith("totals:") && !line.startsWith("summary:"))
                    continue;
                const long long n = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                all[run] += n;
                if (name.endsWith(QStringLiteral("-01")))
                    serving[run] = n;
                break;
            }
        }
        if (serving[run] <= 0)
            return {};
    }
    const double more = double(calls[1] - calls[0]);
    return {double(serving[1] - serving[0]) / more, double(all[1] - all[0]) / more};
}

void printInstructions(const QString &bin, const QTemporaryDir &dir,
                       const QString &unjournaledConfig)
{
    if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty()) {
        std::printf("user-space instructions per call: valgrind is not installed (Debian "
                    "package valgrind)\n");
        return;
    }
    QProcessEnvironment journalOff = QProcessEnvironment::systemEnvironment();
    journalOff.insert(QStringLiteral("XDG_CONFIG_HOME"), unjournaledConfig);
    const QProcessEnvironment journalOn = QProcessEnvironment::systemEnvironment();
    const Instructions echo =
        instructionsPerCall(bin + QStringLiteral("vell_echo_server"), kPlainScale, dir, journalOn);
    if (echo.serving <= 0) {
        std::printf("user-space instructions per call: valgrind cannot be run here\n");
        return;
    }
    std::printf("user-space instructions per call (callgrind, %d calls against %d): the serving "
                "thread, and all threads\n",
                kCountedCallsMany, kCountedCallsFew);
    std::printf("  %-36s %8.0f  (baseline)\n", "vell_echo_server", echo.serving);
    const struct
    {
        const char *name;
        const char *scale;
        const QProcessEnvironment &environment;
    } cases[] = {{"call without set-up, journal off", kPlainScale, journalOff},
                 {"call without set-up, journal on", kPlainScale, journalOn},
                 {"call with set-up, journal off", kSetupScale, journalOff}};
    for (const auto &c : cases) {
        const Instructions per =
            instructionsPerCall(bin + QStringLiteral("gravlink"), c.scale, dir, c.environment);
        std::printf("  %-36s %8.0f  %.2fx echo; all threads %.0f\n", c.name, per.serving,
                    per.serving / echo.serving, per.all);
    }
}

} // namespace

// The journal's cost: the call without link set-up on `journaled` against
// the same call on a second gravlink with the journal off, in alternating
// slices; then many calls on `journaled`, its resident memory after the
// first half of them and after all.
void journalFigures(Server &journaled, VellHandle echo, const QString &bin,
                    const QTemporaryDir &dir, const QString &unjournaledConfig)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), unjournaledConfig);
    Server unjournaled;
    unjournaled.start(bin + QStringLiteral("gravlink"),
                      dir.filePath(QStringLiteral("gravlink-off.port")), environment);
    timedCalls(unjournaled.connection, kPlainScale, 50);
    unjournaled.pin();
    call(journaled.connection, kPlainScale);

    std::vector<double> onUs;
    std::vector<double> offUs;
    std::vector<double> echoUs;
    for (int slice = 0; slice < 10; ++slice) {
        const auto e = timedCalls(echo, kPlainScale, kJournalCalls / 10);
        echoUs.insert(echoUs.end(), e.begin(), e.end());
        const auto off = timedCalls(unjournaled.connection, kPlainScale, kJournalCalls / 10);
        const auto on = timedCalls(journaled.connection, kPlainScale, kJournalCalls / 10);
        offUs.insert(offUs.end(), off.begin(), off.end());
        onUs.insert(onUs.end(), on.begin(), on.end());
    }
    VellClientClose(unjournaled.connection);
    unjournaled.process.waitForFinished(kTimeoutMs);

    std::printf("the journal of calls\n");
    std::printf("  %-36s p50 %8.1f us  p99 %8.1f us  %7.0f /s  (baseline)\n",
                "call without set-up, journal off", percentile(offUs, 0.5), percentile(offUs, 0.99),
                1e6 / percentile(offUs, 0.5));
    printLatency("call without set-up, journal on", onUs, offUs, "off", 1.15, 1.0,
                 "the same call, its row in the file's cache");
    // The link side's share alone: the call without its journal row against
    // the echo round trip, as the first figure is with it.
    printLatency("journal off, against the echo", offUs, echoUs, "echo", 1.1, 1.0,
                 "the call's round trip");

    const qint64 pid = journaled.process.processId();
    timedCalls(journaled.connection, kPlainScale, kManyCalls / 2);
    const long long earlyKb = peakKilobytes(pid, "VmRSS:");
    timedCalls(journaled.connection, kPlainScale, kManyCalls - kManyCalls / 2);
    const long long lateKb = peakKilobytes(pid, "VmRSS:");
    if (earlyKb <= 0 || lateKb <= 0) {
        fail(QStringLiteral("cannot read VmRSS"));
    }
    std::printf("  %-36s %8lld kB after %d calls  (baseline)\n", "gravlink resident, journal on",
                earlyKb, kManyCalls / 2);
    std::printf("  %-36s %8lld kB after %d calls  %.2fx  (flat: %s)\n", "", lateKb, kManyCalls,
                double(lateKb) / double(earlyKb), lateKb <= earlyKb * 102 / 100 ? "yes" : "no");
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Before anything starts: the children begin where the bench runs, and
    // are placed once they are up.
    placement().pinBench();
    // The crowd of other conversations needs a descriptor each, here and in
    // the simulator, which inherits the limit.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        fail(QStringLiteral("no temporary folder"));
    }
    const QString runtime = dir.filePath(QStringLiteral("run"));
    const QString config = dir.filePath(QStringLiteral("config"));
    QDir().mkpath(runtime);
    QDir().mkpath(config);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Inherited by every child: none of them may see the user's own
    // settings, scale programs or display.
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString bin = QCoreApplication::applicationDirPath() + QLatin1Char('/');

    // The simple suggestion for the set-up figures (its command registers
    // nothing); post registration with a command that registers nothing
    // for the running number, so that only the bench's new number ends the
    // wait. The window is shown, as on a station.
    const gravlink::settings::ScaleSettings simple =
        gravlink::setup::findPreset(gravlink::setup::kBizerbaPreset)->fields;
    writeScale(QString::fromLatin1(kSetupScale), simple);
    writeScale(QString::fromLatin1(kPlainScale), simple);
    auto counter = simple;
    counter.LinkScaleId = QStringLiteral("SystemNumber");
    counter.LinkPostCounter = QStringLiteral("ConsecutiveNumber");
    writeScale(QString::fromLatin1(kCounterScale), counter);
    gravlink::settings::SettingsFile general(gravlink::settings::SettingsFile::defaultPath());
    general.WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                         QStringLiteral("Unvisible"), QStringLiteral("0"));
    QString generalError;
    if (!general.commit(&generalError)) {
        fail(generalError);
    }
    // The same settings with the journal off, for a second gravlink.
    const QString unjournaledConfig = dir.filePath(QStringLiteral("config-off"));
    QDir().mkpath(unjournaledConfig + QStringLiteral("/gravlink"));
    gravlink::settings::SettingsFile unjournaled(unjournaledConfig +
                                                 QStringLiteral("/gravlink/settings.conf"));
    if (!QFile::copy(general.path(), unjournaled.path()) || !unjournaled.reload()) {
        fail(QStringLiteral("cannot copy the settings"));
    }
    unjournaled.WriteSetting(QStringLiteral("TARAGATE"), QStringLiteral("Allgemein"),
                             QStringLiteral("Journal"), QStringLiteral("0"));
    if (!unjournaled.commit(&generalError)) {
        fail(generalError);
    }
    // A station's settings file is old. One younger than two seconds is
    // compared byte for byte at every read, since file times may come from a
    // coarse clock; let it age as it would on a station.
    QThread::sleep(3);

    // The simulator's control lines go through a pipe of the bench's own, so
    // that a new running number is timed from the one write() that hands it
    // over. QProcess would first buffer the line and poll its channels before
    // it writes, in the bench's time, which is no part of the path measured.
    int control[2];
    if (::pipe2(control, O_CLOEXEC) != 0) {
        fail(QStringLiteral("no pipe for the simulator"));
    }
    const auto tell = [&control](const QByteArray &line) {
        if (::write(control[1], line.constData(), size_t(line.size())) != line.size()) {
            fail(QStringLiteral("cannot write to the simulator"));
        }
    };
    QProcess sim;
    sim.setChildProcessModifier([&control] { ::dup2(control[0], STDIN_FILENO); });
    const QString simReady = dir.filePath(QStringLiteral("sim.ready"));
    startProcess(sim, bin + QStringLiteral("scalesim"),
                 {QStringLiteral("--ready-file"), simReady, QStringLiteral("--counter"),
                  QStringLiteral("1")});
    waitForFile(simReady, sim);
    placement().pinSimulator(sim.processId());
    ::close(control[0]);

    if (app.arguments().contains(QStringLiteral("--instructions"))) {
        printInstructions(bin, dir, unjournaledConfig);
        ::close(control[1]);
        sim.waitForFinished(kTimeoutMs);
        return 0;
    }

    Server echo;
    echo.start(bin + QStringLiteral("vell_echo_server"), dir.filePath(QStringLiteral("echo.port")));
    Server gravlink;
    gravlink.start(bin + QStringLiteral("gravlink"), dir.filePath(QStringLiteral("gravlink.port")));
    // For a profiler or tracer to attach to.
    std::fprintf(stderr, "bench_request: gravlink is process %lld\n",
                 static_cast<long long>(gravlink.process.processId()));

    // Warm-up of both paths, then the figures.
    timedCalls(echo.connection, kPlainScale, 200);
    timedCalls(gravlink.connection, kSetupScale, 20);
    timedCalls(gravlink.connection, kPlainScale, 50);
    gravlink.pin();

    std::vector<double> echoUs;
    std::vector<double> setupUs;
    std::vector<double> plainUs;
    // Alternating slices, so that drift of a shared machine falls on all.
    for (int slice = 0; slice < 10; ++slice) {
        const auto e = timedCalls(echo.connection, kPlainScale, kEchoCalls / 10);
        const auto s = timedCalls(gravlink.connection, kSetupScale, kSetupCalls / 10);
        // The first call after the set-up calls sets the links up for the
        // 10-character name; only the ones after it are without set-up.
        call(gravlink.connection, kPlainScale);
        const auto p = timedCalls(gravlink.connection, kPlainScale, kPlainCalls / 10);
        echoUs.insert(echoUs.end(), e.begin(), e.end());
        setupUs.insert(setupUs.end(), s.begin(), s.end());
        plainUs.insert(plainUs.end(), p.begin(), p.end());
    }

    // From a new running number at the simulator to the reply at the
    // caller: the call runs on a thread of its own and waits in the server;
    // the new number goes to the simulator once the server sits in its wait.
    // The echo round trip after the same pause, interleaved with them.
    std::vector<double> counterUs;
    std::vector<double> pausedEchoUs;
    for (int i = 0; i < kCounterCalls; ++i) {
        QThread::msleep(30);
        double us = 0;
        call(echo.connection, kPlainScale, &us);
        pausedEchoUs.push_back(us);

        std::atomic<qint64> repliedNs{0};
        QByteArray reply;
        QElapsedTimer clock;
        clock.start();
        std::thread caller([&] {
            reply = call(gravlink.connection, kCounterScale);
            repliedNs = clock.nsecsElapsed();
        });
        // Long enough for the set-up that precedes the wait.
        QThread::msleep(30);
        const QByteArray number = QByteArray::number(5000 + i);
        const qint64 sentNs = clock.nsecsElapsed();
        tell("counter " + number + '\n');
        caller.join();
        if (repliedNs.load() <= sentNs || reply.mid(58, 20).trimmed() != number) {
            fail(QStringLiteral("the reply did not wait for running number %1 (got \"%2\"%3)")
                     .arg(QString::fromLatin1(number), QString::fromLatin1(reply),
                          repliedNs.load() <= sentNs ? QStringLiteral(", before the change")
                                                     : QString()));
        }
        counterUs.push_back(double(repliedNs.load() - sentNs) / 1000.0);
    }

    std::printf("weight requests against the scale simulator, loopback, gravlink offscreen; %s\n",
                qPrintable(placement().describe()));
    std::printf("  %-36s p50 %8.1f us  p99 %8.1f us  %7.0f /s  (baseline)\n",
                "vell_echo_server round trip", percentile(echoUs, 0.5), percentile(echoUs, 0.99),
                1e6 / percentile(echoUs, 0.5));
    printLatency("call with link set-up", setupUs, echoUs, "echo", 2.0, 1.5,
                 "the call's round trip; the command, not awaited, wakes the scale program "
                 "beside it");
    printLatency("call without link set-up", plainUs, echoUs, "echo", 1.1, 1.0,
                 "the call's round trip");
    std::printf("  %-36s p50 %8.1f us  p99 %8.1f us  (baseline of the next line)\n",
                "echo round trip after a 30 ms pause", percentile(pausedEchoUs, 0.5),
                percentile(pausedEchoUs, 0.99));
    printLatency("new running number to reply", counterUs, pausedEchoUs, "paused echo", 1.5, 1.5,
                 "three programs woken on the way (the simulator by the bench's line, gravlink "
                 "by the notice, the caller by the reply) against the echo's two");

    // For a quick look while changing the server: the call figures alone.
    if (app.arguments().contains(QStringLiteral("--calls-only"))) {
        VellClientClose(echo.connection);
        VellClientClose(gravlink.connection);
        echo.process.waitForFinished(kTimeoutMs);
        gravlink.process.waitForFinished(kTimeoutMs);
        ::close(control[1]);
        sim.waitForFinished(kTimeoutMs);
        return 0;
    }

    // The same calls while the scale program holds many other conversations
    // (other clients, idle): each wake-up of the scale program must not cost
    // more for them. Alternating slices with and without, in this run.
    {
        const QByteArray socket =
            QFile::encodeName(runtime + QStringLiteral("/gravlink-links/bsp.sock"));
        std::vector<double> quietUs;
        std::vector<double> crowdedUs;
        std::vector<int> others;
        const auto crowd = [&] {
            for (int i = 0; i < kOtherConversations; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::memcpy(addr.sun_path, socket.constData(), size_t(socket.size()));
                if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                    fail(QStringLiteral("cannot open conversation %1 of the crowd").arg(i));
                if (::write(fd, "OPEN,HUScale\n", 13) != 13)
                    fail(QStringLiteral("cannot open conversation %1 of the crowd").arg(i));
                others.push_back(fd);
            }
        };
        for (int slice = 0; slice < 4; ++slice) {
            const auto q = timedCalls(gravlink.connection, kSetupScale, kSetupCalls / 10);
            quietUs.insert(quietUs.end(), q.begin(), q.end());
            crowd();
            QThread::msleep(200); // all accepted and opened
            const auto c = timedCalls(gravlink.connection, kSetupScale, kSetupCalls / 10);
            crowdedUs.insert(crowdedUs.end(), c.begin(), c.end());
            for (int fd : others)
                ::close(fd);
            others.clear();
            QThread::msleep(200); // all gone
        }
        std::printf("scale program holding %d other conversations\n", kOtherConversations);
        std::printf("  %-36s p50 %8.1f us  p99 %8.1f us  (baseline of the next line)\n",
                    "call with link set-up, no others", percentile(quietUs, 0.5),
                    percentile(quietUs, 0.99));
        printLatency("call with link set-up, with them", crowdedUs, quietUs, "without", 1.2, 1.0,
                     "nothing of the call touches the others");
    }

    std::printf("gravlink idle, connection and links open\n");
    // The journal brings the last calls' rows onto the disk a second after
    // them (its syncer thread waits for the disk there): the calls' own
    // work, not the idle server's.
    QThread::msleep(1500);
    printIdle(gravlink.process.processId(), "between calls", 2,
              "one liveness check of the one scale program a minute: its timer and its "
              "answer");
    {
        // A call that waits for a running number for the whole measurement.
        QByteArray reply;
        std::thread caller([&] {
            reply =
                call(gravlink.connection, kCounterScale, nullptr, kIdleSeconds * 1000 + kTimeoutMs);
        });
        QThread::msleep(100);
        printIdle(gravlink.process.processId(), "waiting for a running number", -1,
                  "a liveness check every 10 s while a call waits: its timer and its answer");
        tell("counter 9999\n");
        caller.join();
        if (reply.mid(58, 20).trimmed() != "9999") {
            fail(QStringLiteral("the waiting call got \"%1\"").arg(QString::fromLatin1(reply)));
        }
    }

    journalFigures(gravlink, echo.connection, bin, dir, unjournaledConfig);

    QProcess plain;
    const QString plainReady = dir.filePath(QStringLiteral("plain.ready"));
    startProcess(plain, bin + QStringLiteral("baseline_plain_window"), {plainReady});
    waitForFile(plainReady, plain);
    const long long plainKb = peakKilobytes(plain.processId());
    const long long gravlinkKb = peakKilobytes(gravlink.process.processId());
    plain.kill();
    plain.waitForFinished(kTimeoutMs);
    if (plainKb <= 0 || gravlinkKb <= 0) {
        fail(QStringLiteral("cannot read VmHWM"));
    }
    const double memoryRatio = double(gravlinkKb) / double(plainKb);
    std::printf("peak memory (VmHWM)\n");
    std::printf("  %-36s %8lld kB  (baseline)\n", "Qt window with one text field", plainKb);
    std::printf("  %-36s %8lld kB  %.2fx  (goal <= 1.3x: %s)\n", "gravlink after the calls",
                gravlinkKb, memoryRatio, memoryRatio <= 1.3 ? "met" : "missed");

    // Growth: the call that reads the settings at every set-up with 1, 50
    // and 1000 scales in the settings file (the bench's own three, then 47
    // and 997 more), and the call without set-up while the scale program
    // serves 20 other live conversations, each with a hot advise.
    std::printf("growth over %d calls each\n", kManyCalls);
    {
        const double base =
            printGrowth(gravlink.connection, kSetupScale, "with set-up, 3 scales", kManyCalls, 0);
        addScales(0, 47, simple);
        printGrowth(gravlink.connection, kSetupScale, "with set-up, 50 scales", kManyCalls, base);
        addScales(47, 950, simple);
        printGrowth(gravlink.connection, kSetupScale, "with set-up, 1000 scales", kManyCalls, base);
    }
    {
        const double base = printGrowth(gravlink.connection, kPlainScale,
                                        "without set-up, 1 conversation", kManyCalls, 0);
        const QByteArray socket =
            QFile::encodeName(runtime + QStringLiteral("/gravlink-links/bsp.sock"));
        std::vector<int> live;
        for (int i = 0; i < 20; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, socket.constData(), size_t(socket.size()));
            const char request[] = "OPEN,HUScale\nADVISE,GrossWeight,HOT\n";
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                ::write(fd, request, sizeof request - 1) != ssize_t(sizeof request - 1))
                fail(QStringLiteral("cannot open live conversation %1").arg(i));
            live.push_back(fd);
        }
        QThread::msleep(200); // all opened and advised
        printGrowth(gravlink.connection, kPlainScale, "without set-up, 20 more live ones",
                    kManyCalls, base);
        for (int fd : live)
            ::close(fd);
    }

    VellClientClose(echo.connection);
    VellClientClose(gravlink.connection);
    echo.process.waitForFinished(kTimeoutMs);
    gravlink.process.waitForFinished(kTimeoutMs);
    // Synced and closed at the end: all its rows are in the one file.
    const qint64 journalBytes =
        QFileInfo(dir.filePath(QStringLiteral("state/gravlink/journal.sqlite"))).size();
    std::printf("the journal file, after gravlink ended\n");
    std::printf("  %-36s %8.1f bytes per row (%lld rows in %lld bytes)\n", "journal file",
                double(journalBytes) / double(callsTo(gravlink.connection)),
                callsTo(gravlink.connection), static_cast<long long>(journalBytes));
    ::close(control[1]); // the end of its input ends the simulator
    sim.waitForFinished(kTimeoutMs);
    return 0;
}
