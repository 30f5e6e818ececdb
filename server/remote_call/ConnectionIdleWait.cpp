#include "ConnectionIdleWait.h"

#include "VellApi.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace gravlink {

ConnectionIdleWait::ConnectionIdleWait(VellApi &vell, uint32_t connection)
    : m_vell(vell), m_connection(connection)
{
    m_nap.setSingleShot(true);
    m_nap.setTimerType(Qt::PreciseTimer);
    m_nap.setInterval(1);
}

ConnectionIdleWait::~ConnectionIdleWait() = default;

void ConnectionIdleWait::makeNotifier()
{
    if (!m_asked) {
        m_asked = true;
        m_descriptor = m_vell.socketDescriptor(m_connection);
        if (m_descriptor >= 0) {
            m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
            m_notifier->setEnabled(false);
        }
    }
}

int16_t ConnectionIdleWait::checkCaller(bool *watchable)
{
    const int16_t status = m_vell.checkConnection(m_connection);
    if (status == 0) {
        *watchable = true;
        return 0;
    }
    *watchable = false;
    // 7: still there, but what it sent ahead keeps the descriptor readable.
    if (status == 7 || status == VellApi::kCannotTell)
        return 0;
    return status;
}

int16_t ConnectionIdleWait::pauseDuringCall()
{
    makeNotifier();
    bool watchable = false;
    if (const int16_t gone = checkCaller(&watchable))
        return gone;
    // The open call's bytes have been taken from the socket, so a readable
    // descriptor now means that the caller sent more or hung up. Only a
    // descriptor the library has read empty is slept on: one that stays
    // readable would wake every turn.
    const bool watch = watchable && m_notifier;
    if (watch)
        m_notifier->setEnabled(true);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (watch)
        m_notifier->setEnabled(false);
    // Not asked again here: a turn that ends the wait goes on to the reply,
    // which must not wait for one more round into the library, and the next
    // turn asks first anyway.
    return 0;
}

void ConnectionIdleWait::pause()
{
    makeNotifier();

    // WaitForMoreEvents processes what is pending once and sleeps only when
    // nothing was; the notifier's or the nap timer's own event ends the sleep.
    if (m_notifier) {
        m_notifier->setEnabled(true);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_notifier->setEnabled(false);
    } else {
        m_nap.start();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_nap.stop();
    }
}

} // namespace gravlink
