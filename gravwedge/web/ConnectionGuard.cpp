#include "ConnectionGuard.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

namespace gravlink::gravwedge::web {

ConnectionGuard::ConnectionGuard(Limits limits, QObject *parent) : QObject(parent), m_limits(limits)
{
}

ConnectionGuard::~ConnectionGuard()
{
    for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it)
        it.key()->disconnect(this);
}

bool ConnectionGuard::admit()
{
    return m_sockets.size() < m_limits.connections;
}

void ConnectionGuard::watch(QTcpSocket *socket)
{
    if (m_sockets.contains(socket))
        return;
    // A reading is sent the moment it changes, often right behind another
    // (a weighing, the next record): Nagle's wait for the peer's ack would
    // hold it back.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Watch w;
    w.timer = new QTimer(this);
    w.timer->setSingleShot(true);
    const QPointer<QTcpSocket> guarded(socket);
    connect(w.timer, &QTimer::timeout, this, [guarded] {
        if (guarded)
            guarded->abort();
    });
    w.timer->start(m_limits.requestMs);
    m_sockets.insert(socket, w);
    // Connected before Qt's server sees the socket: runs before it reads.
    connect(socket, &QIODevice::readyRead, this, [this, socket] { onBytes(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { forget(socket); });
}

void ConnectionGuard::onBytes(QTcpSocket *socket)
{
    auto it = m_sockets.find(socket);
    if (it == m_sockets.end())
        return;
    if (it->bytes == 0 && !it->busy)
        it->timer->start(m_limits.requestMs); // a request begins
    it->bytes += socket->bytesAvailable();
    if (it->bytes > m_limits.requestBytes) {
        // After Qt's server has read this batch (it reads right after this
        // slot), not under its feet.
        forget(socket);
        QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
    }
}

bool ConnectionGuard::requestArrived(QTcpSocket *socket)
{
    auto it = m_sockets.find(socket);
    if (it == m_sockets.end())
        return true;
    if (it->dropped)
        return false;
    if (socket->bytesToWrite() > m_limits.unsentBytes) {
        // Requests in a row come in one read; the abort waits until Qt's
        // server is done with it, and none of them is answered meanwhile.
        it->dropped = true;
        it->timer->stop();
        QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
        return false;
    }
    it->bytes = 0;
    it->busy = true;
    it->timer->stop();
    return true;
}

bool ConnectionGuard::dropped(QTcpSocket *socket) const
{
    const auto it = m_sockets.constFind(socket);
    return it != m_sockets.cend() && it->dropped;
}

void ConnectionGuard::answered(QTcpSocket *socket)
{
    auto it = m_sockets.find(socket);
    if (it == m_sockets.end())
        return;
    it->busy = false;
    if (it->bytes == 0)
        it->timer->start(m_limits.idleMs);
}

void ConnectionGuard::release(QTcpSocket *socket)
{
    forget(socket);
}

void ConnectionGuard::forget(QTcpSocket *socket)
{
    auto it = m_sockets.find(socket);
    if (it == m_sockets.end())
        return;
    it->timer->deleteLater();
    socket->disconnect(this);
    m_sockets.erase(it);
}

GuardedTcpServer::GuardedTcpServer(ConnectionGuard *guard, QObject *parent)
    : QTcpServer(parent), m_guard(guard)
{
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    if (!m_guard->admit()) {
        ::close(int(descriptor));
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    m_guard->watch(socket);
    addPendingConnection(socket);
}

GuardedSslServer::GuardedSslServer(ConnectionGuard *guard, QObject *parent)
    : QSslServer(parent), m_guard(guard)
{
    // The handshake is the first thing a TLS client sends; the guard's
    // arrival time covers it too.
    connect(this, &QSslServer::startedEncryptionHandshake, m_guard,
            [this](QSslSocket *socket) { m_guard->watch(socket); });
}

void GuardedSslServer::incomingConnection(qintptr descriptor)
{
    if (!m_guard->admit()) {
        ::close(int(descriptor));
        return;
    }
    QSslServer::incomingConnection(descriptor);
}

} // namespace gravlink::gravwedge::web
