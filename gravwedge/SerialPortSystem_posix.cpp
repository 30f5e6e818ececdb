/*
 * Asks the system directly about a terminal: whether it hung up, why it will not open and which
 * processes hold it. For a refused open, SerialTransport calls openFailure and, on EBUSY,
 * holdersOf; after a failed read or write, terminalHungUp and isWouldBlockText together tell a
 * lost line from one that only has to wait. The functions share no state.
 */
#include "SerialPortSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace gravlink::gravwedge {

bool terminalHungUp(qintptr fd)
{
    if (fd < 0)
        return true;
    pollfd p{static_cast<int>(fd), POLLIN | POLLOUT, 0};
    int n;
    do {
        // A zero timeout makes this a snapshot that does not wait. poll reports hang-up, error and
        // invalid descriptor in revents without being asked for them.
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool isWouldBlockText(const QString &systemText)
{
    // The library keeps only the system's text of the failing call; the
    // texts come from the same strerror in this process.
    for (int e : {EAGAIN, EWOULDBLOCK, EINTR}) {
        if (systemText == QString::fromLocal8Bit(std::strerror(e)))
            return true;
    }
    return false;
}

int openFailure(const QString &path)
{
    // O_NOCTTY keeps the device from becoming our controlling terminal; O_NONBLOCK keeps the open
    // from waiting for a carrier signal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

QStringList holdersOf(const QString &path, const QString &procRoot)
{
    struct stat device
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &device) != 0)
        return {};
    QStringList holders;
    const QDir proc(procRoot);
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const long id = pid.toLong(&numeric);
        if (!numeric || id <= 0)
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        bool holds = false;
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
            struct stat s
            {
            };
            // stat follows the fd link to the device itself, so comparing device numbers also
            // finds a holder that opened it under another name, such as a by-id link.
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &s) == 0 &&
                S_ISCHR(s.st_mode) && s.st_rdev == device.st_rdev) {
                holds = true;
                break;
            }
        }
        if (!holds)
            continue;
        QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
        QString name = comm.open(QIODevice::ReadOnly)
                           ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                           : QStringLiteral("?");
        holders << QStringLiteral("%1 (process %2)").arg(name, pid);
    }
    return holders;
}

void releaseExclusive(qintptr fd)
{
    if (fd >= 0)
        ::ioctl(static_cast<int>(fd), TIOCNXCL);
}

} // namespace gravlink::gravwedge
