#pragma once

#include <QByteArray>
#include <QElapsedTimer>

namespace gravlink::settings::detail {

// How a writer waits for the lock while others hold it: the limit counts in
// total from the first try, whoever holds the lock meanwhile; the pause
// between tries starts short and grows only while one and the same lock
// stands. When the lock changes hands, the pause starts short again: a
// writer that has waited long then tries as often as one that just came, so
// that under steady use by others it gets its turn like them.
class LockWait
{
public:
    static constexpr int kFirstPauseMs = 2;
    static constexpr int kLongestPauseMs = 50;

    // Starts the clock for a wait of up to limitMs in all.
    explicit LockWait(int limitMs);

    // The lock was found taken; `lock` tells this holder's lock from any
    // other (what the lock file says and the file's identity). Returns the
    // pause before the next try, in milliseconds, or 0 when the time is up.
    int pauseAfterSeeing(const QByteArray &lock);

    // How often the lock was seen to change hands during the wait.
    int handsChanged() const { return m_changes; }
    int limitMs() const { return m_limitMs; }

private:
    int m_limitMs;
    QElapsedTimer m_clock;
    QByteArray m_last;
    bool m_seen = false;
    int m_pauseMs = kFirstPauseMs;
    int m_changes = 0;
};

} // namespace gravlink::settings::detail
