/*
 * Builds link servers and scale channels from the configuration and wires them together.
 * keepJournal() and setHttp() come first, because start() passes on what they stored. start()
 * makes a server for each new service, gives each scale a channel whose sink publishes into that
 * server, then sets up the watcher and the web face, and starts the channels last. Commands go the
 * other way, from a server's handler through the scale list to the channel.
 */
#include "WedgeServer.h"

#include "DeviceWatcher.h"
#include "LinkServer.h"
#include "ScaleItems.h"
#include "WebServer.h"
#include "WeighingJournal.h"

#include <optional>
#include <vector>

namespace gravlink::gravwedge {

struct WedgeServer::Private
{
    // Ties a channel to the server it publishes into; the server is owned by the servers list, so
    // it must outlive this entry.
    struct Scale
    {
        ScaleConfig config;
        std::unique_ptr<ScaleChannel> channel;
        linkserver::LinkServer *server = nullptr;
    };
    linkserver::LinkServer *serverFor(const QString &service) const;

    QList<ScaleConfig> configs;
    ChannelEnvironment env;
    QStringList watchFolders;
    std::vector<std::unique_ptr<linkserver::LinkServer>> servers;
    std::vector<Scale> scales;
    DeviceWatcher *watcher = nullptr;
    std::optional<HttpSettings> http;
    std::unique_ptr<web::WebServer> web;
    std::unique_ptr<WeighingJournal> journal; // outlives the channels
};

WedgeServer::WedgeServer(const QList<ScaleConfig> &scales, ChannelEnvironment environment,
                         QStringList watchFolders, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    // Only stored here; nothing listens or opens until start().
    d->configs = scales;
    d->env = std::move(environment);
    d->watchFolders = std::move(watchFolders);
}

WedgeServer::~WedgeServer()
{
    // The web face first: it follows the channels. Then the channels: they
    // publish into the servers and the journal until they go.
    d->web.reset();
    // The order is spelled out because Private would otherwise destroy its members in reverse
    // order of declaration, the journal first.
    d->scales.clear();
    d->servers.clear();
    d->journal.reset();
}

bool WedgeServer::keepJournal(const JournalSettings &settings)
{
    // When the journal is off, the weighing log that came with the environment stays in use.
    if (!settings.enabled)
        return false;
    // A copy, so that the journal's callback holds its own handler; it may be empty, hence the
    // test before the call.
    auto message = d->env.message;
    d->journal = std::make_unique<WeighingJournal>(settings, [message](const QString &why) {
        if (message)
            message(why + QStringLiteral("; the scales are served without it, and RecordNumber "
                                         "may repeat after a restart"));
    });
    // A file that cannot be written still numbers the channels from what it
    // holds, when it can be read.
    d->env.weighingLog = d->journal.get();
    return d->journal->open();
}

void WedgeServer::setHttp(const HttpSettings &http)
{
    d->http = http;
}

linkserver::LinkServer *WedgeServer::Private::serverFor(const QString &service) const
{
    // Case is ignored, so scales configured for "Wedge", "WEDGE" and "Lab" share two servers.
    for (const auto &s : servers) {
        if (s->service().compare(service, Qt::CaseInsensitive) == 0)
            return s.get();
    }
    return nullptr;
}

bool WedgeServer::start(QStringList *errors)
{
    QStringList devices;
    for (const ScaleConfig &c : d->configs) {
        linkserver::LinkServer *server = d->serverFor(c.service);
        if (!server) {
            auto fresh = std::make_unique<linkserver::LinkServer>(c.service);
            QString why;
            if (!fresh->listen(&why)) {
                errors->append(
                    QStringLiteral("%1: cannot serve %2: %3").arg(c.name, c.service, why));
                // The server that failed is dropped, not remembered: the next scale of the same
                // service tries to listen again and adds its own error.
                continue;
            }
            server = fresh.get();
            if (d->env.trace)
                server->setTraceHandler(d->env.trace);
            // A command is answered when its scale has answered, from the
            // event loop: the other scales and conversations go on meanwhile.
            server->setDeferredExecuteHandler([this, server](const QString &topic,
                                                             const QString &cmd,
                                                             linkserver::ExecuteResponder r) {
                // Looked up when the command arrives, because the channel does not exist yet when
                // the handler is set, and later scales may join this server.
                for (const Private::Scale &s : d->scales) {
                    if (s.server != server ||
                        s.config.topic.compare(topic, Qt::CaseInsensitive) != 0)
                        continue;
                    // The channel keeps its answer in a std::function, which
                    // must be copyable; the responder is not.
                    const long long station = r.clientProcess();
                    // The station is read before this line, since the move empties the responder.
                    auto held = std::make_shared<linkserver::ExecuteResponder>(std::move(r));
                    s.channel->execute(
                        cmd,
                        [held](bool accepted, const QString &reason) {
                            held->answer(accepted, reason);
                        },
                        station);
                    return;
                }
                // Reached only when no scale matched, so the responder has not been moved from.
                r.refuse(QStringLiteral("no scale serves topic %1").arg(topic));
            });
            // A running number held for a command goes out behind the notify
            // advise of the station that sent it.
            server->setAdviseHandler([this, server](const QString &topic, const QString &name,
                                                    bool notify, long long station) {
                if (!notify ||
                    name.compare(QLatin1StringView(item::RecordNumber), Qt::CaseInsensitive) != 0)
                    return;
                for (const Private::Scale &s : d->scales) {
                    if (s.server == server &&
                        s.config.topic.compare(topic, Qt::CaseInsensitive) == 0)
                        s.channel->numberAdvised(station);
                }
            });
            d->servers.push_back(std::move(fresh));
        }
        server->addTopic(c.topic);
        const QString topic = c.topic;
        // The plain server pointer stays valid while the servers list grows: the list moves its
        // unique_ptrs, not the servers.
        auto sink = [server, topic](const QString &item, const QString &value) {
            server->setValue(topic, item, value);
        };
        d->scales.push_back(
            Private::Scale{c, std::make_unique<ScaleChannel>(c, std::move(sink), d->env), server});
        // A scale with no named device adds a made-up path directly under devRoot, such as /dev/x,
        // so that this folder is among those derived from the devices.
        if (c.way != ScaleConfig::Way::Tcp)
            devices << (c.device.isEmpty() ? d->env.devRoot + QStringLiteral("/x") : c.device);
    }
    if (d->scales.empty())
        return false;
    const QStringList folders =
        d->watchFolders.isEmpty() ? deviceFoldersFor(devices) : d->watchFolders;
    // With TCP scales alone there is no device to wait for and no watcher, even when watch folders
    // were given.
    if (!devices.isEmpty()) {
        d->watcher = new DeviceWatcher(folders, 200, this);
        connect(d->watcher, &DeviceWatcher::changed, this, [this] {
            // The change is not matched to a device; TCP channels are kicked too.
            for (Private::Scale &s : d->scales)
                s.channel->kick();
        });
    }
    if (d->http && d->http->enabled) {
        // Made once the scale list is complete, so that channels() hands over every served scale.
        d->web = std::make_unique<web::WebServer>(*d->http, channels(), d->env.message);
        if (WeighingJournal *journal = d->journal.get())
            d->web->setWeighingHistory([journal](const QString &scale, int count) {
                return journal->lastWeighings(scale, count);
            });
        QString why;
        switch (d->web->start(&why)) {
        case web::WebServer::Start::Listening:
            break;
        case web::WebServer::Start::CannotListen:
            // The links do not depend on it; a station that never asked for
            // the web face keeps its scales when the port is taken.
            errors->append(QStringLiteral("http: %1; the scales are served without it").arg(why));
            d->web.reset();
            break;
        case web::WebServer::Start::Refused:
            errors->append(QStringLiteral("http: %1").arg(why));
            d->web.reset();
            // The channels are started only further down, so no scale has been opened when the
            // settings are refused.
            return false;
        }
    }
    for (Private::Scale &s : d->scales)
        s.channel->start();
    return true;
}

ScaleChannel *WedgeServer::channel(const QString &service, const QString &topic) const
{
    // Service and topic both ignore case, as in the handlers above; the first match wins.
    for (const Private::Scale &s : d->scales) {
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
    // A scale whose service could not listen has no entry here, so the list can be shorter than
    // the configuration. The pointers stay owned by the scale list.
    QList<ScaleChannel *> all;
    for (const Private::Scale &s : d->scales)
        all << s.channel.get();
    return all;
}

ScaleChannel *WedgeServer::channelNamed(const QString &name) const
{
    for (const Private::Scale &s : d->scales) {
        // Unlike service and topic, the name must match exactly, case included.
        if (s.config.name == name)
            return s.channel.get();
    }
    return nullptr;
}

} // namespace gravlink::gravwedge
