#include "JournalSyncThread.h"

#include <QFile>

#include <sqlite3.h>

namespace gravlink {

JournalSyncThread::JournalSyncThread(const QString &path, std::chrono::milliseconds interval)
    : m_interval(interval), m_thread([this, path] { run(path); })
{
}

JournalSyncThread::~JournalSyncThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void JournalSyncThread::rowWritten()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_rows)
            return;
        m_rows = true;
    }
    m_wake.notify_one();
}

int JournalSyncThread::syncs() const
{
    std::lock_guard lock(m_mutex);
    return m_syncs;
}

void JournalSyncThread::run(QString path)
{
    sqlite3 *db = nullptr;
    // No creation: the writer makes the file (and its table, and WAL mode).
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr;
    }
    if (db) {
        // The checkpoint syncs the WAL before it copies, and the database
        // file after; it waits a moment where the writer holds a lock.
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(db, 100);
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_rows || m_stop; });
        if (m_stop)
            break;
        // Rows that come meanwhile go with this sync.
        m_wake.wait_for(lock, m_interval, [this] { return m_stop; });
        if (m_stop)
            break; // the writer's close syncs
        m_rows = false;
        lock.unlock();
        if (db)
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        ++m_syncs;
    }
    lock.unlock();
    sqlite3_close(db);
}

} // namespace gravlink
