#include "WedgeServer.h"

#include "DeviceWatcher.h"
#include "LinkServer.h"
#include "WeighingJournal.h"

namespace gravlink::gravwedge {

WedgeServer::WedgeServer(const QList<ScaleConfig> &scales, ChannelEnvironment environment,
                         QStringList watchFolders, QObject *parent)
    : QObject(parent), m_configs(scales), m_env(std::move(environment)),
      m_watchFolders(std::move(watchFolders))
{
}

WedgeServer::~WedgeServer()
{
    // Channels first: they publish into the servers and the journal until
    // they go.
    m_scales.clear();
    m_servers.clear();
    m_journal.reset();
}

void WedgeServer::keepJournal(const JournalSettings &settings)
{
    if (!settings.enabled)
        return;
    auto message = m_env.message;
    m_journal = std::make_unique<WeighingJournal>(settings, [message](const QString &why) {
        if (message)
            message(why + QStringLiteral("; the scales are served without it, and RecordNumber "
                                         "may repeat after a restart"));
    });
    m_journal->open();
    m_env.weighingLog = m_journal.get();
}

linkserver::LinkServer *WedgeServer::serverFor(const QString &service) const
{
    for (const auto &s : m_servers) {
        if (s->service().compare(service, Qt::CaseInsensitive) == 0)
            return s.get();
    }
    return nullptr;
}

bool WedgeServer::start(QStringList *errors)
{
    QStringList devices;
    for (const ScaleConfig &c : m_configs) {
        linkserver::LinkServer *server = serverFor(c.service);
        if (!server) {
            auto fresh = std::make_unique<linkserver::LinkServer>(c.service);
            QString why;
            if (!fresh->listen(&why)) {
                errors->append(
                    QStringLiteral("%1: cannot serve %2: %3").arg(c.name, c.service, why));
                continue;
            }
            server = fresh.get();
            if (m_env.trace)
                server->setTraceHandler(m_env.trace);
            // A command is answered when its scale has answered, from the
            // event loop: the other scales and conversations go on meanwhile.
            server->setDeferredExecuteHandler([this, server](const QString &topic,
                                                             const QString &cmd,
                                                             linkserver::ExecuteResponder r) {
                for (const Scale &s : m_scales) {
                    if (s.server != server ||
                        s.config.topic.compare(topic, Qt::CaseInsensitive) != 0)
                        continue;
                    // The channel keeps its answer in a std::function, which
                    // must be copyable; the responder is not.
                    auto held = std::make_shared<linkserver::ExecuteResponder>(std::move(r));
                    s.channel->execute(cmd, [held](bool accepted, const QString &reason) {
                        held->answer(accepted, reason);
                    });
                    return;
                }
                r.refuse(QStringLiteral("no scale serves topic %1").arg(topic));
            });
            m_servers.push_back(std::move(fresh));
        }
        server->addTopic(c.topic);
        const QString topic = c.topic;
        auto sink = [server, topic](const QString &item, const QString &value) {
            server->setValue(topic, item, value);
        };
        m_scales.push_back(
            Scale{c, std::make_unique<ScaleChannel>(c, std::move(sink), m_env), server});
        if (c.way != ScaleConfig::Way::Tcp)
            devices << (c.device.isEmpty() ? m_env.devRoot + QStringLiteral("/x") : c.device);
    }
    if (m_scales.empty())
        return false;
    const QStringList folders =
        m_watchFolders.isEmpty() ? deviceFoldersFor(devices) : m_watchFolders;
    if (!devices.isEmpty()) {
        m_watcher = new DeviceWatcher(folders, 200, this);
        connect(m_watcher, &DeviceWatcher::changed, this, [this] {
            for (Scale &s : m_scales)
                s.channel->kick();
        });
    }
    for (Scale &s : m_scales)
        s.channel->start();
    return true;
}

ScaleChannel *WedgeServer::channel(const QString &service, const QString &topic) const
{
    for (const Scale &s : m_scales) {
        if (s.config.service.compare(service, Qt::CaseInsensitive) == 0 &&
            s.config.topic.compare(topic, Qt::CaseInsensitive) == 0)
            return s.channel.get();
    }
    return nullptr;
}

} // namespace gravlink::gravwedge

namespace gravlink::gravwedge {

QList<ScaleChannel *> WedgeServer::channels() const
{
    QList<ScaleChannel *> all;
    for (const Scale &s : m_scales)
        all << s.channel.get();
    return all;
}

ScaleChannel *WedgeServer::channelNamed(const QString &name) const
{
    for (const Scale &s : m_scales) {
        if (s.config.name == name)
            return s.channel.get();
    }
    return nullptr;
}

} // namespace gravlink::gravwedge
