#include "SettingsFile.h"

#include "FileReplace.h"
#include "SettingsLock.h"
#include "SymbolicLinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace gravlink::settings {

using detail::FileLook;
using detail::ParseError;
using detail::SettingsDocument;

namespace {

// Writers hold the lock for milliseconds; when it stays taken this long in
// all (by one writer or by one after another) the write fails rather than
// hang the program.
constexpr int kLockTimeoutMs = 6000;

// How long after its last change a file's time is trusted to tell the next
// change: well over the file systems' clock tick.
constexpr std::int64_t kSettleNs = 2'000'000'000;

// Bigger than any hand-made file by far; anything this size is damage.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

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

bool foldedEqual(const QString &a, const QString &b)
{
    return detail::foldName(a) == detail::foldName(b);
}

} // namespace

SettingsFile::SettingsFile(QString path)
    : m_path(std::move(path)), m_localPath(QFile::encodeName(m_path))
{
}

QString SettingsFile::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is to be ignored like an unset one.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1String("/gravlink/settings.conf");
}

void SettingsFile::reportOnce(const QString &problem)
{
    if (m_reported.contains(problem))
        return;
    m_reported.append(problem);
    std::fprintf(stderr, "settings: %s\n", problem.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool SettingsFile::reload(QString *error)
{
    auto unusable = [this, error](const QString &problem) {
        m_loaded = false;
        m_document.reset();
        m_problem = problem;
        reportOnce(problem + QStringLiteral("; reading the defaults until it is repaired"));
        if (error)
            *error = problem;
        return false;
    };

    const FileLook look = detail::lookAtPath(m_localPath);
    const bool sameFile = m_loaded && look.state == m_state &&
                          (look.state != FileLook::State::Present || look.identity == m_identity);
    if (sameFile && m_settled)
        return true;
    if (look.state == FileLook::State::Failed)
        return unusable(QStringLiteral("cannot read %1: %2").arg(m_path, look.error));

    const std::int64_t readStart = detail::realTimeNs();
    QByteArray bytes;
    FileLook read;
    QString reason;
    if (!readBytes(m_path, &bytes, &read, &reason))
        return unusable(QStringLiteral("cannot read %1: %2").arg(m_path, reason));

    // File times come from a coarse clock: a change in place within the
    // same tick as the last one keeps size and time. Until the file's time
    // lies clearly before a read, the bytes are compared as well.
    const std::int64_t mtimeNs = read.identity.mtimeSec * 1'000'000'000 + read.identity.mtimeNsec;
    const bool settled = read.state != FileLook::State::Present || readStart - mtimeNs > kSettleNs;
    const bool unchanged = sameFile && read.identity == m_identity && bytes == m_bytes;
    if (!unchanged) {
        ParseError parseError;
        std::optional<SettingsDocument> document = SettingsDocument::parse(bytes, &parseError);
        if (!document)
            return unusable(QStringLiteral("%1:%2: %3")
                                .arg(m_path)
                                .arg(parseError.line)
                                .arg(parseError.reason));
        m_document = std::move(document);
        m_reported.clear(); // a damage after a repair is news again
    }
    m_loaded = true;
    m_problem.clear();
    m_settled = settled;
    m_state = read.state;
    m_identity = read.identity;
    m_bytes = settled ? QByteArray() : std::move(bytes);
    return true;
}

QString SettingsFile::ReadSetting(const QString &application, const QString &section,
                                  const QString &key, const QString &defaultValue) const
{
    for (auto it = m_pending.crbegin(); it != m_pending.crend(); ++it) {
        if (foldedEqual(it->key, key) && foldedEqual(it->section, section) &&
            foldedEqual(it->application, application))
            return it->value;
    }
    if (!m_document)
        return defaultValue;
    const QString *value = m_document->find(application, section, key);
    return value ? *value : defaultValue;
}

QString SettingsFile::ReadFoldedSetting(const detail::NameKey &folded,
                                        const QString &defaultValue) const
{
    for (auto it = m_pending.crbegin(); it != m_pending.crend(); ++it) {
        if (detail::foldName(it->key) == folded.key &&
            detail::foldName(it->section) == folded.section &&
            detail::foldName(it->application) == folded.application)
            return it->value;
    }
    if (!m_document)
        return defaultValue;
    const QString *value = m_document->findFolded(folded);
    return value ? *value : defaultValue;
}

void SettingsFile::WriteSetting(const QString &application, const QString &section,
                                const QString &key, const QString &value)
{
    m_pending.append(Pending{application, section, key, value});
}

bool SettingsFile::commit(QString *error)
{
    return store(kLockTimeoutMs, error) == CommitResult::Stored;
}

SettingsFile::CommitResult SettingsFile::commitWithoutWaiting(QString *error)
{
    return store(0, error);
}

SettingsFile::CommitResult SettingsFile::store(int lockTimeoutMs, QString *error)
{
    if (m_pending.isEmpty())
        return CommitResult::Stored;
    const QList<Pending> batch = std::exchange(m_pending, {});

    QString target;
    QString reason;
    bool ok = detail::resolveSymbolicLinks(m_path, &target, &reason) &&
              detail::ensureDirectory(QFileInfo(target).path(), &reason);
    std::optional<SettingsDocument> document;
    bool busy = false;
    if (ok) {
        detail::SettingsLock lock(target + QLatin1String(".lock"));
        const detail::SettingsLock::Result taken = lock.acquire(lockTimeoutMs, &reason);
        busy = taken == detail::SettingsLock::Result::Busy;
        ok = taken == detail::SettingsLock::Result::Taken;
        // Read anew under the lock, never the version loaded earlier:
        // another writer may have replaced the file a moment ago, and its
        // values must survive.
        QByteArray bytes;
        FileLook look;
        if (ok)
            ok = readBytes(target, &bytes, &look, &reason);
        if (ok) {
            ParseError parseError;
            document = SettingsDocument::parse(bytes, &parseError);
            if (!document) {
                reason = QStringLiteral("line %1: %2; the file was left as it is")
                             .arg(parseError.line)
                             .arg(parseError.reason);
                ok = false;
            }
        }
        if (ok) {
            bool changed = false;
            for (const Pending &p : batch)
                changed = document->set(p.application, p.section, p.key, p.value) || changed;
            if (changed)
                ok = detail::replaceFile(target, document->serialize(), &reason);
        }
    }
    if (!ok) {
        if (error)
            *error = QStringLiteral("cannot store the settings in %1: %2").arg(m_path, reason);
        return busy ? CommitResult::LockBusy : CommitResult::Failed;
    }
    // What was just stored is this object's version now; the next reload
    // looks at the file again all the same.
    m_document = std::move(document);
    m_loaded = false;
    return CommitResult::Stored;
}

} // namespace gravlink::settings
