#pragma once

#include <QHash>
#include <QObject>
#include <QSslServer>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

namespace gravlink::gravwedge::web {

// Limits what one HTTP connection may cost, which Qt's server leaves open:
// the bytes of one request (headers and body), the time a request may take
// to arrive (a client that trickles its headers holds a socket forever
// otherwise), the time an idle connection is kept, the answers written but
// not yet read by the client (one that sends request after request and
// reads none would have them kept without end), and the number of
// connections at once. A connection past a limit is aborted; the others go on.
class ConnectionGuard : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 requestBytes = 64 * 1024;
        int requestMs = 10000;
        int idleMs = 30000;
        int connections = 512;
        qint64 unsentBytes = 1024 * 1024;
    };
    explicit ConnectionGuard(Limits limits, QObject *parent = nullptr);
    ~ConnectionGuard() override;

    // A new connection; false when there are too many already (not watched).
    bool admit();
    void watch(QTcpSocket *socket);
    // A whole request arrived: no byte limit or arrival time while it is
    // answered. False when the client has not read the answers before it:
    // the connection is dropped, and the request is not to be answered.
    bool requestArrived(QTcpSocket *socket);
    bool dropped(QTcpSocket *socket) const;
    // Its answer is written: the connection may idle for a while.
    void answered(QTcpSocket *socket);
    // The connection became a WebSocket and leaves HTTP's limits.
    void release(QTcpSocket *socket);
    int watched() const { return int(m_sockets.size()); }

private:
    struct Watch
    {
        qint64 bytes = 0;
        bool busy = false;    // a request is being answered
        bool dropped = false; // aborted, from the event loop
        QTimer *timer = nullptr;
    };
    void onBytes(QTcpSocket *socket);
    void forget(QTcpSocket *socket);

    Limits m_limits;
    QHash<QTcpSocket *, Watch> m_sockets;
};

// The listening side with the guard's cap and watch, plain or TLS.
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    GuardedTcpServer(ConnectionGuard *guard, QObject *parent);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ConnectionGuard *m_guard;
};

class GuardedSslServer : public QSslServer
{
    Q_OBJECT
public:
    GuardedSslServer(ConnectionGuard *guard, QObject *parent);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ConnectionGuard *m_guard;
};

} // namespace gravlink::gravwedge::web
