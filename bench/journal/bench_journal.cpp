// What a journal row costs a call: one HU_GET_VELL_DATA round trip through
// the echo server (journal off, the baseline) against the same round trip
// followed by the row appended into the database (journal on) and the same
// with the row staged and moved in batches, as gravlink does; the rounds of
// the three alternating in one run, with the syncer checkpointing on its
// thread as it does in the server (every 20 ms here, to let it meet the
// calls far more often than once a second). Then what a checkpoint costs;
// what a staged row costs its appender against a bare write() of the same
// bytes to a file of its own, built from the reply line's bytes as gravlink
// does and from a QVariantList, and the p99 of such an append while the
// mover's thread moves; the journal file's size per row and the process's
// memory over 100,000 rows.

#include "EchoServer.h"
#include "GravlinkJournalSchema.h"
#include "JournalFile.h"
#include "PendingRecordWriter.h"
#include "vellclient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gravlink::journal;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;
constexpr int kCallsPerRound = 2000;
constexpr int kRowsForSize = 100000;

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

GravlinkCall callRow(qint64 i)
{
    GravlinkCall call;
    call.timeMs = QDateTime::currentMSecsSinceEpoch();
    call.caller = QStringLiteral("127.0.0.1:51234");
    call.scaleName = QStringLiteral("SCALE1    ");
    call.grossWeight = QStringLiteral("12.500         ");
    call.weightUnit = QStringLiteral("KG ");
    call.reserved = QString(20, QLatin1Char(' '));
    call.scaleId = QStringLiteral("BSP-0815            ");
    call.runningNumber = QString::number(i).leftJustified(20);
    call.durationUs = 45;
    return call;
}

double percentile(std::vector<double> samples, double q)
{
    std::sort(samples.begin(), samples.end());
    return samples[size_t(q * double(samples.size() - 1))];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string portFile = dir.filePath(QStringLiteral("port")).toStdString();
    std::thread echo([&] { vell::runEchoServer("port=0 timeout=30000 portfile=" + portFile); });
    int port = 0;
    for (int i = 0; i < 3000 && port == 0; ++i) {
        std::ifstream f(portFile);
        if (!(f >> port))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char why[256];
    const VellHandle client = VellClientOpen("127.0.0.1", port, 10000, why, sizeof why);
    if (!client) {
        std::fprintf(stderr, "bench_journal: %s\n", why);
        return 1;
    }
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    const VellHandle table = VellGetTableHandle(space, 0);
    const std::string line = std::string(78, ' ') + "SCALE1    ";
    VellTableAppendLine(table, line.data());

    JournalFile journal(gravlinkJournalSchema(), dir.filePath(QStringLiteral("journal.sqlite")), {},
                        [](const QString &message) {
                            std::fprintf(stderr, "bench_journal: %s\n", qPrintable(message));
                        });
    if (!journal.open())
        return 1;

    // gravlink's journal: the row staged (one write() to the pending file)
    // and moved into the database in batches, as between calls.
    JournalOptions stagedOptions;
    stagedOptions.staged = true;
    JournalFile stagedJournal(gravlinkJournalSchema(),
                              dir.filePath(QStringLiteral("staged.sqlite")), stagedOptions,
                              [](const QString &message) {
                                  std::fprintf(stderr, "bench_journal: %s\n", qPrintable(message));
                              });
    if (!stagedJournal.open())
        return 1;

    qint64 n = 0;
    // The call, its staged row, and the move when one is due, all timed.
    const auto callStaged = [&] {
        const auto t0 = Clock::now();
        if (VellClientCall(client, "HU_GET_VELL_DATA", space, 10000) != VELL_OK) {
            std::fprintf(stderr, "bench_journal: a call failed\n");
            std::exit(1);
        }
        if (!stagedJournal.append(journalValues(callRow(++n))))
            std::exit(1);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (n % 100 == 0)
            QCoreApplication::processEvents();
        return us;
    };
    const auto call = [&](bool withRow) {
        const auto t0 = Clock::now();
        if (VellClientCall(client, "HU_GET_VELL_DATA", space, 10000) != VELL_OK) {
            std::fprintf(stderr, "bench_journal: a call failed\n");
            std::exit(1);
        }
        if (withRow && !journal.append(journalValues(callRow(++n))))
            std::exit(1);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        // The server's loop between calls: the sync timer fires there and
        // the syncer checkpoints on its thread while the next calls come.
        if (n % 100 == 0)
            QCoreApplication::processEvents();
        return us;
    };
    std::vector<double> off, on, staged, syncs;
    for (int i = 0; i < 500; ++i) {
        call(false);
        call(true);
        callStaged();
    }
    journal.sync();
    for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < kCallsPerRound; ++i)
            off.push_back(call(false));
        for (int i = 0; i < kCallsPerRound; ++i)
            on.push_back(call(true));
        for (int i = 0; i < kCallsPerRound; ++i)
            staged.push_back(callStaged());
        // What a checkpoint costs the syncer's thread (here measured on
        // this one).
        const auto t0 = Clock::now();
        journal.sync();
        syncs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    VellFreeParamSpace(space);
    VellClientClose(client);
    echo.join();

    std::printf("one HU_GET_VELL_DATA round trip through the echo server, %d calls each\n",
                kRounds * kCallsPerRound);
    std::printf("%-34s %10s %10s %10s\n", "", "p50 us", "p99 us", "mean us");
    auto mean = [](const std::vector<double> &v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return sum / double(v.size());
    };
    std::printf("%-34s %10.1f %10.1f %10.1f\n", "journal off (baseline)", percentile(off, 0.5),
                percentile(off, 0.99), mean(off));
    std::printf("%-34s %10.1f %10.1f %10.1f\n", "journal on (a row per call)", percentile(on, 0.5),
                percentile(on, 0.99), mean(on));
    std::printf("ratio on/off: p50 %.2fx, p99 %.2fx, mean %.2fx (goal <= 1.15x)\n",
                percentile(on, 0.5) / percentile(off, 0.5),
                percentile(on, 0.99) / percentile(off, 0.99), mean(on) / mean(off));
    std::printf("%-34s %10.1f %10.1f %10.1f\n", "journal on, staged (gravlink's)",
                percentile(staged, 0.5), percentile(staged, 0.99), mean(staged));
    std::printf("ratio staged/off: p50 %.2fx, p99 %.2fx, mean %.2fx (goal <= 1.15x)\n",
                percentile(staged, 0.5) / percentile(off, 0.5),
                percentile(staged, 0.99) / percentile(off, 0.99), mean(staged) / mean(off));
    std::printf("a checkpoint after %d rows (on the syncer's thread, not the calls'): p50 %.0f "
                "us, max %.0f us = %.1fx a call\n",
                kCallsPerRound, percentile(syncs, 0.5), percentile(syncs, 1.0),
                percentile(syncs, 0.5) / percentile(off, 0.5));

    // The append alone, without the call: into the database, and staged
    // (with its moves), over the same rows.
    {
        JournalFile direct(gravlinkJournalSchema(), dir.filePath(QStringLiteral("alone.sqlite")),
                           {}, {});
        JournalFile stagedAlone(gravlinkJournalSchema(),
                                dir.filePath(QStringLiteral("alone-staged.sqlite")), stagedOptions,
                                {});
        if (!direct.open() || !stagedAlone.open())
            return 1;
        constexpr int rows = 20000;
        const GravlinkCall sample = callRow(1);
        const auto t0 = Clock::now();
        for (int i = 0; i < rows; ++i)
            direct.append(journalValues(sample));
        const auto t1 = Clock::now();
        for (int i = 0; i < rows; ++i) {
            stagedAlone.append(journalValues(sample));
        }
        const auto t2 = Clock::now();
        std::printf("an append alone, mean over %d: into the database %.1f us, staged %.1f us "
                    "(moves included)\n",
                    rows, std::chrono::duration<double, std::micro>(t1 - t0).count() / rows,
                    std::chrono::duration<double, std::micro>(t2 - t1).count() / rows);
    }

    // A staged row's cost to its appender, against a bare write() of the
    // same record's bytes to a file opened O_APPEND, in rounds that
    // alternate; each row then waits as long as an echo round trip did (the
    // next call), so that the mover's thread runs meanwhile as in the server.
    {
        QByteArray lineBytes = QByteArray("12.500         KG ") + QByteArray(20, ' ') +
                               QByteArray("BSP-0815            ") + QByteArray(20, ' ') +
                               QByteArray("SCALE1    ");
        const QByteArray caller("127.0.0.1:51234");
        PendingRecordWriter writer;
        auto buildRecord = [&](qint64 i) {
            writer.begin(14);
            writer.addInteger(QDateTime::currentMSecsSinceEpoch());
            writer.addUtf8(caller);
            const QByteArray number = QByteArray::number(i).leftJustified(20);
            std::memcpy(lineBytes.data() + 58, number.constData(), 20);
            for (const auto &[start, length] :
                 {std::pair{78, 10}, {0, 15}, {15, 3}, {18, 20}, {38, 20}, {58, 20}})
                writer.addLatin1(QByteArrayView(lineBytes).sliced(start, length));
            writer.addInteger(0);
            writer.addInteger(45);
            for (int k = 0; k < 4; ++k)
                writer.addText(QString());
            return writer.finish();
        };
        JournalOptions options = stagedOptions;
        JournalFile rows(gravlinkJournalSchema(), dir.filePath(QStringLiteral("rows.sqlite")),
                         options, {});
        if (!rows.open())
            return 1;
        const int bare = ::open(QFile::encodeName(dir.filePath(QStringLiteral("bare"))).constData(),
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (bare < 0)
            return 1;
        const double gapUs = percentile(off, 0.5);
        auto pause = [&] {
            const auto until = Clock::now() + std::chrono::duration<double, std::micro>(gapUs);
            while (Clock::now() < until) {
            }
        };
        std::vector<double> bareUs, fromLineUs, fromValuesUs;
        qint64 i = 0;
        QByteArrayView record;
        // One round of one way: `prepare` untimed, `append` timed.
        const auto timed = [&](std::vector<double> &into, auto &&prepare, auto &&append) {
            for (int k = 0; k < kCallsPerRound; ++k) {
                prepare();
                const auto t0 = Clock::now();
                if (!append())
                    return false;
                into.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                pause();
            }
            return true;
        };
        const auto nothing = [] {};
        for (int round = 0; round < kRounds; ++round) {
            const bool written =
                timed(
                    bareUs, [&] { record = buildRecord(++i); },
                    [&] {
                        return ::write(bare, record.data(), size_t(record.size())) == record.size();
                    }) &&
                timed(fromLineUs, nothing, [&] { return rows.appendRecord(buildRecord(++i)); }) &&
                timed(fromValuesUs, nothing,
                      [&] { return rows.append(journalValues(callRow(++i))); });
            if (!written)
                return 1;
        }
        ::close(bare);
        std::printf("a staged row's append (moves on the mover's thread meanwhile), %d rows each, "
                    "%.0f us apart\n",
                    kRounds * kCallsPerRound, gapUs);
        std::printf("%-44s %10s %10s %10s\n", "", "p50 us", "p99 us", "mean us");
        std::printf("%-44s %10.2f %10.2f %10.2f\n", "bare write() of the record (baseline)",
                    percentile(bareUs, 0.5), percentile(bareUs, 0.99), mean(bareUs));
        std::printf("%-44s %10.2f %10.2f %10.2f  p50 %.2fx, p99 %.2fx, mean %.2fx\n",
                    "record from the line's bytes (gravlink's)", percentile(fromLineUs, 0.5),
                    percentile(fromLineUs, 0.99), mean(fromLineUs),
                    percentile(fromLineUs, 0.5) / percentile(bareUs, 0.5),
                    percentile(fromLineUs, 0.99) / percentile(bareUs, 0.99),
                    mean(fromLineUs) / mean(bareUs));
        std::printf("%-44s %10.2f %10.2f %10.2f  p50 %.2fx, p99 %.2fx, mean %.2fx\n",
                    "GravlinkCall + QVariantList + append()", percentile(fromValuesUs, 0.5),
                    percentile(fromValuesUs, 0.99), mean(fromValuesUs),
                    percentile(fromValuesUs, 0.5) / percentile(bareUs, 0.5),
                    percentile(fromValuesUs, 0.99) / percentile(bareUs, 0.99),
                    mean(fromValuesUs) / mean(bareUs));
        std::printf("max: bare %.0f us, from the line %.0f us\n", percentile(bareUs, 1.0),
                    percentile(fromLineUs, 1.0));
    }

    // Size and memory over 100,000 rows, synced once a second's worth of
    // calls as the timer would.
    const QString sizePath = dir.filePath(QStringLiteral("size.sqlite"));
    JournalFile sized(gravlinkJournalSchema(), sizePath, {}, {});
    if (!sized.open())
        return 1;
    long rssAt10k = 0;
    for (int i = 1; i <= kRowsForSize; ++i) {
        sized.append(journalValues(callRow(i)));
        if (i % 5000 == 0)
            sized.sync();
        if (i == 10000)
            rssAt10k = residentKiB();
    }
    const long rssAtEnd = residentKiB();
    sized.close();
    const double bytes = double(QFileInfo(sizePath).size());
    std::printf("%d rows: file %.1f MB, %.0f bytes per row; resident memory %ld KiB after 10,000 "
                "rows, %ld KiB after %d (%.2fx)\n",
                kRowsForSize, bytes / 1e6, bytes / kRowsForSize, rssAt10k, rssAtEnd, kRowsForSize,
                double(rssAtEnd) / double(rssAt10k));
    return 0;
}
