#include "SymbolicLinks.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace gravlink::settings::detail {

namespace {

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

bool readLink(const QByteArray &path, QByteArray *text)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return false;
        if (n < buffer.size()) {
            *text = buffer.left(n);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The folder part of a path as the system reads it.
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

// `link` read in `realFolder`, a folder without links on its way: leading
// "." and ".." of the link are taken off against the folder, which is exact
// there; what follows may cross links of its own and stays as written.
QByteArray joinInRealFolder(QByteArray realFolder, QByteArray link)
{
    for (;;) {
        if (link.startsWith("./")) {
            link.remove(0, 2);
        } else if (link == "." || link.isEmpty()) {
            link.clear();
            break;
        } else if (link.startsWith("../") || link == "..") {
            link.remove(0, link.size() == 2 ? 2 : 3);
            const qsizetype slash = realFolder.lastIndexOf('/');
            realFolder = slash <= 0 ? QByteArrayLiteral("/") : realFolder.left(slash);
        } else {
            break;
        }
    }
    if (link.isEmpty())
        return realFolder;
    return realFolder.endsWith('/') ? realFolder + link : realFolder + '/' + link;
}

} // namespace

bool resolveSymbolicLinks(const QString &path, QString *target, QString *reason)
{
    QByteArray current = QFile::encodeName(path);
    for (int followed = 0;; ++followed) {
        struct stat st
        {
        };
        // Whatever keeps the path from being looked at is said by the steps
        // that use it, with their own reason.
        if (::lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = QFile::decodeName(current);
            return true;
        }
        if (followed == kMaxSymbolicLinks) {
            *reason = QStringLiteral("%1 is a chain of more than %2 symbolic links")
                          .arg(path)
                          .arg(kMaxSymbolicLinks);
            return false;
        }
        QByteArray link;
        if (!readLink(current, &link)) {
            *reason = QStringLiteral("cannot read the symbolic link %1: %2")
                          .arg(QFile::decodeName(current), systemReason(errno));
            return false;
        }
        if (link.startsWith('/')) {
            current = link;
            continue;
        }
        // The folder that really holds the link, its own links resolved.
        const QByteArray folder = folderOf(current);
        char *real = ::realpath(folder.constData(), nullptr);
        if (!real) {
            *reason = QStringLiteral("cannot resolve the folder %1: %2")
                          .arg(QFile::decodeName(folder), systemReason(errno));
            return false;
        }
        const QByteArray realFolder(real);
        std::free(real);
        current = joinInRealFolder(realFolder, link);
    }
}

} // namespace gravlink::settings::detail
