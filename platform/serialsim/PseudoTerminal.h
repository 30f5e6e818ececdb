#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace gravlink::serialsim {

// A pseudo-terminal playing the scale's end of a serial line. The simulator holds the master;
// a program under test opens the slave by its path as it would open /dev/ttyUSB0. The slave
// stays open here as well, so that the master does not signal a hang-up (and wake the loop
// without end) while no program has the line open. Linux only (openpty). Runs on the thread
// that owns it.
class PseudoTerminal : public QObject
{
    Q_OBJECT

public:
    explicit PseudoTerminal(QObject *parent = nullptr);
    ~PseudoTerminal() override;

    // Opens a new pty with raw termios (no echo, no line editing, 8 bits). False with `error`
    // set when the system has none to give. An open pty is closed first.
    bool open(QString *error);
    // Closes both ends: a program holding the slave sees the line hang up, as if a USB
    // adapter had been pulled.
    void close();
    bool isOpen() const { return m_master >= 0; }
    // The slave's path (/dev/pts/N); empty when closed.
    QString slavePath() const { return m_slavePath; }

    // Sends bytes as the scale. When more than 256 bytes lie unread (no program has the line
    // open) they are dropped first, as a real line loses what nobody listens to; bytes that
    // do not fit the pty's buffer are dropped too. Does nothing when closed.
    void write(QByteArrayView bytes);

signals:
    // Bytes the program under test wrote to the line.
    void received(const QByteArray &bytes);

private:
    void readMaster();

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace gravlink::serialsim
