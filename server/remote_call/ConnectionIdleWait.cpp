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

void ConnectionIdleWait::pause()
{
    if (!m_asked) {
        m_asked = true;
        m_descriptor = m_vell.socketDescriptor(m_connection);
        if (m_descriptor >= 0) {
            m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
            m_notifier->setEnabled(false);
        }
    }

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
