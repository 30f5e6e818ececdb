#include "HidrawTransport.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace gravlink::gravwedge {

namespace {

// The largest input report of a full-speed device; a scale's is 6 bytes,
// and a longer one still arrives whole so that its size can be judged.
constexpr size_t MaxReportBytes = 64;

} // namespace

HidrawTransport::HidrawTransport(const QString &nodePath, QObject *parent)
    : Transport(parent), m_path(nodePath)
{
}

HidrawTransport::~HidrawTransport()
{
    close();
}

bool HidrawTransport::open(QString *error)
{
    close();
    // Qt has no class for a hidraw node; a plain descriptor with a notifier
    // is all it takes.
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENODEV || e == ENXIO)
            *error = QStringLiteral("%1 is not there (not plugged in?)").arg(m_path);
        else if (e == EACCES || e == EPERM)
            *error = QStringLiteral("%1: permission denied (see the udev rule in "
                                    "docs/scales.md)")
                         .arg(m_path);
        else
            *error = QStringLiteral("cannot open %1: %2")
                         .arg(m_path, QString::fromLocal8Bit(std::strerror(e)));
        return false;
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readReports(); });
    return true;
}

void HidrawTransport::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool HidrawTransport::write(const QByteArray &, QString *error)
{
    *error = QStringLiteral("%1: a HID scale takes no commands").arg(m_path);
    return false;
}

void HidrawTransport::readReports()
{
    while (m_fd >= 0) {
        char buf[MaxReportBytes];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            emit received(QByteArray(buf, n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // ENODEV when the device is unplugged; an end of file only where a
        // stand-in for the node has lost its writer. Either way no report
        // will come again on this descriptor.
        const QString why =
            n == 0 ? QStringLiteral("end of file") : QString::fromLocal8Bit(std::strerror(errno));
        close();
        emit lost(QStringLiteral("%1 is gone (%2)").arg(m_path, why));
        break;
    }
}

} // namespace gravlink::gravwedge
