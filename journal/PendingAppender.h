#pragma once

#include "PendingFile.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <mutex>

namespace gravlink::journal {

// The appending end of a pending file (PendingFile.h), shared by the thread
// that appends a program's rows and its mover's thread (PendingMover).
//
// The appends are one write() each and take no lock of their own: the
// object's open file description keeps the shared flock from one append to
// the next, so that no other program empties the file under them. Only the
// emptying takes it from them: the mover converts it to exclusive (without
// waiting), with the object's mutex held so that no append of this program
// is on its way, checks that every record is moved, truncates and writes the
// new header, and converts it back. A conversion that fails (another program
// appends or reads right now) leaves the description without a lock (as
// flock(2) converts: the old lock goes first); the next append takes it
// again, and until then another program may empty the file.
//
// append() from one thread; emptyIfMoved() from one other thread.
class PendingAppender
{
public:
    explicit PendingAppender(QString path) : m_file(std::move(path)) {}

    // Opens the file for writing (created 0600 with a header when missing).
    bool open(QString *error);
    void close();

    // One record with one write(); waits only for an emptying of this
    // program or of another (bounded by one truncation).
    bool append(QByteArrayView record, QString *error);

    enum class Emptying
    {
        Done,
        NotAllMoved, // records after `movedEnd`, or another generation by now
        Busy,        // another program holds the lock right now
        Failed,      // *error says why
    };
    // Empties the file to a header of a new generation when it is still of
    // `generation` (0 for a file without a whole header) and holds no whole
    // record after `movedEnd`; what lies there (a record torn by a crash or a
    // full disk: nothing is on its way under the exclusive lock) is dropped.
    Emptying emptyIfMoved(quint64 generation, qint64 movedEnd, QString *error);

    // Called between the truncation and the new header (for a test that
    // kills the program there).
    void setAtTruncated(std::function<void()> atTruncated)
    {
        m_atTruncated = std::move(atTruncated);
    }

    int fd() const { return m_file.fd(); }
    QString path() const { return m_file.path(); }

private:
    PendingFile m_file;
    std::mutex m_writing;
    bool m_locked = false; // the description holds the shared lock
    std::function<void()> m_atTruncated;
};

} // namespace gravlink::journal
