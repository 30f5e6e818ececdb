// Appends rows to a journal the way a program does, then ends as told:
//   journal_writer PATH ROWS [kill|fsize]
// kill: SIGKILL right after the last append returned, before any event loop
// ran (so no sync happened). fsize: after the first row, the process may
// grow no file beyond its present size plus a little, as on a full disk.
// Prints "appended N failed M" and every trouble message ("trouble: ...").
#include "JournalFile.h"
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
    const QString mode = args.value(3);

    JournalFile journal(testJournalSchema(), path, {}, [](const QString &message) {
        std::fprintf(stderr, "trouble: %s\n", qPrintable(message));
    });
    journal.open();
    const QString payload(2000, QLatin1Char('x'));
    int appended = 0;
    int failed = 0;
    for (int i = 1; i <= rows; ++i) {
        const QVariantList values{QDateTime::currentMSecsSinceEpoch(), QStringLiteral("PT01"), i,
                                  mode == QLatin1String("fsize") ? payload : QStringLiteral("1.5"),
                                  QByteArray("\x02S S 1.5 kg\r\n")};
        (journal.append(values) ? appended : failed)++;
        if (i == 1 && mode == QLatin1String("fsize")) {
            std::signal(SIGXFSZ, SIG_IGN);
            const qint64 size = QFileInfo(path).size() + QFileInfo(path + "-wal").size();
            const rlimit limit{rlim_t(size + 8192), RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    std::printf("appended %d failed %d\n", appended, failed);
    std::fflush(stdout);
    if (mode == QLatin1String("kill"))
        ::kill(::getpid(), SIGKILL);
    return 0;
}
