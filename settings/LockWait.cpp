/*
 * Computes the pause between tries for a lock, doubling it while the same lock stands and cutting
 * it to the time left.
 */
#include "LockWait.h"

#include <algorithm>

namespace gravlink::settings::detail {

LockWait::LockWait(int limitMs) : m_limitMs(limitMs)
{
    m_clock.start();
}

int LockWait::pauseAfterSeeing(const QByteArray &lock)
{
    if (!m_seen) {
        m_seen = true;
        m_pauseMs = kFirstPauseMs;
    } else if (lock != m_last) {
        ++m_changes;
        m_pauseMs = kFirstPauseMs;
    } else {
        // Runs 2, 4, 8, 16, 32, then stays at 50.
        m_pauseMs = std::min(m_pauseMs * 2, kLongestPauseMs);
    }
    m_last = lock;
    const qint64 left = m_limitMs - m_clock.elapsed();
    if (left <= 0)
        return 0;
    return int(std::min<qint64>(m_pauseMs, left));
}

} // namespace gravlink::settings::detail
