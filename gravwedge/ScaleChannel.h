#pragma once

#include "RecordDecoder.h"
#include "RecordFramer.h"
#include "ScaleConfig.h"
#include "ScaleEvents.h"
#include "ScaleItems.h"
#include "ScaleReading.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace gravlink::gravwedge {

class Transport;

// Where a channel finds what lies outside it: the roots of the HID
// discovery and where its messages for the operator go.
struct ChannelEnvironment
{
    QString sysRoot = QStringLiteral("/sys");
    QString devRoot = QStringLiteral("/dev");
    // One line per change of the scale's state ("scale1: /dev/ttyUSB0 is gone ...").
    std::function<void(const QString &line)> message;
    // When set, every link message in and out (--verbose).
    std::function<void(const QString &line)> trace;
    // Where registered weighings are kept, so that RecordNumber goes on
    // from the last number handed out; none: it starts at 0. Not owned;
    // it outlives the channels.
    WeighingLog *weighingLog = nullptr;
};

// How a command given to a scale ended, for every face that commands it.
struct CommandResult
{
    enum class Outcome
    {
        Accepted,
        Refused,      // by the scale, or before it was sent (unknown, bad escapes)
        Busy,         // another command of this scale still waits for its answer
        NoAnswer,     // the command time passed without the scale's answer
        NotConnected, // the scale's way is not open, or was lost while waiting
    };
    Outcome outcome = Outcome::Refused;
    QString reason; // for the operator; empty when accepted

    bool accepted() const { return outcome == Outcome::Accepted; }
};

// One scale: opens its way, asks for weights, reads and decodes its
// records, and keeps the items of its topic honest. A weight is served only
// from a record younger than the configured age; when the scale is silent,
// unplugged, overloaded or under zero the weight items are empty and
// ErrorNumber/ErrorText say why. RecordNumber rises by one for each new
// stable weighing. A lost way is reopened with back-off, and at once when
// kick() says the devices changed.
//
// Runs on the owning thread's event loop.
class ScaleChannel : public QObject
{
    Q_OBJECT

public:
    // Receives every change of an item's value, and each item once at the
    // start.
    using ItemSink = std::function<void(const QString &item, const QString &value)>;
    // Receives the answer to an execute: whether the scale took the command,
    // and when not, why (a text for the operator).
    using CommandAnswer = std::function<void(bool accepted, const QString &reason)>;
    // The same answer with the outcome told apart.
    using ResultAnswer = std::function<void(const CommandResult &result)>;

    ScaleChannel(const ScaleConfig &config, ItemSink sink, ChannelEnvironment environment,
                 QObject *parent = nullptr);
    ~ScaleChannel() override;

    // Opens the way for the first time (and on failure keeps trying).
    void start();
    // The devices changed: a closed way is tried again now rather than at
    // the end of its back-off.
    void kick();

    // An execute on the scale's topic: "weigh", "tare", "zero" or command
    // text with escapes. Sends the command and returns; `answer` is called
    // exactly once. At once, inside this call: refused when the command is
    // unknown to the protocol, has bad escapes, is empty, the scale is not
    // connected, the write fails, or another command of this scale still
    // waits for its answer (one command at a time); accepted when the
    // scale obeys silently. Otherwise later, from the event loop: when the
    // scale's answer arrives among its records (accepted or refused), when
    // the command time passes, or when the way is lost (refused). A
    // channel destroyed while a command waits refuses it.
    void execute(const QString &command, CommandAnswer answer);
    // The same, for a face that tells busy, no answer and not connected
    // apart from a refusal.
    void executeCommand(const QString &command, ResultAnswer answer);
    // True while a command waits for the scale's answer.
    bool isExecuting() const { return m_wait.has_value(); }

    const ScaleConfig &config() const { return m_config; }
    bool isOpen() const;
    // The device a HID scale was found at, or the configured way.
    QString wayName() const;

    // What the items say now, as one value.
    const ScaleSnapshot &snapshot() const { return m_snapshot; }

signals:
    // After each record served and each change of state.
    void snapshotChanged(const ScaleSnapshot &snapshot);
    // When a new RecordNumber is served; the weighing log has it already.
    void weighingRegistered(const Weighing &weighing);

private:
    void tryOpen();
    void onOpened();
    void onLost(const QString &reason);
    void scheduleReopen();
    void onBytes(const QByteArray &bytes);
    void onRecord(const FramedRecord &record);
    void onReading(const ScaleReading &r, const QByteArray &record);
    void sendPoll();
    void onAged();
    void flushSilence();
    void resendCommand();
    void finishWait(const CommandResult &result);
    void publishNumber();
    void publishSnapshot();

    void serveWeight(const ScaleReading &r);
    void serveNoWeight(const ScaleReading *r, ScaleError error, const QString &text,
                       const QString &status);
    void registerIfNew(const ScaleReading &r, const QByteArray &record);
    void set(const QString &item, const QString &value);
    void say(const QString &text);

    bool isAnswerToWait(const ScaleReading &r) const;
    std::unique_ptr<Transport> makeTransport(QString *error);

    ScaleConfig m_config;
    ItemSink m_sink;
    ChannelEnvironment m_env;
    std::unique_ptr<Transport> m_transport;
    std::unique_ptr<RecordDecoder> m_decoder;
    RecordFramer m_framer;
    QTimer *m_pollTimer;
    QTimer *m_ageTimer;
    QTimer *m_reopenTimer;
    QTimer *m_silenceTimer;
    QTimer *m_noticeTimer;  // publishes a running number decided during an execute
    QTimer *m_commandTimer; // the command time of the execute that waits
    QTimer *m_resendTimer;  // asks a one-shot printer again while a weigh waits
    int m_backoffMs;
    QString m_lastProblem; // said once until it changes
    QString m_lastErrorText;
    int m_lastErrorNumber = -1;

    qint64 m_recordNumber = 0;
    QString m_lastRegistered; // weight, unit and net mark of the last registered weighing
    bool m_registerNext = false;
    bool m_numberHeld = false; // a number registered during an execute, not yet published
    qint64 m_publishedNumber = 0;
    std::optional<Weighing> m_unpublished; // the weighing of the number not yet served
    ScaleSnapshot m_snapshot;
    ScaleSnapshot m_shown; // as last emitted

    // An execute that waits for the scale's answer.
    struct Wait
    {
        bool weigh = false;
        QString header;   // the command as the scale names it in its answer ("T")
        QString command;  // as the client gave it, for the messages
        QByteArray bytes; // sent again by m_resendTimer
        ResultAnswer answer;
    };
    std::optional<Wait> m_wait;
};

} // namespace gravlink::gravwedge
