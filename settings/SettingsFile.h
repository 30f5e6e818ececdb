#pragma once

#include "FileIdentity.h"
#include "SettingsDocument.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace gravlink::settings {

// The per-user settings file shared by gravlink and gravconf (see
// docs/settings-file.md): text values addressed by application, section and
// key. Names compare without regard to letter case; values are kept exactly
// as written.
//
// An object stands for one file. Reads come from the version of the file
// that reload() last loaded, so several reads see one version whatever other
// programs write meanwhile. Writes are a batch: WriteSetting() only notes a
// value (reads of this object see it at once), and commit() stores every
// noted value in one go, under the lock, merged into the file as it is on
// disk then, with one atomic replace: all of them or, on failure, none.
//
// Not thread-safe; each program uses its objects from its one thread.
class SettingsFile
{
public:
    // The file at `path`. Nothing is read before reload().
    explicit SettingsFile(QString path);

    // $XDG_CONFIG_HOME/gravlink/settings.conf, with ~/.config in place of an
    // unset, empty or relative XDG_CONFIG_HOME; taken from the environment
    // at the call.
    static QString defaultPath();

    const QString &path() const { return m_path; }

    // Loads the file as it is on disk now, parsing it only when it changed
    // since the last load. A missing file is an empty one. Returns false when
    // the file cannot be read or parsed, with "<path>: <reason>" or
    // "<path>:<line>: <reason>" in *error; reads then give their defaults,
    // and the problem is said once on standard error (see reportOnce).
    bool reload(QString *error = nullptr);
    // Why the last reload() could not use the file (as its *error said);
    // empty while the file is in use.
    const QString &problem() const { return m_problem; }

    // The value noted by WriteSetting and not yet committed, else the value
    // in the version last loaded, else defaultValue.
    QString ReadSetting(const QString &application, const QString &section, const QString &key,
                        const QString &defaultValue) const;

    // ReadSetting for an address whose names detail::foldName() has folded
    // already: the same answer, without folding the names at every read.
    QString ReadFoldedSetting(const detail::NameKey &folded, const QString &defaultValue) const;

    // Notes the value for the next commit(); a later note of the same
    // address replaces an earlier one.
    void WriteSetting(const QString &application, const QString &section, const QString &key,
                      const QString &value);

    // Stores every noted value: creates the folder where needed, takes the
    // lock (waiting up to 6 s in all while others hold it), reads and parses
    // the file anew, sets the values in it and replaces the file with the
    // result by rename. Nothing noted: nothing is done. On success the noted
    // values are the object's loaded version. On failure the file is left
    // byte for byte as it was, nothing of the batch is stored, and *error
    // holds "cannot store the settings in <path>: <reason>" with the
    // system's reason (a read-only file system, no space left, permission
    // denied, a lock that stays taken, a damaged file). Either way the notes
    // are dropped afterwards.
    bool commit(QString *error = nullptr);

    enum class CommitResult
    {
        Stored,
        LockBusy, // another writer held the lock: nothing stored
        Failed
    };

    // commit() for a caller that must not be held up: a lock that a live
    // writer holds ends it at once with LockBusy, and *error then says "the
    // lock <lock path> is taken by another writer" (always the same words,
    // whoever holds it). A stale lock is taken over as by commit().
    CommitResult commitWithoutWaiting(QString *error = nullptr);

    // Writes "settings: <problem>" on standard error, unless this object has
    // said the same problem since it last read a changed file whole; a
    // program's report of trouble with this file, for places where no one
    // else is told.
    void reportOnce(const QString &problem);

private:
    CommitResult store(int lockTimeoutMs, QString *error);

    struct Pending
    {
        QString application;
        QString section;
        QString key;
        QString value;
    };

    QString m_path;
    QByteArray m_localPath;
    QList<Pending> m_pending;

    // The version last loaded, and what tells whether the file changed since.
    bool m_loaded = false;
    QString m_problem; // of the last reload(), empty when it loaded
    detail::FileLook::State m_state = detail::FileLook::State::Missing;
    detail::FileIdentity m_identity;
    bool m_settled = false; // identity alone tells a change (see reload)
    QByteArray m_bytes;     // while not settled: the bytes parsed
    std::optional<detail::SettingsDocument> m_document; // empty: unusable
    QStringList m_reported; // said since the last changed file was read whole
};

} // namespace gravlink::settings
