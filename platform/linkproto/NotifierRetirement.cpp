/*
 * Deletes a notifier at once, or parks it disabled until the outermost dispatch ends.
 */
#include "NotifierRetirement.h"

#include <QSocketNotifier>

namespace gravlink::linkproto {

NotifierRetirement::NotifierRetirement() : m_alive(std::make_shared<bool>(true))
{
}

// The cleared flag outlives this object and keeps a dispatch still on the stack from touching its
// members.
NotifierRetirement::~NotifierRetirement()
{
    *m_alive = false;
    deleteRetired();
}

void NotifierRetirement::retire(QSocketNotifier *notifier)
{
    if (!notifier)
        return;
    if (m_depth > 0) {
        notifier->setEnabled(false);
        m_retired.push_back(notifier);
    } else {
        delete notifier;
    }
}

void NotifierRetirement::deleteRetired()
{
    for (QSocketNotifier *n : m_retired)
        delete n;
    m_retired.clear();
}

} // namespace gravlink::linkproto
