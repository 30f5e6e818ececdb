/*
 * Runs a simulated scale behind a pseudo-terminal. Bytes from the host go through onReceived to
 * the player, which answers from the shared m_state; control lines change that same state, so the
 * next answer or streamed record shows the change. Everything sent passes through send, where
 * silence is enforced. updateStreaming has to follow each change to the player, the line or the
 * silence, because it alone starts and stops the timer.
 */
#include "SerialSimulator.h"

#include "ControlLine.h"
#include "PseudoTerminal.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace gravlink::serialsim {

namespace {

// "1,234" as formatWeight gives it -> 1234 thousandths.
qint64 milliOf(const QString &shown)
{
    // The comma groups the three decimals, so dropping it leaves whole thousandths and no floating
    // point is involved.
    QString digits = shown;
    digits.remove(u',');
    return digits.toLongLong();
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

SerialSimulator::SerialSimulator(const SerialSimOptions &options,
                                 std::unique_ptr<ScalePlayer> player, QObject *parent)
    : QObject(parent), m_options(options), m_player(std::move(player)), m_state(m_options.state),
      m_pty(new PseudoTerminal(this))
{
    connect(m_pty, &PseudoTerminal::received, this, &SerialSimulator::onReceived);
    // The interval is whole milliseconds: rate 10 gives 100 ms, rate 30 gives 33 ms. The bound
    // also keeps a rate of 0 from dividing by zero.
    m_stream.setInterval(1000 / qBound(1, m_options.rate, 100));
    connect(&m_stream, &QTimer::timeout, this, &SerialSimulator::streamOnce);
}

SerialSimulator::~SerialSimulator()
{
    unplug();
}

QString SerialSimulator::slavePath() const
{
    return m_pty->slavePath();
}

bool SerialSimulator::start(QString *error)
{
    return plug(error);
}

bool SerialSimulator::plug(QString *error)
{
    // An open line is left as it is: no new pty, and no second plugged signal.
    if (m_pty->isOpen())
        return true;
    const QString link = m_options.linkPath;
    if (!link.isEmpty()) {
        // A dangling link does not count as existing, yet isSymLink is true for it, so a link left
        // over from an earlier run is accepted and replaced.
        const QFileInfo info(link);
        // Only our own kind of file is replaced: never a device or a user's file.
        if ((info.exists() || info.isSymLink()) && !info.isSymLink()) {
            if (error)
                *error = QStringLiteral("%1 exists and is not a symbolic link").arg(link);
            return false;
        }
    }
    if (!m_pty->open(error))
        return false;
    // The player hears of the new line before updateStreaming below asks it whether it is
    // streaming.
    m_player->lineReset();
    if (!link.isEmpty()) {
        // A new link beside the old one, renamed over it: a reader never finds no link.
        const QString next = link + QStringLiteral(".new");
        // symlink fails when its name is already taken, so a leftover from an interrupted attempt
        // has to go first.
        QFile::remove(next);
        if (::symlink(QFile::encodeName(m_pty->slavePath()).constData(),
                      QFile::encodeName(next).constData()) != 0 ||
            ::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()) !=
                0) {
            // The message is built before the pty is closed, since closing could change errno and
            // the path is still needed.
            if (error)
                *error = QStringLiteral("cannot link %1 to %2: %3")
                             .arg(link, m_pty->slavePath(), systemError());
            m_pty->close();
            return false;
        }
    }
    updateStreaming();
    // Emitted last, so that a receiver finds the link already pointing at the new pty.
    emit plugged(m_pty->slavePath());
    return true;
}

void SerialSimulator::unplug()
{
    // The path is checked again here: if a regular file has taken its place since, that file
    // stays.
    if (!m_options.linkPath.isEmpty() && QFileInfo(m_options.linkPath).isSymLink())
        QFile::remove(m_options.linkPath);
    m_pty->close();
    // With the pty closed this stops the timer; the player keeps its own state until plug resets
    // it.
    updateStreaming();
}

void SerialSimulator::send(const QByteArray &bytes)
{
    if (!bytes.isEmpty() && !m_silent)
        m_pty->write(bytes);
}

void SerialSimulator::onReceived(const QByteArray &bytes)
{
    if (m_silent)
        return; // a scale that does not answer does not listen either
    const QByteArray answer = m_player->received(bytes, m_state);
    send(answer);
    // A command may have started or ended streaming in the player, so the timer is brought into
    // line after each batch.
    updateStreaming();
}

void SerialSimulator::streamOnce()
{
    send(m_player->streamRecord(m_state));
}

void SerialSimulator::updateStreaming()
{
    const bool on = m_player->streaming() && m_pty->isOpen() && !m_silent;
    // Starting a running QTimer restarts its interval, so frequent commands would keep putting off
    // the next record.
    if (on && !m_stream.isActive())
        m_stream.start();
    else if (!on)
        m_stream.stop();
}

bool SerialSimulator::control(const QString &line, QString *error)
{
    const QString word = line.trimmed();
    if (word == u"motion") {
        m_state.motion = true;
    } else if (word == u"settle") {
        // The flag is cleared first because the player gets the state along with the call and must
        // see a stable weight.
        m_state.motion = false;
        send(m_player->settled(m_state));
    } else if (word == u"overload") {
        m_state.overload = true;
        // Overload and underload exclude each other, so setting one clears the other.
        m_state.underload = false;
    } else if (word == u"underload") {
        m_state.underload = true;
        m_state.overload = false;
    } else if (word == u"silent") {
        // Silence belongs to the simulator, not to the line: it lasts through unplug and plug
        // until "talk".
        m_silent = true;
        updateStreaming();
    } else if (word == u"talk") {
        m_silent = false;
        updateStreaming();
    } else if (word == u"garbage") {
        send(m_player->garbage());
    } else if (word == u"unplug") {
        unplug();
    } else if (word == u"plug") {
        // Said, so that a typist does not wait for a new path that never comes.
        if (m_pty->isOpen()) {
            if (error)
                *error = QStringLiteral("plugged in already: %1").arg(m_pty->slavePath());
            return false;
        }
        return plug(error);
    } else {
        // The rest is the simulator's common language, shared with scalesim.
        scalesim::ControlCommand c;
        QString why;
        if (!scalesim::parseControlLine(line, c, why)) {
            if (error)
                *error = why;
            return false;
        }
        switch (c.kind) {
        case scalesim::ControlCommand::Nothing:
            break;
        case scalesim::ControlCommand::Weight:
            // "weight 1,234" stores 1234. A new weight also ends overload and underload, but
            // leaves motion as it is.
            m_state.grossMilli = milliOf(c.text);
            m_state.overload = false;
            m_state.underload = false;
            break;
        case scalesim::ControlCommand::Unit:
            if (c.text.trimmed().isEmpty()) {
                if (error)
                    *error = QStringLiteral("unit: the unit is missing");
                return false;
            }
            m_state.unit = c.text.trimmed();
            break;
        case scalesim::ControlCommand::Refuse:
            // Only a mark: the player uses it up when the next command arrives.
            m_state.refuseNext = true;
            break;
        case scalesim::ControlCommand::Quit:
            emit quitRequested();
            break;
        default:
            if (error)
                *error =
                    QStringLiteral("%1: not used by a serial scale").arg(line.section(u' ', 0, 0));
            return false;
        }
    }
    return true;
}

} // namespace gravlink::serialsim
