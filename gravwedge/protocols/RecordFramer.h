#pragma once

#include "RecordEnd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace gravlink::gravwedge {

// One record cut from the line, terminator removed.
struct FramedRecord
{
    enum class Problem
    {
        None,
        TooLong, // `bytes` holds the first maxLength bytes; the rest up to the next
                 // terminator is discarded
        Cut,     // the line went silent or was closed before the terminator came
    };
    QByteArray bytes;
    Problem problem = Problem::None;

    friend bool operator==(const FramedRecord &, const FramedRecord &) = default;
};

// Cuts a scale's byte stream into records. Pure: the caller feeds what it read and, for the
// silence-gap end, calls flush() once the line was silent for the gap. Empty records (as
// between the CR and LF of a CR LF line framed at CR) are skipped. One owner; not thread-safe.
class RecordFramer
{
public:
    // `maxLength` below 1 is taken as 1.
    RecordFramer(RecordEnd end, int maxLength);

    // The records completed by `bytes`, in order. An over-long record is handed out once, as
    // soon as it passes maxLength, with Problem::TooLong.
    QList<FramedRecord> feed(QByteArrayView bytes);

    // The bytes since the last record. With the silence end they are a complete record; with
    // any other end they come with Problem::Cut (call it when the port closes or a reply is
    // overdue), with the CrLf end without a trailing CR (half a terminator). std::nullopt when
    // nothing is pending, and after an over-long record until its terminator.
    std::optional<FramedRecord> flush();

    // Forgets pending bytes (a port reopened).
    void reset();

    // True when bytes of an unfinished record are held: the caller arms its silence timer.
    bool hasPending() const { return !m_pending.isEmpty(); }

private:
    bool isEnd(char c) const;

    RecordEnd m_end;
    qsizetype m_maxLength;
    QByteArray m_pending;
    bool m_discarding = false; // inside an over-long record, until its terminator
};

} // namespace gravlink::gravwedge
