#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace gravlink::settings::detail {

// Who a lock file says holds it: its first three lines, each ended by LF,
// are the process id (decimal, above 0), the program and the host. parsed
// is false when any of that is missing or malformed; a lock that is still
// being written says nothing yet. Two more lines, when both are there and
// sound, tell the holder from a later process with the same id: the boot id
// (in its 8-4-4-4-12 hexadecimal form) and the process's start time in clock
// ticks after the boot, a decimal number (identified); locks of earlier
// writers lack them.
struct LockHolder
{
    bool parsed = false;
    long long pid = 0;
    QByteArray program;
    QByteArray host;
    bool identified = false;
    QByteArray bootId;
    long long startTicks = 0;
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
    enum class Result
    {
        Taken,
        Busy,  // a live writer held it for the whole wait
        Failed // it cannot be created or a stale one removed
    };

    // beforeTakeOver, when given, runs once a stale lock has passed every
    // check, just before it is removed: where a rival taking it over at the
    // same moment would do harm.
    explicit SettingsLock(QString lockPath, std::function<void()> beforeTakeOver = {});
    ~SettingsLock();
    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;

    // Takes the lock, waiting up to timeoutMs in all for live holders to let
    // go (0: one try, no wait) and removing a stale lock on the way. Returns
    // Busy or Failed with the reason in *reason: the system's reason when
    // the lock cannot be created, or who held it when the time ran out.
    Result acquire(int timeoutMs, QString *reason);
    void release();

    // How long a lock whose holder cannot be checked (one of another host,
    // or one without its lines) is respected; writers hold it for far less.
    static constexpr int kUncheckableStaleSeconds = 30;

private:
    enum class TakeOver
    {
        Removed,   // gone: try again at once
        Changed,   // not the lock judged stale any more: look again
        Contended, // another writer is taking it over just now
        Failed
    };
    TakeOver takeOver(int fd, QString *reason);

    QString m_path;
    std::function<void()> m_beforeTakeOver;
    QByteArray m_localPath;
    bool m_held = false;
};

} // namespace gravlink::settings::detail
