#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace gravlink::journal {

// The file beside a staged journal that holds its newest rows until they
// are moved into the database: `<journal>.pending`, framed as
// PendingRecord.h says. The file is never renamed or removed while a
// program has it open; it is only emptied (to its header, with a new
// generation) by the mover that has moved every record in it.
//
// Locks (flock(2), on the file itself; independent of SQLite's fcntl locks
// on the database). They belong to an open file description, so that two
// objects of one program on the same file lock against each other as two
// programs do:
// - an appender holds it shared while it writes (PendingAppender keeps it
//   from one append to the next);
// - a mover holds it shared while it reads and moves records, and exclusive
//   (taken with LOCK_NB) only to empty the file, so that no record can be
//   appended between its last check and the truncation;
// - a reader holds it shared while it reads the file, so that it is not
//   emptied under it.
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

    // One record, with one write(); the caller holds the shared lock.
    bool write(QByteArrayView record, QString *error);

    bool tryLockExclusive(); // without waiting
    bool lockShared();       // waits
    void unlock();

    qint64 size() const; // -1 on trouble
    // Up to `maxBytes` from `offset`; *atEnd when they reach the end.
    bool read(qint64 offset, qint64 maxBytes, QByteArray *out, bool *atEnd, QString *error) const;
    // The mover's end, under the exclusive lock: the file emptied to a header
    // of a new generation.
    bool empty(QString *error, const std::function<void()> &atTruncated = {});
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
