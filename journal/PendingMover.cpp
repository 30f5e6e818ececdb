#include "PendingMover.h"

#include "JournalRows.h"
#include "PendingAppender.h"
#include "PendingRecord.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace gravlink::journal {

namespace {

using Clock = std::chrono::steady_clock;

// Whether an interval means a timer of the mover's own.
bool ownTimer(int intervalMs)
{
    return intervalMs > 0 && intervalMs != std::numeric_limits<int>::max();
}

constexpr int kPruneBatch = 500;

} // namespace

PendingMover::PendingMover(Schema schema, QString journalPath, PendingAppender &appender,
                           Settings settings, Trouble trouble)
    : m_schema(std::move(schema)), m_path(std::move(journalPath)), m_appender(appender),
      m_settings(std::move(settings)), m_trouble(std::move(trouble)), m_reader(appender.path())
{
}

PendingMover::~PendingMover()
{
    stop();
    for (sqlite3_stmt *statement :
         {m_insert, m_begin, m_commit, m_rollback, m_selectMark, m_storeMark})
        sqlite3_finalize(statement);
    sqlite3_close(m_db);
}

QString PendingMover::lastError() const
{
    QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    const int systemError = sqlite3_system_errno(m_db);
    if (systemError != 0 && (sqlite3_extended_errcode(m_db) & 0xff) == SQLITE_IOERR)
        message += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemError)));
    return message;
}

bool PendingMover::open(QString *error)
{
    const QByteArray native = QFile::encodeName(m_path);
    // NOMUTEX: one thread at a time uses the connection (m_working).
    if (sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = m_db ? lastError() : QStringLiteral("out of memory");
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // The mover may wait: for another program's move, a prune, a reader
    // that recovers the file.
    sqlite3_busy_timeout(m_db, 2000);
    sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(m_db, 0);
    const QByteArray insert = insertSql(m_schema);
    const struct
    {
        const char *sql;
        sqlite3_stmt **statement;
    } statements[] = {
        {insert.constData(), &m_insert},
        {"BEGIN IMMEDIATE", &m_begin},
        {"COMMIT", &m_commit},
        {"ROLLBACK", &m_rollback},
        {"SELECT key, value FROM journal_meta WHERE key IN ('pending_generation', "
         "'pending_offset')",
         &m_selectMark},
        {"INSERT OR REPLACE INTO journal_meta VALUES ('pending_generation', ?1), "
         "('pending_offset', ?2)",
         &m_storeMark},
    };
    for (const auto &s : statements) {
        if (sqlite3_prepare_v3(m_db, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.statement, nullptr) !=
            SQLITE_OK) {
            *error = lastError();
            return false;
        }
    }
    if (!m_reader.openForReading(error)) {
        if (error->isEmpty())
            *error = QStringLiteral("%1 is gone").arg(m_reader.path());
        return false;
    }
    return true;
}

void PendingMover::point(const char *name) const
{
    if (m_settings.atPoint)
        m_settings.atPoint(name);
}

bool PendingMover::exec(sqlite3_stmt *statement)
{
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

bool PendingMover::readMark(quint64 *generation, qint64 *offset)
{
    *generation = 0;
    *offset = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(m_selectMark)) == SQLITE_ROW) {
        const QByteArray key(reinterpret_cast<const char *>(sqlite3_column_text(m_selectMark, 0)));
        const QByteArray value(
            reinterpret_cast<const char *>(sqlite3_column_text(m_selectMark, 1)));
        if (key == "pending_generation")
            *generation = value.toULongLong();
        else
            *offset = value.toLongLong();
    }
    sqlite3_reset(m_selectMark);
    return rc == SQLITE_DONE;
}

bool PendingMover::writeMark(quint64 generation, qint64 offset)
{
    const QByteArray generationText = QByteArray::number(generation);
    const QByteArray offsetText = QByteArray::number(offset);
    sqlite3_bind_text(m_storeMark, 1, generationText.constData(), -1, SQLITE_STATIC);
    sqlite3_bind_text(m_storeMark, 2, offsetText.constData(), -1, SQLITE_STATIC);
    const bool ok = exec(m_storeMark);
    sqlite3_clear_bindings(m_storeMark);
    return ok;
}

bool PendingMover::moveStep(int limit, bool forceEmpty)
{
    std::lock_guard working(m_working);
    if (!m_db)
        return false;
    auto trouble = [&](const QString &cause) {
        if (m_trouble)
            m_trouble(cause);
        return false;
    };
    // Shared: appenders go on, and no program empties the file meanwhile.
    if (!m_reader.lockShared())
        return trouble(QStringLiteral("%1: %2").arg(m_reader.path(),
                                                    QString::fromLocal8Bit(std::strerror(errno))));
    struct ReadLock
    {
        PendingFile *file;
        bool held = true;
        void release()
        {
            if (held)
                file->unlock();
            held = false;
        }
        ~ReadLock() { release(); }
    } readLock{&m_reader};

    QString error;
    QByteArray bytes;
    bool atEnd = false;
    if (!m_reader.read(0, kPendingHeaderSize, &bytes, &atEnd, &error))
        return trouble(QStringLiteral("%1: %2").arg(m_reader.path(), error));
    // Generation 0: a file without a whole header (torn at its making),
    // read from its first byte on.
    quint64 generation = 0;
    const bool headed = readPendingFileHeader(bytes, &generation);
    if (!headed)
        generation = 0;

    if (!exec(m_begin)) {
        // Busy for the whole time-out: another writer holds the file; the
        // rows wait for the next turn.
        if ((sqlite3_extended_errcode(m_db) & 0xff) == SQLITE_BUSY)
            return false;
        return trouble(lastError());
    }
    point("begun");
    auto rollback = [&](const QString &cause) {
        exec(m_rollback);
        return trouble(cause);
    };
    quint64 markGeneration = 0;
    qint64 markOffset = 0;
    if (!readMark(&markGeneration, &markOffset))
        return rollback(lastError());
    qint64 offset = headed ? kPendingHeaderSize : 0;
    if (markGeneration == generation && markOffset > offset)
        offset = markOffset;

    PendingScan scan;
    for (qint64 chunk = 256 * 1024;; chunk *= 2) {
        if (!m_reader.read(offset, chunk, &bytes, &atEnd, &error))
            return rollback(QStringLiteral("%1: %2").arg(m_reader.path(), error));
        // Appends go on meanwhile: an incomplete tail is one on its way.
        scan = scanPendingRecords(bytes, limit, false);
        // No record whole within the chunk: a longer record, or damage.
        if (scan.consumed > 0 || atEnd)
            break;
    }
    if (scan.consumed > 0) {
        bool ok = true;
        for (const QVariantList &row : std::as_const(scan.rows))
            ok = ok && insertRow(m_insert, m_schema, row);
        if (ok)
            point("inserted");
        ok = ok && writeMark(generation, offset + scan.consumed) && exec(m_commit);
        if (!ok)
            return rollback(lastError());
        m_unsynced = true;
        point("committed");
    } else {
        exec(m_rollback);
    }
    const qint64 end = offset + scan.consumed;
    if ((limit > 0 && scan.rows.size() >= limit) || !atEnd)
        return true;

    // Every whole record is moved. A large file (or one without its header)
    // is emptied; not at each move: a truncation waits for the file system,
    // and the appends wait for it.
    readLock.release();
    const qint64 size = m_reader.size();
    if (headed && !(forceEmpty ? size > kPendingHeaderSize : size > m_settings.emptyAbove))
        return false;
    // The moved rows reach the disk before the file that held them is
    // emptied, so that a power cut cannot lose them: all but those moved
    // in the last moments before the emptying (the appends go on, and the
    // sync takes a while), as with any row of the last second.
    if (Clock::now() - m_lastSync > std::chrono::milliseconds(100)) {
        if (!sync())
            return false;
        point("synced");
        return true; // the rows appended during the sync, then the emptying
    }
    // At the start and the end, a program that holds the lock for a moment
    // (another one closing as well, a reader) is waited for a little: each
    // failed attempt leaves this program's appending description without
    // its lock, so that two programs closing at once do not keep each
    // other from it.
    for (int attempt = 0;; ++attempt) {
        switch (m_appender.emptyIfMoved(generation, end, &error)) {
        case PendingAppender::Emptying::Done:
            point("emptied");
            return false;
        case PendingAppender::Emptying::NotAllMoved:
            return true;
        case PendingAppender::Emptying::Busy:
            if (!forceEmpty || attempt == 10)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        case PendingAppender::Emptying::Failed:
            break;
        }
        break;
    }
    return trouble(QStringLiteral("%1: %2").arg(m_reader.path(), error));
}

void PendingMover::moveAll(bool forceEmpty)
{
    while (moveStep(m_settings.batch, forceEmpty)) {
    }
}

bool PendingMover::sync()
{
    // With synchronous=NORMAL a checkpoint flushes the WAL before it copies
    // and the database after.
    const int rc =
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        return false;
    if (rc != SQLITE_OK) {
        if (m_trouble)
            m_trouble(lastError());
        return false;
    }
    // After the database: what a move took out of the pending file is on the
    // disk before the emptied file is.
    if (::fdatasync(m_reader.fd()) != 0) {
        if (m_trouble)
            m_trouble(QStringLiteral("%1: %2").arg(m_reader.path(),
                                                   QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_unsynced = false;
    m_lastSync = Clock::now();
    return true;
}

void PendingMover::start()
{
    if (m_thread.joinable() || !m_db)
        return;
    m_stop = false;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void PendingMover::stop()
{
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void PendingMover::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_one();
}

void PendingMover::requestSync()
{
    {
        std::lock_guard lock(m_mutex);
        m_syncRequested = true;
    }
    m_wake.notify_one();
}

void PendingMover::run()
{
    constexpr auto never = Clock::time_point::max();
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    const bool pruneOn = m_settings.keepDays > 0 && ownTimer(m_settings.pruneIntervalMs);
    quint64 seen = m_appended.load();
    Clock::time_point moveAt = never;
    Clock::time_point syncAt = never;
    Clock::time_point pruneAt = pruneOn ? Clock::now() : never; // soon after the start
    bool pruning = false;

    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const auto now = Clock::now();
        if (m_syncRequested) {
            m_syncRequested = false;
            syncAt = now;
        }
        if (moveAt == never && m_appended.load() != seen)
            moveAt = now + ms(m_settings.moveAfterMs);
        const auto next = std::min({moveAt, syncAt, pruning ? now : pruneAt});
        if (next > now) {
            // Without a move due, the appender wakes the mover: it does so
            // only when the mover has said it sleeps (and the mover looks
            // again after saying it, so that no append is missed).
            const bool watching = moveAt == never;
            if (watching) {
                m_asleep.store(true);
                if (m_appended.load() != seen) {
                    m_asleep.store(false);
                    continue;
                }
            }
            const auto due = [this] { return m_woken || m_stop || m_syncRequested; };
            if (next == never)
                m_wake.wait(lock, due);
            else
                m_wake.wait_until(lock, next, due);
            m_woken = false;
            m_asleep.store(false);
            continue;
        }
        lock.unlock();
        if (moveAt <= now) {
            moveAt = never;
            seen = m_appended.load();
            while (!m_stopping && moveStep(m_settings.batch, false)) {
            }
        } else if (pruning || pruneAt <= now) {
            std::lock_guard working(m_working);
            const int deleted = pruneOldestRows(m_db, m_schema, m_settings.keepDays, kPruneBatch);
            if (deleted < 0 && m_trouble)
                m_trouble(lastError());
            if (deleted > 0)
                m_unsynced = true;
            pruning = deleted > 0;
            if (!pruning)
                pruneAt = Clock::now() + ms(m_settings.pruneIntervalMs);
        } else {
            syncAt = never;
            std::lock_guard working(m_working);
            sync();
        }
        {
            std::lock_guard working(m_working);
            if (m_unsynced && syncAt == never && ownTimer(m_settings.syncIntervalMs))
                syncAt = Clock::now() + ms(m_settings.syncIntervalMs);
        }
        lock.lock();
    }
}

} // namespace gravlink::journal
