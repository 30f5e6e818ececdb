#pragma once

#include <memory>
#include <vector>

class QSocketNotifier;

namespace gravlink::linkproto {

// Retires the socket notifiers of conversations that go, for both ends of
// the link protocol. A notifier must stop watching its socket before the
// socket is closed (a closed number may be handed out again at once), but
// it must not be deleted while its own signal is on the stack. Not
// deleteLater(): a deferred delete is carried out only by a running event
// loop, and one posted outside any event handler waits for exec(), which a
// program that only calls processEvents() (gravlink) never runs, so such
// notifiers would pile up for the life of the process.
//
// For the thread that owns the notifiers.
class NotifierRetirement
{
public:
    NotifierRetirement();
    // Deletes the notifiers still retired.
    ~NotifierRetirement();
    NotifierRetirement(const NotifierRetirement &) = delete;
    NotifierRetirement &operator=(const NotifierRetirement &) = delete;

    // Deletes `notifier` now, or, while a handler runs (see dispatch), disables
    // it and deletes it once no handler is on the stack any more. Null is
    // allowed.
    void retire(QSocketNotifier *notifier);

    // Runs `handler` as a notifier's handler. It may retire notifiers, and it
    // may destroy the owner of this object, and this object with it.
    template <typename F> void dispatch(F &&handler)
    {
        const std::shared_ptr<bool> alive = m_alive;
        ++m_depth;
        handler();
        if (*alive && --m_depth == 0)
            deleteRetired();
    }

private:
    void deleteRetired();

    std::shared_ptr<bool> m_alive;
    int m_depth = 0;
    std::vector<QSocketNotifier *> m_retired;
};

} // namespace gravlink::linkproto
