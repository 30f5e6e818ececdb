// A station that numbers its weighings from gravwedge's journal, as the
// program does, for the tests that kill it:
//   wedge_journal_station DEVICE JOURNAL serve|kill-after-row
// kill-after-row: SIGKILL right after the first weighing's row reached the
// journal, before its number is served.
#include "ConfigFile.h"
#include "WedgeServer.h"
#include "WeighingJournal.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace gravlink::gravwedge;

namespace {

// Forwards to the journal; dies where a crash hurts most.
class KillingLog : public WeighingLog
{
public:
    KillingLog(WeighingLog &inner, bool kill) : m_inner(inner), m_kill(kill) {}
    qint64 lastRecordNumber(const QString &scale) override
    {
        return m_inner.lastRecordNumber(scale);
    }
    bool append(const Weighing &weighing) override
    {
        const bool kept = m_inner.append(weighing);
        if (m_kill)
            ::kill(::getpid(), SIGKILL);
        return kept;
    }

private:
    WeighingLog &m_inner;
    bool m_kill;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QString why;
    const std::optional<ScaleConfig> config =
        scaleFromKeys(QStringLiteral("scale1"),
                      {{QStringLiteral("protocol"), QStringLiteral("mt-sics")},
                       {QStringLiteral("device"), args[1]},
                       {QStringLiteral("poll-interval-ms"), QStringLiteral("100")}},
                      &why);
    if (!config) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 2;
    }
    JournalSettings settings;
    settings.path = args[2];
    WeighingJournal journal(settings, [](const QString &message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    if (!journal.open())
        return 1;
    KillingLog log(journal, args[3] == QLatin1String("kill-after-row"));
    ChannelEnvironment env;
    env.weighingLog = &log;
    WedgeServer server({*config}, env);
    QStringList errors;
    if (!server.start(&errors)) {
        std::fprintf(stderr, "%s\n", qPrintable(errors.join(u'\n')));
        return 2;
    }
    return app.exec();
}
