#include "PendingFile.h"

#include "PendingRecord.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gravlink::journal {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool flockRetrying(int fd, int operation)
{
    for (;;) {
        if (::flock(fd, operation) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool writeAll(int fd, QByteArrayView bytes, QString *error)
{
    for (;;) {
        const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
        if (written == bytes.size())
            return true;
        if (written < 0 && errno == EINTR)
            continue;
        // A short write leaves a torn record, which the movers skip; the
        // rest is not written after it, as it would not be one record.
        *error = written < 0 ? systemError(errno) : systemError(ENOSPC);
        return false;
    }
}

bool isRegularFile(int fd)
{
    struct stat st = {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

PendingFile::PendingFile(QString path) : m_path(std::move(path))
{
}

PendingFile::~PendingFile()
{
    close();
}

void PendingFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool PendingFile::openForWriting(QString *error)
{
    close();
    const QByteArray native = QFile::encodeName(m_path);
    m_fd = ::open(native.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        *error = systemError(errno);
        return false;
    }
    if (!isRegularFile(m_fd)) {
        *error = QStringLiteral("it is no plain file");
        close();
        return false;
    }
    if (!writeHeaderIfEmpty(error)) {
        close();
        return false;
    }
    return true;
}

bool PendingFile::writeHeaderIfEmpty(QString *error)
{
    // A file with bytes in it has its header (or is read as one without):
    // no lock then, as the appenders of other programs keep theirs shared
    // for as long as they run.
    if (size() != 0)
        return true;
    // Exclusive, so that no record goes in before the header of a file
    // another program has just made. Not waited for: a program that holds it
    // shared keeps it; the file then goes on without a header, which a
    // mover reads as generation 0 and empties to a headed one.
    if (!flockRetrying(m_fd, LOCK_EX | LOCK_NB)) {
        if (errno == EWOULDBLOCK)
            return true;
        *error = systemError(errno);
        return false;
    }
    bool ok = true;
    if (size() == 0)
        ok = writeAll(m_fd, pendingFileHeader(QRandomGenerator::system()->generate64() | 1), error);
    unlock();
    return ok;
}

bool PendingFile::openForReading(QString *error)
{
    close();
    const QByteArray native = QFile::encodeName(m_path);
    m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        if (errno != ENOENT)
            *error = systemError(errno);
        return false;
    }
    // What is no plain file holds no rows (and could not be written).
    if (!isRegularFile(m_fd)) {
        close();
        return false;
    }
    return true;
}

bool PendingFile::write(QByteArrayView record, QString *error)
{
    return writeAll(m_fd, record, error);
}

bool PendingFile::tryLockExclusive()
{
    return flockRetrying(m_fd, LOCK_EX | LOCK_NB);
}

bool PendingFile::lockShared()
{
    if (m_fd < 0)
        return false;
    return flockRetrying(m_fd, LOCK_SH);
}

void PendingFile::unlock()
{
    if (m_fd < 0)
        return;
    flockRetrying(m_fd, LOCK_UN);
}

qint64 PendingFile::size() const
{
    struct stat st = {};
    if (::fstat(m_fd, &st) != 0)
        return -1;
    return qint64(st.st_size);
}

bool PendingFile::read(qint64 offset, qint64 maxBytes, QByteArray *out, bool *atEnd,
                       QString *error) const
{
    const qint64 total = size();
    if (total < 0) {
        *error = systemError(errno);
        return false;
    }
    const qint64 wanted = std::max<qint64>(0, std::min(maxBytes, total - offset));
    out->resize(qsizetype(wanted));
    qint64 got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(m_fd, out->data() + got, size_t(wanted - got), offset + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = systemError(errno);
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    out->resize(qsizetype(got));
    *atEnd = offset + got >= total;
    return true;
}

bool PendingFile::empty(QString *error, const std::function<void()> &atTruncated)
{
    if (::ftruncate(m_fd, 0) != 0) {
        *error = systemError(errno);
        return false;
    }
    if (atTruncated)
        atTruncated();
    return writeAll(m_fd, pendingFileHeader(QRandomGenerator::system()->generate64() | 1), error);
}

bool PendingFile::syncData(QString *error) const
{
    if (m_fd >= 0 && ::fdatasync(m_fd) != 0) {
        *error = systemError(errno);
        return false;
    }
    return true;
}

} // namespace gravlink::journal
