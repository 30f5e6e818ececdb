#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

namespace gravlink {

// Brings a journal file in WAL mode to the disk on a thread of its own,
// at most `interval` after a row was written: a checkpoint over a
// connection of its own, which syncs the WAL file and then the database
// file (SQLite lets it run beside the writer, which it never holds up).
//
// A disk flush takes tens of milliseconds on a busy disk; on the server's
// one thread any call arriving meanwhile would wait that long. This thread
// touches nothing but the file; the window, the links and the server's
// state stay the main thread's alone.
//
// rowWritten() is for the writer's thread; it only notes the row. A file
// that cannot be opened here is not synced from here (the writer reports
// its trouble; its close at the end syncs). Destroy it before the writer
// closes the file.
class JournalSyncThread
{
public:
    JournalSyncThread(const QString &path, std::chrono::milliseconds interval);
    ~JournalSyncThread();
    JournalSyncThread(const JournalSyncThread &) = delete;
    JournalSyncThread &operator=(const JournalSyncThread &) = delete;

    void rowWritten();
    // Syncs done so far, for tests and benchmarks.
    int syncs() const;

private:
    void run(QString path);

    const std::chrono::milliseconds m_interval;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_rows = false; // rows written since the last sync began
    bool m_stop = false;
    int m_syncs = 0;
    std::thread m_thread;
};

} // namespace gravlink
