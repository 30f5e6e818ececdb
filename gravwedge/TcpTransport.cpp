/*
 * Runs one TCP connection to a scale and reports its course through opened, received and lost.
 * open only starts the connect and returns true; the outcome comes later through the event loop,
 * from the socket or the connect timer. Timeouts and socket errors both end in fail, while a plain
 * close emits no lost.
 */
#include "TcpTransport.h"

#include "TcpKeepAlive.h"

#include <QTcpSocket>
#include <QTimer>

namespace gravlink::gravwedge {

TcpTransport::TcpTransport(const QString &host, quint16 port, int connectTimeoutMs, QObject *parent)
    : Transport(parent), m_host(host), m_port(port), m_connectTimeoutMs(connectTimeoutMs)
{
}

TcpTransport::~TcpTransport()
{
    close();
}

QString TcpTransport::name() const
{
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

bool TcpTransport::open(QString *)
{
    close();
    m_socket = new QTcpSocket(this);
    // Scales answer short requests; waiting to fill a segment would only
    // add latency.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("no connection to %1 within %2 s")
                 .arg(name())
                 .arg(m_connectTimeoutMs / 1000.0));
    });
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        // Stopped first, or the timeout would later fail a connection that works.
        m_connectTimer->stop();
        // A scale polled now and then, or one whose host is switched off,
        // says nothing when the far end is gone; the system's probes find
        // it within a minute rather than after two hours.
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        enableEarlyKeepAlive(m_socket->socketDescriptor());
        m_connected = true;
        emit opened();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        const QByteArray bytes = m_socket->readAll();
        if (!bytes.isEmpty())
            emit received(bytes);
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            fail(QStringLiteral("%1 closed the connection").arg(name()));
        else
            fail(QStringLiteral("%1: %2").arg(name(), m_socket->errorString()));
    });
    m_connectTimer->start(m_connectTimeoutMs);
    m_socket->connectToHost(m_host, m_port);
    return true;
}

void TcpTransport::fail(const QString &why)
{
    if (!m_socket)
        return;
    // Closing comes before the signal, so a receiver of lost finds the transport closed and may
    // open it again; a further call to fail finds no socket and reports nothing.
    close();
    emit lost(why);
}

void TcpTransport::close()
{
    m_connected = false;
    if (m_connectTimer) {
        m_connectTimer->stop();
        // Deleted later because the timer's own timeout may have led here through fail.
        m_connectTimer->deleteLater();
        m_connectTimer = nullptr;
    }
    if (!m_socket)
        return;
    QTcpSocket *s = std::exchange(m_socket, nullptr);
    // Disconnected before abort, so that the teardown does not come back as another event; the
    // socket too may be the sender of the signal being handled.
    s->disconnect(this);
    s->abort();
    s->deleteLater();
}

bool TcpTransport::isOpen() const
{
    // The socket exists while the connect is still pending, so its presence alone does not mean
    // open.
    return m_socket && m_connected;
}

bool TcpTransport::write(const QByteArray &bytes, QString *error)
{
    if (!isOpen()) {
        *error = QStringLiteral("%1 is not connected").arg(name());
        return false;
    }
    // Success means the bytes were queued by the socket, not that the scale has them.
    if (m_socket->write(bytes) != bytes.size()) {
        *error = QStringLiteral("%1: %2").arg(name(), m_socket->errorString());
        return false;
    }
    m_socket->flush();
    return true;
}

} // namespace gravlink::gravwedge
