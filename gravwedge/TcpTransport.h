#pragma once

#include "Transport.h"

class QTcpSocket;
class QTimer;

namespace gravlink::gravwedge {

// A scale's network interface: a TCP connection to host:port, over which
// the scale talks as it would on its serial line.
class TcpTransport : public Transport
{
    Q_OBJECT

public:
    // A connect that has not succeeded within connectTimeoutMs counts as
    // failed (lost() is emitted).
    TcpTransport(const QString &host, quint16 port, int connectTimeoutMs = 5000,
                 QObject *parent = nullptr);
    ~TcpTransport() override;

    bool open(QString *error) override;
    void close() override;
    bool isOpen() const override;
    bool write(const QByteArray &bytes, QString *error) override;
    QString name() const override;

private:
    void fail(const QString &why);

    QString m_host;
    quint16 m_port;
    int m_connectTimeoutMs;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_connectTimer = nullptr;
    bool m_connected = false;
};

} // namespace gravlink::gravwedge
