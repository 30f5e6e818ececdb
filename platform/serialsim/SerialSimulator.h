#pragma once

#include "ProtocolId.h"
#include "ScalePlayer.h"
#include "ScaleState.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace gravlink::serialsim {

class PseudoTerminal;

struct SerialSimOptions
{
    gravwedge::ProtocolId protocol = gravwedge::ProtocolId::MtSics;
    QString linkPath; // keep a symbolic link here to the current pty; empty: none
    int rate = 10;    // records per second while streaming, 1 to 100
    ScaleState state; // the weight and unit to start with
};

// A serial scale on a pseudo-terminal: answers the host's commands through its player,
// streams at the configured rate, and takes control lines that change what it weighs or
// unplug and replug its line. Event-driven on the thread that owns it.
class SerialSimulator : public QObject
{
    Q_OBJECT

public:
    // `player` must not be null (ScalePlayer::make gives null only for generic).
    SerialSimulator(const SerialSimOptions &options, std::unique_ptr<ScalePlayer> player,
                    QObject *parent = nullptr);
    ~SerialSimulator() override;

    // Opens the first pty (and the link). False with `error` set when no pty can be had or the
    // link path is taken by something that is not a symbolic link.
    bool start(QString *error);

    // Carries out one control line (without its line feed); false with `error` set for a
    // line that is not one.
    bool control(const QString &line, QString *error);

    QString slavePath() const;

signals:
    // A new pty is in place (at start and after "plug"): its slave's path.
    void plugged(const QString &slavePath);
    void quitRequested();

private:
    void onReceived(const QByteArray &bytes);
    void streamOnce();
    void send(const QByteArray &bytes);
    void updateStreaming();
    bool plug(QString *error);
    void unplug();

    SerialSimOptions m_options;
    std::unique_ptr<ScalePlayer> m_player;
    ScaleState &m_state;
    PseudoTerminal *m_pty;
    QTimer m_stream;
    bool m_silent = false;
};

} // namespace gravlink::serialsim
