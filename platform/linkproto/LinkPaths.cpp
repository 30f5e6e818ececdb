/*
 * Turns a service name into the path of its Unix socket. socketPath checks the name first, then
 * has linkDirectory check or create the folder under runtimeDirectory, and last measures the
 * joined path. A failure travels up as an empty string with the reason in the optional error
 * argument, so callers test isEmpty before going on.
 */
#include "LinkPaths.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace gravlink::linkproto {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

QString runtimeDirectory()
{
    // Read at every call; only the fallback below is fixed for the life of the process.
    const QString set = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!set.isEmpty())
        return set;
    // A program links once per conversation; without the cache each link
    // would repeat Qt's warning.
    static const QString fallback =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return fallback;
}

QString linkDirectory(bool create, QString *error)
{
    const QString base = runtimeDirectory();
    if (base.isEmpty()) {
        setError(error, QStringLiteral("no runtime directory"));
        return {};
    }
    const QString dir = base + QStringLiteral("/gravlink-links");
    const QByteArray native = QFile::encodeName(dir);

    // EEXIST is no failure: a folder that is already there, perhaps made a moment ago by another
    // program, goes through the same checks below as a new one.
    if (create && ::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, QStringLiteral("cannot create %1: %2")
                            .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    struct stat st
    {
    };
    // lstat: a symbolic link planted in the runtime directory must not lead
    // the sockets elsewhere.
    if (::lstat(native.constData(), &st) != 0) {
        setError(error,
                 QStringLiteral("%1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        setError(error, QStringLiteral("%1 is not a directory").arg(dir));
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        setError(error, QStringLiteral("%1 belongs to another user").arg(dir));
        return {};
    }
    // 077 masks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is
    // refused.
    if ((st.st_mode & 077) != 0) {
        setError(error, QStringLiteral("%1 is open to other users").arg(dir));
        return {};
    }
    return dir;
}

bool isPlainServiceName(QStringView service)
{
    if (service.isEmpty() || service == u"." || service == u"..")
        return false;
    for (const QChar c : service) {
        if (c == u'/' || c == QChar(0))
            return false;
    }
    return true;
}

QString socketFileName(QStringView service)
{
    QByteArray utf8 = service.toUtf8();
    // Working on bytes is enough: every byte of a multi-byte UTF-8 character is 0x80 or above, so
    // none falls in A-Z. "ÄB" becomes "Äb".
    for (char &c : utf8) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return QString::fromUtf8(utf8) + QStringLiteral(".sock");
}

QString socketPath(QStringView service, bool createDirectory, QString *error)
{
    if (!isPlainServiceName(service)) {
        setError(error, QStringLiteral("not a plain service name"));
        return {};
    }
    const QString dir = linkDirectory(createDirectory, error);
    if (dir.isEmpty())
        return {};
    const QString path = dir + u'/' + socketFileName(service);
    // Counts encoded bytes, not characters. With >=, one byte stays for the closing NUL: where
    // sun_path holds 108 bytes, 107 fit and 108 are refused.
    if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        setError(error, QStringLiteral("service name too long for a socket path"));
        return {};
    }
    return path;
}

} // namespace gravlink::linkproto
