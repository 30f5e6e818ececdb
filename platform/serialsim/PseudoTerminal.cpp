/*
 * Provides a raw pseudo-terminal and moves bytes over its master end. open() creates the pair and
 * watches the master, so whatever a program writes to the slave arrives as a received() signal
 * from the event loop. write() goes the other way and drops bytes rather than wait. close() undoes
 * open() and may be called at any time, even twice.
 */
#include "PseudoTerminal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace gravlink::serialsim {

namespace {

constexpr int MaxUnread = 256;

} // namespace

PseudoTerminal::PseudoTerminal(QObject *parent) : QObject(parent)
{
}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open(QString *error)
{
    close();
    // Local until openpty succeeds, so a failure leaves the object closed.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    // The raw settings are passed in here so that the line never exists with echo or line editing
    // on.
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        if (error)
            *error = QStringLiteral("cannot open a pseudo-terminal: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_master = master;
    m_slave = slave;
    m_slavePath = QString::fromLocal8Bit(name);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PseudoTerminal::readMaster);
    return true;
}

void PseudoTerminal::close()
{
    // The notifier must go before its descriptor is closed, or it would watch a number that the
    // system may give to another file.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = -1;
    m_master = -1;
    m_slavePath.clear();
}

void PseudoTerminal::write(QByteArrayView bytes)
{
    if (m_master < 0)
        return;
    // A program that has the line open reads within milliseconds; this much unread means
    // nobody has, and a program opening the line later should not get seconds-old records.
    int unread = 0;
    // What the master wrote waits in the slave's input queue, so both calls need the slave end.
    // 256 unread bytes are kept; 257 are flushed.
    if (::ioctl(m_slave, FIONREAD, &unread) == 0 && unread > MaxUnread)
        ::tcflush(m_slave, TCIFLUSH);
    // The master is non-blocking and may take only part of the bytes, so the loop goes on from
    // where the last write stopped.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // full or gone: the rest is lost, as on a line nobody reads
        done += n;
    }
}

void PseudoTerminal::readMaster()
{
    char buf[1024];
    // More than 1024 waiting bytes are no loss: the notifier fires again for the rest.
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n > 0)
        emit received(QByteArray(buf, n));
}

} // namespace gravlink::serialsim
