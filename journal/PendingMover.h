#pragma once

#include "JournalSchema.h"
#include "PendingFile.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace gravlink::journal {

class PendingAppender;

// Moves the rows of a staged journal's pending file into its database, on a
// thread of its own with an SQLite connection of its own, so that the
// program that appends them never waits for a move: its thread writes one
// record per row (PendingAppender) and tells the mover with two atomic
// operations (a wake-up only when the mover sleeps). The mover's thread
// also prunes the old rows and brings the moved ones onto the disk.
//
// A move step, as every mover of the file does it (another program's, a
// reader's):
//  1. the shared flock on a description of the mover's own (not the
//     appender's): no program empties the file meanwhile;
//  2. BEGIN IMMEDIATE, then the move mark (journal_meta) read inside the
//     transaction: of two movers, the second to begin starts where the
//     first has stopped, so that no record is moved twice;
//  3. the whole records from the mark on (at most `limit`), read without
//     blocking the appenders: a record not yet whole at the end is one on
//     its way, left for the next step, never taken for damage;
//  4. the rows inserted and the new mark stored, then COMMIT.
// Once every whole record is moved and the file is large (or at the start
// and end), the moved rows are checkpointed onto the disk and the file is
// emptied through PendingAppender::emptyIfMoved(), which drops a record torn
// for good.
//
// Timing: a row waits at most `moveAfterMs` (plus the moves before it) to
// be moved; a sync (a checkpoint, then fdatasync of the pending file)
// follows at most `syncIntervalMs` after a move or prune; a prune batch runs
// soon after start() and then every `pruneIntervalMs`. An idle mover sleeps
// without a timer.
//
// Who may call: start(), stop(), moveStep(), moveAll(): the owner's thread;
// moveStep() and moveAll() wait for a step the mover's thread is in, and
// may be called with the thread stopped (the start and end of a program).
// noteAppended(), wakeIfAsleep(): the appending thread. requestSync(): any thread.
class PendingMover
{
public:
    struct Settings
    {
        int moveAfterMs = 100;
        int batch = 50;            // rows per transaction
        int syncIntervalMs = 1000; // 0 or less, or INT_MAX: only on requestSync()
        int pruneIntervalMs = 0;   // 0 or less, or INT_MAX: no prune
        int keepDays = 0;
        qint64 emptyAbove = 1024 * 1024; // an all-moved file is emptied beyond this size
        // Called at the named points of a move (for a test that kills the
        // program there): "begun", "inserted", "committed", "synced",
        // "truncated", "emptied".
        std::function<void(const char *point)> atPoint;
    };
    using Trouble = std::function<void(const QString &cause)>;

    PendingMover(Schema schema, QString journalPath, PendingAppender &appender, Settings settings,
                 Trouble trouble);
    ~PendingMover(); // stops the thread
    PendingMover(const PendingMover &) = delete;
    PendingMover &operator=(const PendingMover &) = delete;

    // The mover's connection to the (existing, complete) database and its
    // own description of the pending file.
    bool open(QString *error);

    // One transaction of up to `limit` rows; true when more may wait.
    // `forceEmpty`: empty the file when all is moved, however small.
    bool moveStep(int limit, bool forceEmpty);
    void moveAll(bool forceEmpty);

    void start();
    void stop(); // finishes the step it is in

    // A record is in the pending file. `wakeNow` false leaves an idle mover
    // asleep until wakeIfAsleep(), for an appender that has something more
    // urgent to do first (a reply to send): waking a thread is a system call.
    void noteAppended(bool wakeNow = true)
    {
        m_appended.fetch_add(1);
        if (wakeNow)
            wakeIfAsleep();
    }
    void wakeIfAsleep()
    {
        if (m_asleep.load() && m_asleep.exchange(false))
            wake();
    }
    void requestSync();

private:
    void run();
    void wake();
    bool exec(sqlite3_stmt *statement);
    bool readMark(quint64 *generation, qint64 *offset);
    bool writeMark(quint64 generation, qint64 offset);
    // Checkpoint, then fdatasync of the pending file; false when busy or on
    // trouble (told).
    bool sync();
    void point(const char *name) const;
    QString lastError() const;

    Schema m_schema;
    QString m_path;
    PendingAppender &m_appender;
    Settings m_settings;
    Trouble m_trouble;
    PendingFile m_reader;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_begin = nullptr;
    sqlite3_stmt *m_commit = nullptr;
    sqlite3_stmt *m_rollback = nullptr;
    sqlite3_stmt *m_selectMark = nullptr;
    sqlite3_stmt *m_storeMark = nullptr;

    std::mutex m_working; // held for each step, prune batch and sync
    bool m_unsynced = false;
    std::chrono::steady_clock::time_point m_lastSync;

    std::mutex m_mutex; // for the fields below and the wake-ups
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_stop = false;
    bool m_syncRequested = false;
    std::atomic<bool> m_stopping{false};
    std::atomic<quint64> m_appended{0};
    std::atomic<bool> m_asleep{false};
    std::thread m_thread;
};

} // namespace gravlink::journal
