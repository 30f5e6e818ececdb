#include "SettingsLock.h"

#include "LockWait.h"
#include "ProcessIdentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gravlink::settings::detail {

namespace {

// A process that started this much after a lock of an earlier writer was
// written cannot be its writer; the slack covers the clock ticks of the
// start time and small steps of the wall clock.
constexpr std::int64_t kStartSlackNs = 1'000'000'000;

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

// The lock's lines for this process: who it is, and what tells it from a
// later process with the same id.
QByteArray ownLockText()
{
    QByteArray text =
        QByteArray::number(qint64(::getpid())) + '\n' + programName() + '\n' + hostName() + '\n';
    const QByteArray boot = currentBootId();
    // A process's start time never changes: read once.
    static const std::optional<long long> start = processStartTicks(::getpid());
    if (!boot.isEmpty() && start)
        text += boot + '\n' + QByteArray::number(*start) + '\n';
    return text;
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

enum class Whole
{
    Created,     // the lock is there with all its lines
    Unsupported, // no unnamed files here: create it by name, then write
    Failed,      // errno says why (EEXIST: someone holds it)
};

// Creates the lock with its lines already in it: they are written into an
// unnamed file of the same folder, which is then linked into place, so that
// no writer, not even one killed at the worst moment, leaves a lock that
// does not say whose it is (such a lock would hold the others off for its
// stale time). The link fails with EEXIST while another lock stands.
Whole createWhole(const QByteArray &path, const QByteArray &content)
{
#ifdef O_TMPFILE
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArrayLiteral(".")
                              : slash == 0 ? QByteArrayLiteral("/")
                                           : path.left(slash);
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system
        // without unnamed files. Anything else (no such folder, no right,
        // a full disk) the named creation meets as well, and reports.
        return Whole::Unsupported;
    }
    const bool written = writeAll(fd, content);
    const int writeErr = errno;
    int err = 0;
    if (written) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) !=
            0)
            err = errno;
    } else {
        err = writeErr;
    }
    ::close(fd);
    if (err == 0)
        return Whole::Created;
    // Without /proc, or where the file system refuses the link, the named
    // creation still works.
    if (err == ENOENT || err == EPERM || err == EXDEV || err == EOPNOTSUPP)
        return Whole::Unsupported;
    errno = err;
    return Whole::Failed;
#else
    Q_UNUSED(path);
    Q_UNUSED(content);
    return Whole::Unsupported;
#endif
}

// A lock file as looked at through an open descriptor: what it says, and
// the file's own identity.
struct Holder : LockHolder
{
    bool readable = false; // the file could be read at all
    QByteArray text;
    struct stat st
    {
    };
};

Holder lookAtLock(int fd)
{
    Holder h;
    if (::fstat(fd, &h.st) != 0)
        return h;
    char buffer[1024];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || h.text.size() > 4096)
            break;
        h.text.append(buffer, n);
        at += n;
    }
    static_cast<LockHolder &>(h) = parseLockHolder(h.text);
    h.readable = true;
    return h;
}

// What tells one holder's lock from the next one's, for the wait.
QByteArray lockIdentity(const Holder &h)
{
    return QByteArray::number(quint64(h.st.st_dev)) + ' ' +
           QByteArray::number(quint64(h.st.st_ino)) + ' ' +
           QByteArray::number(qint64(h.st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(h.st.st_mtim.tv_nsec)) + ' ' + h.text;
}

bool olderThan(const struct stat &st, int seconds)
{
    return std::time(nullptr) - st.st_mtim.tv_sec > seconds;
}

// A lock may be removed only when its holder is known to be gone: a process
// of this host that no longer runs, or whose id another process has now,
// or, for what cannot be checked, a lock older than any write takes.
bool isStale(const Holder &h)
{
    if (!h.parsed || h.host != hostName())
        return olderThan(h.st, SettingsLock::kUncheckableStaleSeconds);
    const pid_t pid = static_cast<pid_t>(h.pid);
    if (h.identified) {
        const QByteArray boot = currentBootId();
        if (!boot.isEmpty() && h.bootId != boot)
            return true; // written before the last boot
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        const std::optional<long long> start = processStartTicks(h.pid);
        return start && *start != h.startTicks;
    }
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // A lock of an earlier writer names the id only. The process that has
    // this id now cannot have written it if it started after the lock was
    // (after a reboot, every process did).
    const std::optional<std::int64_t> start = processStartRealTimeNs(h.pid);
    const std::int64_t written =
        std::int64_t(h.st.st_mtim.tv_sec) * 1'000'000'000 + h.st.st_mtim.tv_nsec;
    return start && written + kStartSlackNs < *start;
}

QString describe(const Holder &h)
{
    if (!h.readable)
        return QStringLiteral("a writer whose lock cannot be read");
    if (!h.parsed)
        return QStringLiteral("a writer that has not said who it is");
    return QStringLiteral("process %1 (%2) on %3")
        .arg(h.pid)
        .arg(QString::fromUtf8(h.program), QString::fromUtf8(h.host));
}

// The form of /proc/sys/kernel/random/boot_id: 8-4-4-4-12 hexadecimal digits.
bool isBootId(const QByteArray &text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex)
            return false;
    }
    return true;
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
    if (!h.parsed || lines.size() < 6)
        return h;
    // Earlier writers were free to add lines of their own: only a boot id
    // in its own form, followed by a number, tells the holder apart.
    bool startOk = false;
    const long long start = lines[4].toLongLong(&startOk);
    const QByteArray boot = lines[3];
    if (startOk && start >= 0 && isBootId(boot)) {
        h.identified = true;
        h.bootId = boot;
        h.startTicks = start;
    }
    return h;
}

SettingsLock::SettingsLock(QString lockPath, std::function<void()> beforeTakeOver)
    : m_path(std::move(lockPath)), m_beforeTakeOver(std::move(beforeTakeOver)),
      m_localPath(QFile::encodeName(m_path))
{
}

SettingsLock::~SettingsLock()
{
    release();
}

SettingsLock::TakeOver SettingsLock::takeOver(int fd, QString *reason)
{
    // Two writers that both found the lock stale must not both remove "it":
    // the second would remove the lock the first has taken meanwhile. Each
    // takes an exclusive flock() on the stale file first, then checks that
    // the path still names that very file (the open descriptor keeps its
    // inode from being reused) and that it is still stale, and removes it
    // while holding the flock. A second writer gets the flock only after
    // the removal, and then finds the path naming another file.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EINTR)
            return TakeOver::Contended;
        // A file system without flock(): the checks below still hold.
    }
    const Holder again = lookAtLock(fd);
    struct stat now
    {
    };
    if (::lstat(m_localPath.constData(), &now) != 0)
        return TakeOver::Changed;
    if (!again.readable || now.st_dev != again.st.st_dev || now.st_ino != again.st.st_ino ||
        !isStale(again))
        return TakeOver::Changed;
    if (m_beforeTakeOver)
        m_beforeTakeOver();
    if (::unlink(m_localPath.constData()) != 0 && errno != ENOENT) {
        *reason =
            QStringLiteral("cannot remove the stale lock %1: %2").arg(m_path, systemReason(errno));
        return TakeOver::Failed;
    }
    return TakeOver::Removed;
}

SettingsLock::Result SettingsLock::acquire(int timeoutMs, QString *reason)
{
    if (m_held)
        return Result::Taken;
    const QByteArray content = ownLockText();
    LockWait wait(timeoutMs);
    Holder last;
    // Tries that follow at once (a lock gone or removed as stale); bounded,
    // so that locks coming and going faster than they can be looked at
    // still end the wait in time.
    int quickTries = 0;
    for (;;) {
        const Whole whole = createWhole(m_localPath, content);
        if (whole == Whole::Created) {
            m_held = true;
            return Result::Taken;
        }
        const int fd =
            whole == Whole::Unsupported
                ? ::open(m_localPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                : -1;
        if (fd >= 0) {
            const bool written = writeAll(fd, content);
            const int writeErr = errno;
            const bool closed = ::close(fd) == 0;
            if (written && closed) {
                m_held = true;
                return Result::Taken;
            }
            // A lock that does not say whose it is would hold the others off
            // for its stale time: never leave one behind.
            ::unlink(m_localPath.constData());
            *reason = QStringLiteral("cannot create the lock %1: %2")
                          .arg(m_path, systemReason(written ? errno : writeErr));
            return Result::Failed;
        }
        const int err = errno;
        if (err != EEXIST) {
            *reason =
                QStringLiteral("cannot create the lock %1: %2").arg(m_path, systemReason(err));
            return Result::Failed;
        }
        const int look = ::open(m_localPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (look < 0 && errno == ENOENT && ++quickTries < 1000)
            continue; // let go just now
        Holder h;
        if (look >= 0) {
            h = lookAtLock(look);
            if (h.readable && isStale(h)) {
                const TakeOver t = takeOver(look, reason);
                ::close(look);
                if (t == TakeOver::Failed)
                    return Result::Failed;
                if ((t == TakeOver::Removed || t == TakeOver::Changed) && ++quickTries < 1000)
                    continue;
            } else {
                ::close(look);
            }
        }
        last = h;
        if (timeoutMs <= 0)
            break;
        const int pause = wait.pauseAfterSeeing(lockIdentity(h));
        if (pause <= 0)
            break;
        QThread::msleep(static_cast<unsigned long>(pause));
    }
    if (timeoutMs <= 0) {
        *reason = QStringLiteral("the lock %1 is taken by another writer").arg(m_path);
    } else if (wait.handsChanged() == 0) {
        *reason = QStringLiteral("the lock %1 has been held by %2 for more than %3 ms")
                      .arg(m_path, describe(last))
                      .arg(timeoutMs);
    } else {
        *reason = QStringLiteral("the lock %1 was held by one writer after another for more than "
                                 "%2 ms in all; it changed hands %3 times, last to %4")
                      .arg(m_path)
                      .arg(timeoutMs)
                      .arg(wait.handsChanged())
                      .arg(describe(last));
    }
    return Result::Busy;
}

void SettingsLock::release()
{
    if (!m_held)
        return;
    m_held = false;
    ::unlink(m_localPath.constData());
}

} // namespace gravlink::settings::detail
