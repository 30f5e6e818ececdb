#pragma once

#include <QByteArray>
#include <QString>

namespace gravlink::journal {

// The file beside a staged journal that holds its newest rows until they
// are moved into the database: `<journal>.pending`, framed as
// PendingRecord.h says. The file is never renamed or removed while a
// program has it open; it is only emptied (to its header, with a new
// generation) by the mover that has moved every record in it.
//
// Locks (flock(2), on the file itself; independent of SQLite's fcntl locks
// on the database):
// - an appender holds it shared for its one write();
// - the mover holds it exclusive (taken with LOCK_NB: a mover that does not
//   get it leaves the turn to the one that has it) from reading the records
//   to emptying the file, so that no record can be appended between its
//   last read and the truncation, and one mover at a time moves;
// - a reader holds it shared while it reads the database and the file, so
//   that no move runs between the two.
// An appender thus waits at most for one move step of another program on
// the same journal; a program's own appends and moves run on one thread.
//
// Who may call: one thread per object.
class PendingFile
{
public:
    explicit PendingFile(QString path);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // For appending and moving: opens the file (O_APPEND, created 0600 with
    // a header when missing). False with *error set when it cannot be.
    bool openForWriting(QString *error);
    // For reading only: false when there is no such file (or it cannot be
    // read), *error then set unless it is missing.
    bool openForReading(QString *error);
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // One record, with one write(), under the shared lock.
    bool append(const QByteArray &record, QString *error);

    bool tryLockExclusive(); // without waiting
    bool lockShared();       // waits
    void unlock();

    qint64 size() const; // -1 on trouble
    // Up to `maxBytes` from `offset`; *atEnd when they reach the end.
    bool read(qint64 offset, qint64 maxBytes, QByteArray *out, bool *atEnd, QString *error) const;
    // The mover's end, under the exclusive lock: the file emptied to a header
    // of a new generation.
    bool empty(QString *error);
    // fdatasync(2); for the syncer, which may hold a dup() of fd().
    bool syncData(QString *error) const;
    int fd() const { return m_fd; }
    QString path() const { return m_path; }

private:
    bool writeHeaderIfEmpty(QString *error);

    QString m_path;
    int m_fd = -1;
};

} // namespace gravlink::journal
