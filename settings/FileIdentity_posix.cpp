#include "FileIdentity.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace gravlink::settings::detail {

namespace {

FileLook fromStat(int rc, const struct stat &st)
{
    FileLook look;
    if (rc != 0) {
        const int err = errno;
        look.state = err == ENOENT ? FileLook::State::Missing : FileLook::State::Failed;
        look.error = QString::fromLocal8Bit(std::strerror(err));
        return look;
    }
    look.state = FileLook::State::Present;
    look.identity.device = static_cast<std::uint64_t>(st.st_dev);
    look.identity.inode = static_cast<std::uint64_t>(st.st_ino);
    look.identity.size = static_cast<std::int64_t>(st.st_size);
    look.identity.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    look.identity.mtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    look.identity.ctimeSec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    look.identity.ctimeNsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    return look;
}

} // namespace

FileLook lookAtPath(const QByteArray &localPath)
{
    struct stat st
    {
    };
    const int rc = ::stat(localPath.constData(), &st);
    return fromStat(rc, st);
}

FileLook lookAtDescriptor(int fd)
{
    struct stat st
    {
    };
    const int rc = ::fstat(fd, &st);
    return fromStat(rc, st);
}

std::int64_t realTimeNs()
{
    struct timespec ts
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool syncFile(int fd, QString *error)
{
    if (::fsync(fd) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool syncDirectory(const QString &directory, QString *error)
{
    const QByteArray path = QFile::encodeName(directory);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return ok;
}

} // namespace gravlink::settings::detail
