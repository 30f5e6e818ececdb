#pragma once

#include "PortSettings.h"
#include "Transport.h"

class QSerialPort;

namespace gravlink::gravwedge {

// A scale on a serial line (RS-232, USB-serial, a pseudo-terminal), by its
// device path; a symbolic link such as /dev/serial/by-id/... is followed at
// every open, so a replugged adapter is found under its stable name.
class SerialTransport : public Transport
{
    Q_OBJECT

public:
    SerialTransport(const QString &devicePath, const PortSettings &settings,
                    QObject *parent = nullptr);
    ~SerialTransport() override;

    bool open(QString *error) override;
    void close() override;
    bool isOpen() const override;
    bool write(const QByteArray &bytes, QString *error) override;
    // Blocks up to `ms` milliseconds for data from the scale, without an
    // event loop, delivering what comes through received(). For --probe
    // only, which runs no event loop; the served scales never wait so.
    // False when nothing came or the line was lost meanwhile.
    bool waitForData(int ms);
    QString name() const override { return m_path; }

private:
    void readAll();
    void onError(int code);

    QString m_path;
    PortSettings m_settings;
    QSerialPort *m_port = nullptr;
};

// The operator's reason for a failed open of a serial device: names the
// dialout group for a permission problem.
QString serialOpenError(const QString &path, int serialPortError, const QString &systemText);

} // namespace gravlink::gravwedge
