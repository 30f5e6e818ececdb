#pragma once

#include "ConnectionGuard.h"
#include "ScaleEvents.h"
#include "StationSettings.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace gravlink::gravwedge {

class ScaleChannel;

namespace web {

// gravwedge's HTTP and WebSocket face (docs/web-api.md): the readings of
// its scales, their commands, the wait for the next weighing, a stream of
// changes, and the station page. Qt's server speaks HTTP and WebSocket;
// this class decides who may ask what, and answers.
//
// Runs on the thread of the channels; the channels outlive it.
class WebServer : public QObject
{
    Q_OBJECT

public:
    // `message` takes one line for the operator ("http: listening on ...").
    WebServer(HttpSettings settings, QList<ScaleChannel *> channels,
              std::function<void(const QString &line)> message, ConnectionGuard::Limits limits = {},
              QObject *parent = nullptr);
    ~WebServer() override;

    enum class Start
    {
        Listening,
        Refused,      // the settings break a rule (token, TLS): the program must not start
        CannotListen, // the address or port cannot be had
    };
    // Where the weighings from before this start come from (the journal),
    // so that the last weighings are listed after a restart too: asked once
    // per scale by start(), for at most `count`, oldest first. Before
    // start(); not called: the list begins with this start.
    using WeighingHistory = std::function<QList<Weighing>(const QString &scale, int count)>;
    void setWeighingHistory(WeighingHistory history);

    // Checks the settings and listens. Otherwise the reason is in *error,
    // and nothing is served.
    Start start(QString *error);

    QHostAddress address() const;
    quint16 port() const;
    // Open WebSocket clients and waiting requests, for the reliability tests.
    int clientCount() const;
    int waitingCount() const;

    struct Private; // in WebServer.cpp, where Qt's server reaches it too

private:
    std::unique_ptr<Private> d;
};

} // namespace web
} // namespace gravlink::gravwedge
