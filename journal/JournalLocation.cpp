/*
 * Works out where journals lie by default and creates the folder a journal file needs. The path
 * functions only build strings; the disk is touched in ensureJournalFolder() alone.
 */
#include "JournalLocation.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace gravlink::journal {

QString defaultJournalFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/gravlink"));
}

QString defaultJournalPath(const QString &fileName)
{
    return defaultJournalFolder() + QLatin1Char('/') + fileName;
}

bool ensureJournalFolder(const QString &filePath, QString *error)
{
    // QDir::mkpath would create the parents with the umask's mode; the
    // folders are made one by one here so that each new one is 0700.
    const QString folder = QFileInfo(filePath).absolutePath();
    // Walks down from the root: for /home/a/x.db it tries /home, then /home/a.
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(path);
        // Creating first and accepting EEXIST, instead of looking first, also copes with another
        // program making the same folder meanwhile.
        if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
            continue;
        if (error)
            *error = QStringLiteral("cannot create the folder %1: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // EEXIST is also the answer when a plain file has that name, so the last part is checked here.
    if (!QFileInfo(folder).isDir()) {
        if (error)
            *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    return true;
}

} // namespace gravlink::journal
