#pragma once

#include "ScaleChannel.h"
#include "ScaleConfig.h"
#include "StationSettings.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

namespace gravlink::gravwedge {

// The running program: one link service per configured service name, one
// channel per scale serving its topic, and one watcher of the device
// folders that kicks the channels whose port is closed.
class WedgeServer : public QObject
{
    Q_OBJECT

public:
    // `watchFolders` empty: the folders of deviceFoldersFor() the
    // configured devices.
    WedgeServer(const QList<ScaleConfig> &scales, ChannelEnvironment environment,
                QStringList watchFolders = {}, QObject *parent = nullptr);
    ~WedgeServer() override;

    // Where the HTTP and WebSocket face listens, before start(); not
    // called: no web face.
    void setHttp(const HttpSettings &http);

    // Keeps each registered weighing in the journal file `settings` name,
    // so that RecordNumber goes on from there after a restart and the web
    // face lists the last weighings from before it; nothing when the journal
    // is off. Before start(). The channels then number from it in place of
    // the environment's weighing log. A file that cannot be written is told
    // once through the environment's message handler; the scales are served
    // all the same. True when the file is being written.
    bool keepJournal(const JournalSettings &settings);

    // Listens on every service and opens every scale. A service that cannot
    // listen is reported in *errors and its scales are not served; the rest
    // go on. The web face that cannot listen is reported and the links go
    // on; one whose settings break its rules (a token and TLS beyond
    // loopback) is reported and nothing starts. False when no scale could
    // be served, or the web face refused its settings.
    bool start(QStringList *errors);

    // The channel serving topic `topic` of `service`, or nullptr.
    ScaleChannel *channel(const QString &service, const QString &topic) const;
    // Every served scale's channel, in the configuration's order; for the
    // faces beside the links (snapshots, weighings, commands). Valid after
    // start(), for the server's life.
    QList<ScaleChannel *> channels() const;
    // The channel of the scale the configuration names `name`, or nullptr.
    ScaleChannel *channelNamed(const QString &name) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace gravlink::gravwedge
