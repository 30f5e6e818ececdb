#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace gravlink::scalesim {

// Reads control lines from standard input as they come, on the event loop of
// the thread that makes it, and hands each line (without its line feed) to
// the handler. The end of input hands over a last line without its end, if
// any, and quits the application. A line longer than maxLineBytes without a
// line feed is no control line and is dropped, so that the buffer cannot
// grow without bound.
class ControlInput : public QObject
{
public:
    using LineHandler = std::function<void(const QString &line)>;

    explicit ControlInput(LineHandler handler, qsizetype maxLineBytes = 65536,
                          QObject *parent = nullptr);

private:
    void readInput();

    LineHandler m_handler;
    qsizetype m_maxLineBytes;
    QSocketNotifier *m_notifier;
    QByteArray m_buffer;
};

} // namespace gravlink::scalesim
