#pragma once

#include <QByteArray>
#include <QString>

namespace gravlink::settings::detail {

// Who a lock file says holds it: its first three lines, each ended by LF,
// are the process id (decimal, above 0), the program and the host. parsed
// is false when any of that is missing or malformed; a lock that is still
// being written says nothing yet.
struct LockHolder
{
    bool parsed = false;
    long long pid = 0;
    QByteArray program;
    QByteArray host;
};
LockHolder parseLockHolder(const QByteArray &text);

// The lock that keeps writers of the settings file apart, a file next to it
// (docs/settings-file.md, "The lock", is the rule every writer follows).
// Written by hand rather than with QLockFile: that one takes a live third
// party's lock for stale when its second line does not name the reader's own
// executable, or after its stale time when the holder did not also flock()
// it, and gives no reason when the lock cannot be created.
//
// For one thread; the lock is released at the latest by the destructor.
class SettingsLock
{
public:
    explicit SettingsLock(QString lockPath);
    ~SettingsLock();
    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;

    // Takes the lock, waiting up to timeoutMs for a live holder to let go
    // and removing a stale lock on the way. Returns false with the reason in
    // *reason: the system's reason when the lock cannot be created, or who
    // holds it when the time ran out.
    bool acquire(int timeoutMs, QString *reason);
    void release();

    // How long a lock whose holder cannot be checked (one of another host,
    // or one without its lines) is respected; writers hold it for far less.
    static constexpr int kUncheckableStaleSeconds = 30;

private:
    QString m_path;
    QByteArray m_localPath;
    bool m_held = false;
};

} // namespace gravlink::settings::detail
