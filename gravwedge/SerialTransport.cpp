#include "SerialTransport.h"

#include "SerialPortSystem.h"

#include <QFileInfo>
#include <QSerialPort>

#include <cerrno>

namespace gravlink::gravwedge {

namespace {
// More than a few requests waiting means the line does not move; a
// command's own bytes are taken whatever their size.
constexpr qint64 MaxQueuedBytes = 64;
} // namespace

QString serialOpenError(const QString &path, int serialPortError, const QString &systemText)
{
    switch (serialPortError) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("%1 is not there (not plugged in?)").arg(path);
    case QSerialPort::PermissionError: {
        // The library says "permission" for a port another program holds
        // in exclusive mode too; the group is no help there.
        const int why = openFailure(path);
        if (why == EBUSY) {
            const QStringList holders = holdersOf(path);
            if (!holders.isEmpty())
                return QStringLiteral("%1 is in use by another program: %2")
                    .arg(path, holders.join(QStringLiteral(", ")));
            return QStringLiteral("%1 is in use by another program (none that this user may "
                                  "see; a program killed while it held a pseudo-terminal "
                                  "leaves it busy until the terminal is made anew)")
                .arg(path);
        }
        if (why == EACCES || why == EPERM)
            return QStringLiteral("%1: permission denied (is the user in the group "
                                  "\"dialout\"?)")
                .arg(path);
        return QStringLiteral("cannot open %1: %2").arg(path, systemText);
    }
    default:
        return QStringLiteral("cannot open %1: %2").arg(path, systemText);
    }
}

SerialTransport::SerialTransport(const QString &devicePath, const PortSettings &settings,
                                 QObject *parent)
    : Transport(parent), m_path(devicePath), m_settings(settings)
{
}

SerialTransport::~SerialTransport()
{
    close();
}

bool SerialTransport::open(QString *error)
{
    close();
    // A by-id link names the adapter; the node it points at may change
    // from one plug-in to the next, so it is resolved anew each time.
    const QFileInfo info(m_path);
    if (!info.exists()) {
        *error = serialOpenError(m_path, QSerialPort::DeviceNotFoundError, {});
        return false;
    }
    auto *port = new QSerialPort(this);
    port->setPortName(info.canonicalFilePath());
    if (!port->open(QIODevice::ReadWrite)) {
        *error = serialOpenError(m_path, port->error(), port->errorString());
        delete port;
        return false;
    }
    // A pseudo-terminal (a simulated scale) has no line: its driver keeps
    // its own character size and parity whatever is asked, and the bytes
    // pass unchanged anyway, so only a real line must take the settings.
    const bool pseudo = info.canonicalFilePath().startsWith(QLatin1StringView("/dev/pts/"));
    const bool set = port->setBaudRate(m_settings.baud) &&
                     (port->setDataBits(m_settings.dataBits) || pseudo) &&
                     (port->setParity(m_settings.parity) || pseudo) &&
                     (port->setStopBits(m_settings.stopBits) || pseudo) &&
                     (port->setFlowControl(m_settings.flowControl) || pseudo);
    if (!set) {
        *error = QStringLiteral("%1: the line does not take %2: %3")
                     .arg(m_path, describePortSettings(m_settings), port->errorString());
        port->close();
        delete port;
        return false;
    }
    port->clearError();
    // Bytes that waited in the driver since before the open belong to no
    // request of ours and may be hours old.
    port->clear();
    m_port = port;
    connect(port, &QSerialPort::readyRead, this, &SerialTransport::readAll);
    connect(port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { onError(int(e)); });
    return true;
}

void SerialTransport::close()
{
    if (!m_port)
        return;
    QSerialPort *port = std::exchange(m_port, nullptr);
    port->disconnect(this);
    // Left set, exclusive mode would refuse the next program's open (a
    // pseudo-terminal keeps it after the last close).
    releaseExclusive(port->handle());
    port->close();
    // The port may be the sender of the signal being handled.
    port->deleteLater();
}

bool SerialTransport::isOpen() const
{
    return m_port != nullptr;
}

bool SerialTransport::write(const QByteArray &bytes, QString *error)
{
    if (!m_port) {
        *error = QStringLiteral("%1 is not open").arg(m_path);
        return false;
    }
    // A line stopped by XOFF takes nothing; what waits is sent when it
    // moves again, so polls are not piled up behind it for hours.
    if (m_port->bytesToWrite() >= MaxQueuedBytes) {
        *error = QStringLiteral("%1: the line takes nothing (stopped by XOFF?); %2 bytes wait")
                     .arg(m_path)
                     .arg(m_port->bytesToWrite());
        return false;
    }
    if (m_port->write(bytes) != bytes.size()) {
        *error = QStringLiteral("%1: write failed: %2").arg(m_path, m_port->errorString());
        return false;
    }
    m_port->flush(); // out now: the scale's answer is what we wait for
    return true;
}

bool SerialTransport::waitForData(int ms)
{
    return m_port && m_port->waitForReadyRead(ms);
}

void SerialTransport::readAll()
{
    if (!m_port)
        return;
    const QByteArray bytes = m_port->readAll();
    if (!bytes.isEmpty())
        emit received(bytes);
}

void SerialTransport::onError(int code)
{
    if (!m_port || code == QSerialPort::NoError || code == QSerialPort::TimeoutError)
        return;
    // A USB adapter pulled out, or the far end of a pseudo-terminal closed,
    // shows as a failing read; the line is of no use after that.
    if (code == QSerialPort::ResourceError || code == QSerialPort::ReadError ||
        code == QSerialPort::WriteError) {
        const QString why = m_port->errorString();
        // A write the line refused for now (stopped by a stray XOFF, its
        // buffer full) loses nothing: the bytes stay queued. Only a hang-up,
        // an I/O error or a vanished device ends the line.
        if (QFileInfo::exists(m_path) && !terminalHungUp(m_port->handle()) &&
            isWouldBlockText(why)) {
            m_port->clearError();
            // The library stops watching for input after a failed read of
            // this kind; setting the buffer's size starts it again.
            m_port->setReadBufferSize(m_port->readBufferSize());
            return;
        }
        close();
        // A pulled adapter takes its node or by-id link with it; the system's text for the
        // read that failed then says only that some file was not there.
        if (!QFileInfo::exists(m_path))
            emit lost(QStringLiteral("%1 was removed (unplugged?)").arg(m_path));
        else
            emit lost(QStringLiteral("%1 is gone (%2)").arg(m_path, why));
        return;
    }
    m_port->clearError();
}

} // namespace gravlink::gravwedge
