#include "RecordFramer.h"

namespace gravlink::gravwedge {

RecordFramer::RecordFramer(RecordEnd end, int maxLength)
    : m_end(end), m_maxLength(maxLength < 1 ? 1 : maxLength)
{
}

bool RecordFramer::isEnd(char c) const
{
    switch (m_end.kind) {
    case RecordEnd::Kind::Cr:
        return c == '\r';
    case RecordEnd::Kind::Lf:
    case RecordEnd::Kind::CrLf:
        return c == '\n';
    case RecordEnd::Kind::Character:
        return c == m_end.character;
    case RecordEnd::Kind::Silence:
        return false;
    }
    return false;
}

QList<FramedRecord> RecordFramer::feed(QByteArrayView bytes)
{
    QList<FramedRecord> out;
    for (const char c : bytes) {
        if (isEnd(c)) {
            if (m_discarding) {
                m_discarding = false;
            } else {
                if (m_end.kind == RecordEnd::Kind::CrLf && m_pending.endsWith('\r'))
                    m_pending.chop(1);
                if (!m_pending.isEmpty())
                    out.append(FramedRecord{m_pending, FramedRecord::Problem::None});
            }
            m_pending.clear();
            continue;
        }
        if (m_discarding)
            continue;
        m_pending.append(c);
        // With CR LF the CR of the terminator may still come; it does not count, so the
        // record is over-long only once a byte beyond the limit is not that CR.
        const qsizetype limit =
            m_maxLength + (m_end.kind == RecordEnd::Kind::CrLf && c == '\r' ? 1 : 0);
        if (m_pending.size() > limit) {
            out.append(FramedRecord{m_pending.first(m_maxLength), FramedRecord::Problem::TooLong});
            m_pending.clear();
            m_discarding = true;
        }
    }
    return out;
}

std::optional<FramedRecord> RecordFramer::flush()
{
    if (m_end.kind == RecordEnd::Kind::Silence)
        m_discarding = false;
    // The CR of a CR LF that never got its LF is no part of the record.
    if (m_end.kind == RecordEnd::Kind::CrLf && m_pending.endsWith('\r'))
        m_pending.chop(1);
    if (m_pending.isEmpty())
        return std::nullopt;
    FramedRecord r{m_pending, m_end.kind == RecordEnd::Kind::Silence ? FramedRecord::Problem::None
                                                                     : FramedRecord::Problem::Cut};
    m_pending.clear();
    return r;
}

void RecordFramer::reset()
{
    m_pending.clear();
    m_discarding = false;
}

} // namespace gravlink::gravwedge
