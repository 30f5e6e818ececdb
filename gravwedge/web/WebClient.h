#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>

class QTimer;
class QWebSocket;

namespace gravlink::gravwedge::web {

// One WebSocket client of the web face: what it subscribed to, and what
// waits to be sent while its socket is slow. A slow client never holds up
// the scale or the other clients: past a high-water mark of unsent bytes
// only the latest reading of each scale is kept (the message that finally
// goes out says how many readings it replaces), and at most a few weighings.
// A client that keeps asking (subscribe, subscribe, ...) but reads none of
// the answers is dropped once they pile up past a hard limit.
class WebClient : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 HighWaterBytes = 256 * 1024;
    static constexpr qsizetype KeptWeighings = 32;
    static constexpr qint64 MostUnsentBytes = 1024 * 1024;

    // `authenticated` false: the client must send its token first.
    WebClient(std::unique_ptr<QWebSocket> socket, bool authenticated, QObject *parent = nullptr);
    ~WebClient() override;

    QWebSocket *socket() const { return m_socket.get(); }
    bool authenticated() const { return m_authenticated; }
    void setAuthenticated() { m_authenticated = true; }
    bool subscribed(const QString &scale) const { return m_all || m_scales.contains(scale); }
    void subscribe(const QStringList &scales);
    void subscribeAll() { m_all = true; }
    void unsubscribe(const QStringList &scales);
    void unsubscribeAll();

    // A reading of `scale` as one JSON object text (shared by all clients).
    void sendReading(const QString &scale, const QByteArray &json);
    void sendWeighing(const QByteArray &json);
    // Control messages (answers, errors) go out at once, in order; past
    // MostUnsentBytes the client is dropped instead.
    void sendNow(const QByteArray &json);

signals:
    void gone(WebClient *client);

private:
    void drain();
    void flushSoon();
    bool congested() const;

    std::unique_ptr<QWebSocket> m_socket;
    bool m_authenticated;
    bool m_all = false;
    QSet<QString> m_scales;
    struct Held
    {
        QByteArray json;
        int dropped = 0;
    };
    QHash<QString, Held> m_readings; // held back while congested
    QStringList m_readingOrder;
    std::deque<QByteArray> m_weighings;
    int m_droppedWeighings = 0;
    bool m_flushQueued = false;
};

} // namespace gravlink::gravwedge::web
