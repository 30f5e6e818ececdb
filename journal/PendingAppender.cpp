/*
 * Appends records to the pending file under a shared file lock kept between calls, and empties the
 * file under an exclusive one once its records are moved. The mutex keeps this program's appends
 * and emptying apart, the file lock those of other programs. m_locked tells append() whether it
 * must take the shared lock again first.
 */
#include "PendingAppender.h"

#include "PendingRecord.h"

#include <cerrno>
#include <cstring>

namespace gravlink::journal {

// Failing to get the shared lock is no error here, as append() tries again.
bool PendingAppender::open(QString *error)
{
    close();
    if (!m_file.openForWriting(error))
        return false;
    m_locked = m_file.lockShared();
    return true;
}

void PendingAppender::close()
{
    std::lock_guard lock(m_writing);
    m_file.close(); // and with it the lock
    m_locked = false;
}

bool PendingAppender::append(QByteArrayView record, QString *error)
{
    std::lock_guard lock(m_writing);
    if (!m_locked && !(m_locked = m_file.lockShared())) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return m_file.write(record, error);
}

PendingAppender::Emptying PendingAppender::emptyIfMoved(quint64 generation, qint64 movedEnd,
                                                        QString *error)
{
    std::lock_guard lock(m_writing);
    if (!m_file.tryLockExclusive()) {
        m_locked = false;
        return Emptying::Busy;
    }
    // Declared after the guard and so destroyed before it: on every return below, the shared lock
    // is asked for again while appends still wait on the mutex.
    struct BackToShared
    {
        PendingAppender *self;
        ~BackToShared() { self->m_locked = self->m_file.lockShared(); }
    } back{this};

    QByteArray bytes;
    bool atEnd = false;
    if (!m_file.read(0, kPendingHeaderSize, &bytes, &atEnd, error))
        return Emptying::Failed;
    // A header that cannot be parsed counts as generation 0.
    quint64 now = 0;
    if (!readPendingFileHeader(bytes, &now))
        now = 0;
    if (now != generation)
        return Emptying::NotAllMoved; // emptied by another program meanwhile
    const qint64 size = m_file.size();
    if (size < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return Emptying::Failed;
    }
    if (size < movedEnd)
        return Emptying::NotAllMoved; // not the file the records were moved from
    // With movedEnd 4096 and a size of 4150, the last 54 bytes are scanned: a whole record among
    // them stops the emptying, a torn one does not.
    if (size > movedEnd) {
        if (!m_file.read(movedEnd, size - movedEnd, &bytes, &atEnd, error))
            return Emptying::Failed;
        if (!scanPendingRecords(bytes, 1, true).rows.isEmpty())
            return Emptying::NotAllMoved;
    }
    return m_file.empty(error, m_atTruncated) ? Emptying::Done : Emptying::Failed;
}

} // namespace gravlink::journal
