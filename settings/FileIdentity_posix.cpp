/*
 * Turns the results of stat and fstat into a FileLook through one shared helper, so a look by path
 * and a look by descriptor give identities that can be compared, and reads the wall clock in
 * nanoseconds.
 */
#include "FileIdentity.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <time.h>

namespace gravlink::settings::detail {

namespace {

FileLook fromStat(int rc, const struct stat &st)
{
    FileLook look;
    if (rc != 0) {
        // Saved first, because the calls that follow may overwrite errno.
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
    // stat follows symbolic links: the identity is the target's, and a dangling link counts as
    // Missing.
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
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace gravlink::settings::detail
