#include "FileReplace.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gravlink::settings::detail {

namespace {

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The rename replaces the file whatever its own permission bits say (only
// the folder's count), so a file made read-only to keep it as it is would
// be overwritten all the same. A file this user may not write is refused.
// access() lets root write any file; a file root owns and has taken its own
// write bit from is refused too, as that is how root says "leave it".
bool mayWrite(const QString &path, const QByteArray &target, const struct stat &st, QString *reason)
{
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        *reason = QStringLiteral("%1 may not be written by this user (mode %2): %3")
                      .arg(path, QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'),
                           systemReason(err));
        return false;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) == 0) {
        *reason = QStringLiteral("%1 is read-only (mode %2); give it write permission to store "
                                 "settings in it")
                      .arg(path, QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'));
        return false;
    }
    return true;
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &bytes, QString *reason)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary =
        QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";

    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat old
    {
    };
    if (::stat(target.constData(), &old) == 0) {
        mode = old.st_mode & 07777;
        if (!mayWrite(path, target, old, reason))
            return false;
    }

    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *reason = QStringLiteral("cannot create a new file in %1: %2")
                      .arg(info.path(), systemReason(errno));
        return false;
    }
    auto fail = [&](const QString &what, int err) {
        ::close(fd);
        ::unlink(temporary.constData());
        *reason = what + QStringLiteral(": ") + systemReason(err);
        return false;
    };
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A short write is no error yet; the next one tells the reason.
        if (n < 0)
            return fail(QStringLiteral("cannot write the new file"), errno);
        done += n;
    }
    if (::fchmod(fd, mode) != 0)
        return fail(QStringLiteral("cannot set the new file's permissions"), errno);
    // The data must be on the disk before the rename makes it the file, or a
    // power cut could leave an empty file under the old name.
    if (::fsync(fd) != 0)
        return fail(QStringLiteral("cannot flush the new file to the disk"), errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        *reason = QStringLiteral("cannot write the new file: ") + systemReason(err);
        return false;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        *reason = QStringLiteral("cannot put the new file in place: ") + systemReason(err);
        return false;
    }
    // Best effort: some file systems refuse fsync on a folder, and the new
    // file is in place already; a failure here loses at most the rename.
    const QByteArray folder = QFile::encodeName(info.path());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool ensureDirectory(const QString &directory, QString *reason)
{
    const QByteArray local = QFile::encodeName(directory);
    struct stat st
    {
    };
    if (::stat(local.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        *reason = QStringLiteral("%1 exists and is not a folder").arg(directory);
        return false;
    }
    const QString parent = QFileInfo(directory).path();
    if (parent != directory && !ensureDirectory(parent, reason))
        return false;
    if (::mkdir(local.constData(), S_IRWXU) == 0 || errno == EEXIST)
        return true;
    *reason = QStringLiteral("cannot create the folder %1: %2").arg(directory, systemReason(errno));
    return false;
}

} // namespace gravlink::settings::detail
