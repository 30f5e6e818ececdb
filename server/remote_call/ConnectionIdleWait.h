#pragma once

#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace gravlink {

class VellApi;

// One idle pause of the server between two polls that found nothing: the
// pending window and link events are processed once, and when there are
// none the thread sleeps until the connection's descriptor becomes readable
// or another event (a window event, a link event) arrives. A library that
// offers no descriptor gets a nap of about a millisecond instead, so the
// poll stays fast without spinning.
//
// The descriptor is watched only inside pause(): while a call waits unread
// (it is being served, and events are processed meanwhile) the descriptor
// stays readable, and a notifier left on would wake every event pass.
//
// Needs a QCoreApplication; for the server's one thread.
class ConnectionIdleWait
{
public:
    ConnectionIdleWait(VellApi &vell, uint32_t connection);
    ~ConnectionIdleWait();

    ConnectionIdleWait(const ConnectionIdleWait &) = delete;
    ConnectionIdleWait &operator=(const ConnectionIdleWait &) = delete;

    void pause();

    // One turn of a wait while a call is open (the server waits for a
    // link event before it answers): first asks whether the caller is still
    // there, then processes the pending events once and, when there were
    // none, sleeps until an event arrives or the caller's descriptor becomes
    // readable. Returns 0 when the caller was there (or the library cannot
    // tell), else the library's status for its going: the connection is
    // then unusable and the call cannot be answered; the events were not
    // processed. A caller that went during the sleep is seen by the next
    // turn, so a wait that goes on calls this again at once. Without a
    // descriptor or a check of the library, it sleeps on events only.
    int16_t pauseDuringCall();

    // The descriptor slept on, -1 when napping; asked of the library at the
    // first pause.
    int descriptor() const { return m_descriptor; }

private:
    void makeNotifier();
    // The caller's state as the library tells it, 0 when it cannot tell.
    int16_t checkCaller(bool *watchable);

    VellApi &m_vell;
    uint32_t m_connection;
    bool m_asked = false;
    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_nap;
};

} // namespace gravlink
