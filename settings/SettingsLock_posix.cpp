#include "SettingsLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gravlink::settings::detail {

namespace {

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QByteArray();
    return QByteArray(name);
}

QByteArray programName()
{
    const QString name =
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return name.isEmpty() ? QByteArrayLiteral("gravlink") : name.toUtf8();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A lock file as looked at: what it says, and the file's own identity.
struct Holder : LockHolder
{
    bool readable = false; // the file could be read at all
    struct stat st
    {
    };
};

Holder lookAtLock(const QByteArray &localPath)
{
    Holder h;
    const int fd = ::open(localPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return h;
    if (::fstat(fd, &h.st) != 0) {
        ::close(fd);
        return h;
    }
    char buffer[1024];
    QByteArray text;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() > 4096)
            break;
        text.append(buffer, n);
    }
    ::close(fd);
    static_cast<LockHolder &>(h) = parseLockHolder(text);
    h.readable = true;
    return h;
}

bool olderThan(const struct stat &st, int seconds)
{
    return std::time(nullptr) - st.st_mtim.tv_sec > seconds;
}

// A lock may be removed only when its holder is known to be gone: a process
// of this host that no longer runs, or, for what cannot be checked, a lock
// older than any write takes.
bool isStale(const Holder &h)
{
    if (!h.parsed)
        return olderThan(h.st, SettingsLock::kUncheckableStaleSeconds);
    if (h.host != hostName())
        return olderThan(h.st, SettingsLock::kUncheckableStaleSeconds);
    if (h.pid == ::getpid())
        return false;
    return ::kill(static_cast<pid_t>(h.pid), 0) != 0 && errno == ESRCH;
}

QString describe(const Holder &h)
{
    if (!h.parsed)
        return QStringLiteral("a writer that has not said who it is");
    return QStringLiteral("process %1 (%2) on %3")
        .arg(h.pid)
        .arg(QString::fromUtf8(h.program), QString::fromUtf8(h.host));
}

} // namespace

LockHolder parseLockHolder(const QByteArray &text)
{
    LockHolder h;
    // Only lines that end in LF count: a holder that is still writing them
    // has not said who it is yet.
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 4)
        return h;
    bool ok = false;
    h.pid = lines[0].trimmed().toLongLong(&ok);
    h.program = lines[1];
    h.host = lines[2];
    h.parsed = ok && h.pid > 0 && !h.host.isEmpty();
    return h;
}

SettingsLock::SettingsLock(QString lockPath)
    : m_path(std::move(lockPath)), m_localPath(QFile::encodeName(m_path))
{
}

SettingsLock::~SettingsLock()
{
    release();
}

bool SettingsLock::acquire(int timeoutMs, QString *reason)
{
    if (m_held)
        return true;
    const QByteArray content =
        QByteArray::number(qint64(::getpid())) + '\n' + programName() + '\n' + hostName() + '\n';
    // Writers hold the lock for milliseconds: a short first nap, growing so
    // that a long wait costs few wake-ups.
    int napMs = 2;
    int waitedMs = 0;
    Holder last;
    for (;;) {
        const int fd =
            ::open(m_localPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool written = writeAll(fd, content);
            const int writeErr = errno;
            const bool closed = ::close(fd) == 0;
            if (written && closed) {
                m_held = true;
                return true;
            }
            // A lock that does not say whose it is would hold the others off
            // for its stale time: never leave one behind.
            ::unlink(m_localPath.constData());
            *reason = QStringLiteral("cannot create the lock %1: %2")
                          .arg(m_path, systemReason(written ? errno : writeErr));
            return false;
        }
        const int err = errno;
        if (err != EEXIST) {
            *reason =
                QStringLiteral("cannot create the lock %1: %2").arg(m_path, systemReason(err));
            return false;
        }
        last = lookAtLock(m_localPath);
        if (last.readable && isStale(last)) {
            // Remove it only if it is still the lock just looked at; a writer
            // that took over meanwhile keeps its own.
            struct stat now
            {
            };
            if (::lstat(m_localPath.constData(), &now) == 0 && now.st_ino == last.st.st_ino &&
                now.st_dev == last.st.st_dev && now.st_mtim.tv_sec == last.st.st_mtim.tv_sec &&
                now.st_mtim.tv_nsec == last.st.st_mtim.tv_nsec) {
                if (::unlink(m_localPath.constData()) != 0 && errno != ENOENT) {
                    *reason = QStringLiteral("cannot remove the stale lock %1: %2")
                                  .arg(m_path, systemReason(errno));
                    return false;
                }
            }
            continue;
        }
        if (waitedMs >= timeoutMs)
            break;
        const int nap = std::min(napMs, timeoutMs - waitedMs);
        QThread::msleep(static_cast<unsigned long>(nap));
        waitedMs += nap;
        napMs = std::min(napMs * 2, 100);
    }
    *reason = QStringLiteral("the lock %1 has been held by %2 for more than %3 ms")
                  .arg(m_path, describe(last))
                  .arg(timeoutMs);
    return false;
}

void SettingsLock::release()
{
    if (!m_held)
        return;
    m_held = false;
    ::unlink(m_localPath.constData());
}

} // namespace gravlink::settings::detail
