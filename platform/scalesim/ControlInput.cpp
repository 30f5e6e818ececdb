/*
 * Turns the bytes arriving on standard input into lines: each notifier signal leads to one read,
 * and every complete line in the buffer goes to the handler, while an unfinished one waits for
 * more input.
 */
#include "ControlInput.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace gravlink::scalesim {

ControlInput::ControlInput(LineHandler handler, qsizetype maxLineBytes, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_maxLineBytes(maxLineBytes),
      m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &ControlInput::readInput);
}

void ControlInput::readInput()
{
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        // A descriptor at its end stays readable, so the notifier would keep firing until the
        // application quits.
        m_notifier->setEnabled(false);
        if (!m_buffer.isEmpty())
            m_handler(QString::fromUtf8(std::exchange(m_buffer, {})));
        QCoreApplication::quit();
        return;
    }
    m_buffer.append(buf, n);
    qsizetype nl;
    while ((nl = m_buffer.indexOf('\n')) >= 0) {
        // Decoding waits for the whole line, so a character split between two reads survives.
        const QString line = QString::fromUtf8(m_buffer.first(nl));
        m_buffer.remove(0, nl + 1);
        m_handler(line);
    }
    if (m_buffer.size() > m_maxLineBytes)
        m_buffer.clear();
}

} // namespace gravlink::scalesim
