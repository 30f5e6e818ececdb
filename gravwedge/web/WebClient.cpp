#include "WebClient.h"

#include <QWebSocket>

namespace gravlink::gravwedge::web {

namespace {

// Adds "key": n to a JSON object's text, before its closing brace.
QByteArray withCount(const QByteArray &json, const char *key, int n)
{
    QByteArray out = json;
    out.chop(1);
    out += ",\"";
    out += key;
    out += "\":";
    out += QByteArray::number(n);
    out += '}';
    return out;
}

} // namespace

WebClient::WebClient(std::unique_ptr<QWebSocket> socket, bool authenticated, QObject *parent)
    : QObject(parent), m_socket(std::move(socket)), m_authenticated(authenticated)
{
    connect(m_socket.get(), &QWebSocket::bytesWritten, this, &WebClient::drain);
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] { emit gone(this); });
}

WebClient::~WebClient()
{
    m_socket->disconnect(this);
    m_socket->abort();
}

void WebClient::subscribe(const QStringList &scales)
{
    for (const QString &s : scales)
        m_scales.insert(s);
}

void WebClient::unsubscribe(const QStringList &scales)
{
    for (const QString &s : scales) {
        m_scales.remove(s);
        m_readings.remove(s);
        m_readingOrder.removeAll(s);
    }
}

void WebClient::unsubscribeAll()
{
    m_all = false;
    m_scales.clear();
    m_readings.clear();
    m_readingOrder.clear();
}

bool WebClient::congested() const
{
    return m_socket->bytesToWrite() > HighWaterBytes;
}

void WebClient::sendReading(const QString &scale, const QByteArray &json)
{
    if (!congested() && !m_readings.contains(scale)) {
        m_socket->sendTextMessage(QString::fromUtf8(json));
        flushSoon();
        return;
    }
    auto it = m_readings.find(scale);
    if (it == m_readings.end()) {
        m_readings.insert(scale, Held{json, 0});
        m_readingOrder << scale;
    } else {
        it->json = json;
        ++it->dropped;
    }
    drain();
}

void WebClient::sendWeighing(const QByteArray &json)
{
    if (!congested() && m_weighings.empty()) {
        m_socket->sendTextMessage(QString::fromUtf8(json));
        flushSoon();
        return;
    }
    m_weighings.push_back(json);
    if (qsizetype(m_weighings.size()) > KeptWeighings) {
        m_weighings.pop_front();
        ++m_droppedWeighings;
    }
    drain();
}

void WebClient::sendNow(const QByteArray &json)
{
    if (m_socket->bytesToWrite() > MostUnsentBytes) {
        // Its answers are not read; it would have them kept without end.
        // (Its closing frame would wait behind them too.)
        m_socket->abort();
        return;
    }
    m_socket->sendTextMessage(QString::fromUtf8(json));
}

void WebClient::flushSoon()
{
    // The first message of a turn of the event loop goes out now: it is
    // news, and the rest of this record's work (its weighing, the journal)
    // would hold it back. What follows in the same turn goes out in one
    // write after it.
    if (std::exchange(m_flushQueued, true))
        return;
    m_socket->flush();
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_flushQueued = false;
            m_socket->flush();
        },
        Qt::QueuedConnection);
}

void WebClient::drain()
{
    while (!congested() && !m_weighings.empty()) {
        QByteArray json = std::move(m_weighings.front());
        m_weighings.pop_front();
        if (m_droppedWeighings > 0)
            json = withCount(json, "droppedWeighings", std::exchange(m_droppedWeighings, 0));
        m_socket->sendTextMessage(QString::fromUtf8(json));
    }
    while (!congested() && !m_readingOrder.isEmpty()) {
        const QString scale = m_readingOrder.takeFirst();
        const Held held = m_readings.take(scale);
        m_socket->sendTextMessage(QString::fromUtf8(
            held.dropped > 0 ? withCount(held.json, "dropped", held.dropped) : held.json));
    }
}

} // namespace gravlink::gravwedge::web
