/*
 * Runs WAL checkpoints on a background thread whenever the owner asks, then flushes the pending
 * file if there is one. request() only sets a flag and wakes the thread, so requests made before
 * it gets there merge into one checkpoint. The mutex guards the two flags alone; the connection is
 * opened in start(), used by run() and closed after the join.
 */
#include "JournalSyncer.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace gravlink::journal {

JournalSyncer::JournalSyncer(QString path, std::function<void(const QString &why)> failed,
                             int pendingFd)
    : m_path(std::move(path)), m_failed(std::move(failed)),
      m_pendingFd(pendingFd >= 0 ? ::fcntl(pendingFd, F_DUPFD_CLOEXEC, 0) : -1)
{
}

JournalSyncer::~JournalSyncer()
{
    // Not joinable when start() was never called or failed.
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    sqlite3_close(m_db);
    if (m_pendingFd >= 0)
        ::close(m_pendingFd);
}

bool JournalSyncer::start(QString *error)
{
    const QByteArray native = QFile::encodeName(m_path);
    // NOMUTEX: the connection is used by the syncer's thread alone.
    if (sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        // SQLite can hand back a connection even when opening fails, and it must be closed; the
        // error text is read before that.
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // NORMAL in WAL mode: a checkpoint flushes the WAL before it copies and
    // the database after.
    sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(m_db, 0);
    m_thread = std::thread([this] { run(); });
    return true;
}

void JournalSyncer::request()
{
    {
        std::lock_guard lock(m_mutex);
        m_requested = true;
    }
    m_wake.notify_one();
}

void JournalSyncer::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_requested || m_stop; });
        // A request is looked at before the stop, so one still waiting at destruction gets its
        // checkpoint and the next round ends the thread.
        if (!m_requested)
            return;
        // Cleared before the checkpoint, so that a request arriving during it starts another round
        // for rows this one may miss.
        m_requested = false;
        lock.unlock();
        // PASSIVE does not wait for readers or writers; pages it cannot copy yet stay in the WAL
        // for a later checkpoint.
        const int rc =
            sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // BUSY: another checkpoint (a reader closing the file) is at it.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && m_failed)
            m_failed(QString::fromUtf8(sqlite3_errmsg(m_db)));
        else if (rc == SQLITE_OK && m_pendingFd >= 0 && ::fdatasync(m_pendingFd) != 0 && m_failed)
            m_failed(QStringLiteral("its pending file: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
        lock.lock();
    }
}

} // namespace gravlink::journal
