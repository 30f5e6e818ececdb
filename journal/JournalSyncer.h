#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;

namespace gravlink::journal {

// Brings a journal file's committed rows onto the disk, on a thread of its
// own with an SQLite connection of its own, so that the flushes never hold
// up the owner's event loop (a call arriving meanwhile is answered at once).
// A checkpoint flushes the WAL file, copies its pages into the database and
// flushes that; SQLite lets a checkpoint and the owner's appends run at the
// same time. The thread shares nothing with the owner but the request
// counter below (and a dup() of the pending file's descriptor).
class JournalSyncer
{
public:
    // `failed` is called on the syncer's thread, with SQLite's reason.
    // `pendingFd` (a pending file, or -1; a staged journal's mover syncs its
    // own, PendingMover) is flushed after
    // each checkpoint: the rows moved out of it are on the disk before it
    // is; the syncer keeps a dup() of it.
    JournalSyncer(QString path, std::function<void(const QString &why)> failed, int pendingFd = -1);
    ~JournalSyncer(); // finishes a requested sync, then stops

    // Opens the syncer's connection to the (existing) file. Owner's thread.
    bool start(QString *error);
    // Asks for a sync of every row committed so far; returns at once.
    // Owner's thread.
    void request();

private:
    void run();

    QString m_path;
    std::function<void(const QString &why)> m_failed;
    sqlite3 *m_db = nullptr;
    int m_pendingFd = -1;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace gravlink::journal
