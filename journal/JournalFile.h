#pragma once

#include "JournalSchema.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace gravlink::journal {

class JournalSyncer;
class PendingAppender;
class PendingMover;

struct JournalOptions
{
    int keepDays = 400; // rows older than this are pruned; 0 or less: never pruned
    // Longest time a row stays in the OS's cache only. 0 or less (or
    // INT_MAX): no timer; the owner calls requestSync() or sync() itself.
    int syncIntervalMs = 1000;
    // How often a prune runs, the first soon after open(). 0 or less (or
    // INT_MAX): never on its own; the owner calls pruneSome() or pruneNow().
    int pruneIntervalMs = 3600 * 1000;
    // Staged appends: append() puts the row into `<path>.pending` with one
    // write() (no SQLite on the caller's path), and a thread of the
    // journal's own moves the rows into the database, prunes and syncs
    // (PendingMover). For a writer whose every microsecond counts
    // (gravlink's calls); a writer that reads its rows back at once
    // (gravwedge's numbers) appends into the database. A staged journal
    // prunes on its mover's thread only: without its pending file (it
    // cannot be written) the owner prunes with pruneSome().
    bool staged = false;
    // Staged: called on the mover's thread at the named points of a move
    // (PendingMover::Settings::atPoint), for a test that kills the program
    // there.
    std::function<void(const char *point)> atMovePoint = {};
};

// The writing side of one journal file: an SQLite database in WAL mode with
// one table (`Schema`).
//
// Durability without a disk flush on the caller's path: each append() is one
// committed transaction, written into the WAL file (the OS's cache) before
// append() returns, so that a killed program loses no row; synchronous=NORMAL
// and no automatic checkpoint, so no append waits for the disk. A timer in
// the owner's event loop asks for a checkpoint (which flushes the WAL file
// and then the database file) at most `syncIntervalMs` after the first
// unsynced row; a JournalSyncer does it on its own thread and connection,
// so that the flush does not hold up the loop either. close() (or the
// destructor) syncs on the owner's thread at the end. An idle journal has no
// timer running. Pruning runs from a timer too, in small batches, oldest
// rows (by id) first; it never takes the newest row, so that ids never
// repeat within a file.
//
// Trouble (a folder or file that cannot be created or written, a full disk,
// a damaged file, a file of a newer version) never throws and never blocks
// beyond the append itself: the journal calls `trouble` once with a
// sentence that names the file and the cause, and goes on. A file that is
// open keeps being tried by each append, so a disk that got room again is
// used again; a file that could not be opened stays closed until open().
//
// Staged (JournalOptions::staged): append() writes one framed record to
// `<path>.pending` (PendingAppender, PendingRecord.h) with one write(),
// which is in the OS's cache when it returns, as a committed row is
// otherwise; the mover's thread (PendingMover) moves the records into the
// database within kMoveAfterMs, in transactions of kMoveBatch rows that
// store how far it has come in the file (generation and offset, in
// journal_meta), so that a move cut off anywhere neither loses nor doubles a
// row; open() and close() move every row. A row's id is given when it is
// moved (append() gives 0 as its id). The mover syncs the moved rows, and
// the pending file after them, at most syncIntervalMs after a move, and
// before it empties the file. A pending file that cannot be opened is told
// once; the rows then go into the database directly.
//
// Who may call: the thread that owns the object (its timers run there),
// only. Not copyable.
class JournalFile : public QObject
{
    Q_OBJECT

public:
    using TroubleHandler = std::function<void(const QString &message)>;

    JournalFile(Schema schema, QString path, JournalOptions options, TroubleHandler trouble,
                QObject *parent = nullptr);
    ~JournalFile() override;

    // Creates the folder (0700) and the file when missing, switches to WAL,
    // creates or completes the table. False (and `trouble` told) when the
    // journal cannot be written; append() then returns false until a later
    // open() succeeds. Prunes once, soon after (from the event loop).
    bool open();
    bool isOpen() const { return m_db != nullptr; }

    // Appends one row; `values` in the order of the schema's columns (the id
    // is the journal's). QVariant types: integers, double, QString,
    // QByteArray, or a null QVariant for NULL. False when the row could not
    // be written; `trouble` has been told (once). The new row's id in *id
    // (0 for a staged row: it gets its id when it is moved).
    bool append(const QVariantList &values, qint64 *id = nullptr);
    // Appends one row given as its pending record (PendingRecordWriter): the
    // cheap way for a staged journal, whose record goes to the pending file
    // as it is. A journal without a pending file inserts the row it holds.
    // With MoverWake::Later an idle mover is woken only by wakeMover(), which
    // the caller must call soon after (a server, once its reply is out): the
    // row is in the file either way, only its move waits for the wake-up.
    enum class MoverWake
    {
        Now,
        Later
    };
    bool appendRecord(QByteArrayView record, MoverWake wake = MoverWake::Now);
    // Wakes the mover for the rows appended with MoverWake::Later, when it
    // sleeps; nothing otherwise.
    void wakeMover();
    // Whether the journal moves, prunes and syncs on a thread of its own
    // (staged, its pending file open): the owner then never needs to prune.
    bool worksOnItsOwnThread() const { return m_mover != nullptr; }

    // MAX(column) over the rows whose `whereColumn` equals `whereValue`;
    // nullopt when there is no such row or the file cannot be read.
    std::optional<qint64> maxInteger(const QString &column, const QString &whereColumn,
                                     const QVariant &whereValue);

    // Syncs now, on the caller's thread (the timer has it done on the
    // syncer's): the rows appended so far are on the disk when it returns
    // true.
    bool sync();
    // Asks the syncer's thread to sync every row appended so far, and
    // returns at once (what the timer does; for an owner that keeps the
    // journal's timers off, e.g. syncIntervalMs INT_MAX, and syncs between
    // its own work). Does nothing when no row waits for a sync.
    void requestSync();
    // Deletes the rows older than keepDays, all of them (the timer does it
    // in batches). Returns the number deleted, -1 on trouble.
    qint64 pruneNow();
    // Deletes one small batch of them (what the timer does each time): true
    // when there may be more, for an owner that prunes between its own work.
    bool pruneSome();

    // Staged: moves up to `limit` pending rows (this program's and any other
    // program's on the same journal) into the database in one transaction,
    // on the caller's thread (after the step the mover's thread may be in).
    // True when more may wait; false when all are moved, the database is
    // busy, or on trouble (told once).
    bool movePending(int limit = kMoveBatch);
    static constexpr int kMoveBatch = 50;    // rows per transaction of a move
    static constexpr int kMoveAfterMs = 100; // a row waits at most this long for its move
    // A pending file all moved is emptied once it is this large (and at
    // open() and close()).
    static constexpr qint64 kEmptyPendingAbove = 1024 * 1024;
    static QString pendingPath(const QString &journalPath)
    {
        return journalPath + QStringLiteral(".pending");
    }

    // Moves the pending rows, syncs and closes the file. Also done by the
    // destructor.
    void close();

    QString path() const { return m_path; }
    const Schema &schema() const { return m_schema; }

private:
    void report(const QString &cause);
    QString lastError() const;
    bool exec(const char *sql);
    bool createOrComplete();
    bool insert(const QVariantList &values);
    void openStaged();
    int pruneBatch(int limit);
    void pruneStep();

    Schema m_schema;
    QString m_path;
    JournalOptions m_options;
    TroubleHandler m_trouble;
    bool m_reported = false;
    bool m_dirty = false;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    std::unique_ptr<JournalSyncer> m_syncer;
    std::unique_ptr<PendingAppender> m_appender;
    std::unique_ptr<PendingMover> m_mover; // declared after m_appender: goes first
    QTimer m_syncTimer;
    QTimer m_pruneTimer;
};

} // namespace gravlink::journal
