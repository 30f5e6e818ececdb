// Appends rows to a journal the way a program does, then ends as told:
//   journal_writer PATH ROWS [[staged-]kill|[staged-]fsize|staged|staged-move|staged-cut|read]
//                  [SCALE] [POINT]
// kill: SIGKILL right after the last append returned, before any event loop
// ran (so no sync happened). fsize: after the first row, the process may
// grow no file beyond its present size plus a little, as on a full disk.
// staged: the appends go to the pending file (JournalOptions::staged), and
// are moved at the end; staged-move: and a batch is moved every 7 rows, as
// gravlink moves between calls. staged-cut: rows of 1000 characters, 100 us
// apart, each printed as "acked N" once append() returned, while the
// journal's thread moves them; SIGKILL at the mover's POINT (its third
// time for the points of a step, the first for those of the emptying, which
// comes once the file has 1 MiB), or after the last row when POINT is
// "none". read: no appends; prints the rows the reader sees as
// "id:scale:number", space-separated.
// Prints "appended N failed M" and every trouble message ("trouble: ...").
#include "JournalFile.h"
#include "JournalReader.h"
#include "TestJournalSchema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace gravlink::journal;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString path = args[1];
    const int rows = args[2].toInt();
    QString mode = args.value(3);
    const QString scale = args.value(4, QStringLiteral("PT01"));

    if (mode == QLatin1String("read")) {
        JournalRows read;
        QString error;
        if (!readJournal(path, testJournalSchema(), {}, &read, &error)) {
            std::fprintf(stderr, "trouble: %s\n", qPrintable(error));
            return 1;
        }
        QStringList seen;
        for (const QVariantList &row : std::as_const(read.rows))
            seen << QStringLiteral("%1:%2:%3")
                        .arg(row[0].toLongLong())
                        .arg(row[2].toString())
                        .arg(row[3].toLongLong());
        std::printf("%s\n", qPrintable(seen.join(QLatin1Char(' '))));
        return 0;
    }

    JournalOptions options;
    options.staged = mode.startsWith(QLatin1String("staged"));
    const bool moving = mode == QLatin1String("staged-move");
    const bool cut = mode == QLatin1String("staged-cut");
    const QByteArray cutPoint = args.value(5).toLatin1();
    if (cut && cutPoint != "none") {
        const bool ofTheEmptying =
            cutPoint == "synced" || cutPoint == "truncated" || cutPoint == "emptied";
        options.atMovePoint = [cutPoint, hits = ofTheEmptying ? 1 : 3](const char *point) mutable {
            if (cutPoint == point && --hits == 0)
                ::kill(::getpid(), SIGKILL);
        };
    }
    if (options.staged)
        mode = mode.mid(7);
    if (cut)
        mode = QStringLiteral("cut");
    JournalFile journal(testJournalSchema(), path, options, [](const QString &message) {
        std::fprintf(stderr, "trouble: %s\n", qPrintable(message));
    });
    journal.open();
    const QString payload(2000, QLatin1Char('x'));
    const QString cutPayload(1000, QLatin1Char('c'));
    int appended = 0;
    int failed = 0;
    for (int i = 1; i <= rows; ++i) {
        const QVariantList values{QDateTime::currentMSecsSinceEpoch(), scale, i,
                                  mode == QLatin1String("fsize") ? payload
                                  : cut                          ? cutPayload
                                                                 : QStringLiteral("1.5"),
                                  QByteArray("\x02S S 1.5 kg\r\n")};
        const bool ok = journal.append(values);
        (ok ? appended : failed)++;
        if (cut && ok) {
            std::printf("acked %d\n", i);
            std::fflush(stdout);
            ::usleep(100);
        }
        if (moving && i % 7 == 0)
            journal.movePending();
        if (i == 1 && mode == QLatin1String("fsize")) {
            std::signal(SIGXFSZ, SIG_IGN);
            const qint64 size = QFileInfo(path).size() + QFileInfo(path + "-wal").size();
            const rlimit limit{rlim_t(size + 8192), RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    std::printf("appended %d failed %d\n", appended, failed);
    std::fflush(stdout);
    if (mode == QLatin1String("kill") || (cut && cutPoint == "none"))
        ::kill(::getpid(), SIGKILL);
    return 0;
}
