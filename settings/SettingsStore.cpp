#include "SettingsStore.h"

#include "FileIdentity.h"
#include "SettingsDocument.h"
#include "SettingsSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace gravlink::settings {

using detail::FileIdentity;
using detail::FileLook;
using detail::ParseError;
using detail::SettingsDocument;

namespace {

// A killed writer's lock is taken over at once when its process is gone;
// the stale time covers what that check cannot see (another host on a
// shared home folder, a reused process id). A write holds the lock for
// milliseconds, so both can be short.
constexpr int kStaleLockMs = 3000;
constexpr int kLockTimeoutMs = 6000;

// How long after its last change a file's time is trusted to tell the next
// change: well over the file systems' clock tick.
constexpr std::int64_t kSettleNs = 2'000'000'000;

// Bigger than any hand-made file by far; anything this size is damage.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

// The parsed file of the last read, valid while the file on disk keeps its
// identity. Both programs are single-threaded, so nothing guards it.
struct ReadCache
{
    // The file's path and the environment it was derived from, so that an
    // unchanged environment costs no path building.
    bool haveEnvironment = false;
    QByteArray configHomeVariable;
    QByteArray homeVariable;
    QString path;
    QByteArray localPath;
    bool loaded = false;
    FileLook::State state = FileLook::State::Missing;
    FileIdentity identity;
    bool settled = false;                     // identity alone tells a change (see currentSettings)
    QByteArray bytes;                         // while not settled: the bytes parsed
    std::optional<SettingsDocument> document; // empty: the file is unusable
    QString reported;                         // the last complaint written to stderr
};

ReadCache &readCache()
{
    static ReadCache cache;
    return cache;
}

void complainOnce(ReadCache &cache, const QString &message)
{
    if (cache.reported == message)
        return;
    cache.reported = message;
    std::fprintf(stderr, "settings: %s; reading the defaults until it is repaired\n",
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString parseMessage(const QString &path, const ParseError &error)
{
    return QStringLiteral("%1:%2: %3").arg(path).arg(error.line).arg(error.reason);
}

// Reads the whole file and its identity. Returns false with the reason; a
// missing file reads as the empty file, with look->state Missing.
bool readBytes(const QString &path, QByteArray *bytes, FileLook *look, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.error() == QFileDevice::OpenError && !QFileInfo::exists(path)) {
            bytes->clear();
            look->state = FileLook::State::Missing;
            return true;
        }
        *reason = file.errorString();
        return false;
    }
    *look = detail::lookAtDescriptor(file.handle());
    if (look->state != FileLook::State::Present) {
        *reason = look->error;
        return false;
    }
    if (look->identity.size > kMaxFileSize) {
        *reason = QStringLiteral("the file is larger than %1 bytes").arg(kMaxFileSize);
        return false;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *reason = file.errorString();
        return false;
    }
    return true;
}

// Points the cache at the settings file of the current environment,
// dropping what it held for another file.
void followEnvironment(ReadCache &cache)
{
    // Plain getenv: the store is used from one thread, and this runs at
    // every read, where qgetenv's copy and lock would show.
    const char *configHome = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    if (cache.haveEnvironment && cache.configHomeVariable == QByteArrayView(configHome) &&
        cache.homeVariable == QByteArrayView(home))
        return;
    const QString path = settingsFilePath();
    if (path != cache.path) {
        cache = ReadCache{};
        cache.path = path;
        cache.localPath = QFile::encodeName(path);
    }
    cache.haveEnvironment = true;
    cache.configHomeVariable = QByteArray(configHome);
    cache.homeVariable = QByteArray(home);
}

} // namespace

const SettingsDocument *detail::currentSettings()
{
    ReadCache &cache = readCache();
    followEnvironment(cache);
    const QString &path = cache.path;

    const FileLook look = detail::lookAtPath(cache.localPath);
    const bool sameFile =
        cache.loaded && look.state == cache.state &&
        (look.state != FileLook::State::Present || look.identity == cache.identity);
    if (sameFile && cache.settled)
        return cache.document ? &*cache.document : nullptr;

    if (look.state == FileLook::State::Failed) {
        cache.loaded = false;
        cache.document.reset();
        complainOnce(cache, QStringLiteral("cannot read %1: %2").arg(path, look.error));
        return nullptr;
    }

    const std::int64_t readStart = detail::realTimeNs();
    QByteArray bytes;
    FileLook read;
    QString reason;
    if (!readBytes(path, &bytes, &read, &reason)) {
        cache.loaded = false;
        cache.document.reset();
        complainOnce(cache, QStringLiteral("cannot read %1: %2").arg(path, reason));
        return nullptr;
    }
    // File times come from a coarse clock: a change in place within the
    // same tick as the last one keeps size and time. Until the file's time
    // lies clearly before a read, the bytes are compared as well.
    const std::int64_t mtimeNs = read.identity.mtimeSec * 1'000'000'000 + read.identity.mtimeNsec;
    const bool settled = read.state != FileLook::State::Present || readStart - mtimeNs > kSettleNs;
    if (!(sameFile && read.identity == cache.identity && bytes == cache.bytes)) {
        ParseError error;
        cache.document = SettingsDocument::parse(bytes, &error);
        if (!cache.document)
            complainOnce(cache, parseMessage(path, error));
        else
            cache.reported.clear(); // a damage after a repair is news again
    }
    cache.loaded = true;
    cache.settled = settled;
    cache.state = read.state;
    cache.identity = read.identity;
    cache.bytes = settled ? QByteArray() : std::move(bytes);
    return cache.document ? &*cache.document : nullptr;
}

namespace {

// Creates the folder and any missing parent, each private to the user.
bool ensureDirectory(const QString &directory, QString *reason)
{
    if (QFileInfo(directory).isDir())
        return true;
    const QString parent = QFileInfo(directory).path();
    if (parent != directory && !ensureDirectory(parent, reason))
        return false;
    if (QDir().mkdir(directory,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
        QFileInfo(directory).isDir())
        return true;
    const QFileInfo info(directory);
    if (info.exists())
        *reason = QStringLiteral("%1 exists and is not a folder").arg(directory);
    else
        *reason = QStringLiteral("cannot create the folder %1").arg(directory);
    return false;
}

QString lockFailure(const QLockFile &lock, const QString &lockPath)
{
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return QStringLiteral("another program has held its lock %1 for more than %2 ms")
            .arg(lockPath)
            .arg(kLockTimeoutMs);
    case QLockFile::PermissionError:
        return QStringLiteral("cannot create the lock %1: permission denied").arg(lockPath);
    default:
        return QStringLiteral("cannot create the lock %1").arg(lockPath);
    }
}

// The write itself, under the lock; returns false with the reason.
bool storeLocked(const QString &path, const QString &application, const QString &section,
                 const QString &key, const QString &value, QString *reason)
{
    // Read anew under the lock, never from the cache: another writer may
    // have replaced the file a moment ago, and its values must survive.
    QByteArray bytes;
    FileLook look;
    if (!readBytes(path, &bytes, &look, reason))
        return false;
    ParseError parseError;
    std::optional<SettingsDocument> document = SettingsDocument::parse(bytes, &parseError);
    if (!document) {
        *reason = QStringLiteral("line %1: %2; the file was left as it is")
                      .arg(parseError.line)
                      .arg(parseError.reason);
        return false;
    }
    if (!document->set(application, section, key, value))
        return true;

    const QByteArray out = document->serialize();
    QSaveFile file(path);
    // Unbuffered, so that a failing write reports the system's reason
    // (a full disk, say) instead of a later, vaguer flush error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *reason = file.errorString();
        return false;
    }
    if (look.state == FileLook::State::Missing)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write is no error yet; the next one tells the reason.
    for (qsizetype done = 0; done < out.size();) {
        const qint64 n = file.write(out.constData() + done, out.size() - done);
        if (n <= 0) {
            *reason = file.errorString();
            file.cancelWriting();
            return false;
        }
        done += n;
    }
    // The data must be on the disk before the rename makes it the file, or a
    // power cut could leave an empty file under the old name.
    if (!detail::syncFile(file.handle(), reason)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *reason = file.errorString();
        return false;
    }
    // Best effort: some file systems refuse fsync on a folder, and the new
    // file is in place already; a failure here loses at most the rename.
    QString ignored;
    detail::syncDirectory(QFileInfo(path).path(), &ignored);
    return true;
}

} // namespace

QString settingsFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is to be ignored like an unset one.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1String("/gravlink/settings.conf");
}

QString ReadSetting(const QString &application, const QString &section, const QString &key,
                    const QString &defaultValue)
{
    const SettingsDocument *document = detail::currentSettings();
    if (!document)
        return defaultValue;
    const QString *value = document->find(application, section, key);
    return value ? *value : defaultValue;
}

bool WriteSetting(const QString &application, const QString &section, const QString &key,
                  const QString &value, QString *error)
{
    const QString path = settingsFilePath();
    QString reason;
    bool ok = ensureDirectory(QFileInfo(path).path(), &reason);
    if (ok) {
        const QString lockPath = path + QLatin1String(".lock");
        QLockFile lock(lockPath);
        lock.setStaleLockTime(kStaleLockMs);
        if (!lock.tryLock(kLockTimeoutMs)) {
            reason = lockFailure(lock, lockPath);
            ok = false;
        } else {
            ok = storeLocked(path, application, section, key, value, &reason);
        }
    }
    // Whatever happened, the next read looks at the file again.
    readCache().loaded = false;
    if (!ok && error)
        *error = QStringLiteral("cannot store the setting in %1: %2").arg(path, reason);
    return ok;
}

} // namespace gravlink::settings
