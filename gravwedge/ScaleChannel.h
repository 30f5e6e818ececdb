#pragma once

#include "CommandWait.h"
#include "ScaleClock.h"
#include "ScaleConfig.h"
#include "ScaleEvents.h"
#include "TransportFactory.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace gravlink::gravwedge {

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
    // Makes each transport; empty: the system's (under sysRoot and devRoot).
    TransportFactory transports;
    // Not owned; null: the system's clocks.
    const ScaleClock *clock = nullptr;
};

// One scale: its line (the way, polls, records), the rules that keep its
// topic's items honest, the counter of its weighings and the command that
// waits for its answer. A weight is served only from a record younger than
// the configured age; when the scale is silent, unplugged, overloaded or
// under zero the weight items are empty and ErrorNumber/ErrorText say why.
// RecordNumber rises by one for each new stable weighing. A lost way is
// reopened with back-off, and at once when kick() says the devices changed.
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
    using ResultAnswer = CommandWait::Answer;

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
    // unknown to the protocol, has bad escapes, is empty, lacks the line
    // end the protocol's commands end with, the scale is not connected, the
    // write fails, or another command of this scale still waits for its
    // answer (one command at a time); accepted when the scale obeys
    // silently. Otherwise later, from the event loop: when the scale's
    // answer arrives among its records (accepted or refused), when the
    // command time passes, or when the way is lost (refused). A channel
    // destroyed while a command waits refuses it.
    //
    // A weighing registered while the command waits (the stable weight that
    // answers "weigh") raises RecordNumber only after the answer: once the
    // station that sent the command has advised RecordNumber for notices
    // (numberAdvised()), or register-delay-ms after the answer, whichever
    // comes first. `station` tells who sent it (the link client's process
    // id); -1, unknown, leaves only the delay.
    void execute(const QString &command, CommandAnswer answer, long long station = -1);
    // The same, for a face that tells busy, no answer and not connected
    // apart from a refusal.
    void executeCommand(const QString &command, ResultAnswer answer, long long station = -1);
    // A station advised RecordNumber for notices (WARM or WARMVALUE), and
    // the advise's answer has been queued. When the number is held for this
    // station's command, it is published now, so that the new advise
    // carries it: a station that sets up its wait for the number after the
    // command's answer (gravlink's link setup) does not miss it, and waits
    // for no delay either.
    void numberAdvised(long long station);
    // True while a command waits for the scale's answer.
    bool isExecuting() const;

    const ScaleConfig &config() const;
    bool isOpen() const;
    // The device a HID scale was found at, or the configured way.
    QString wayName() const;

    // What the items say now, as one value; never a weight older than the
    // age, even when the age timer has not run yet.
    const ScaleSnapshot &snapshot() const;

signals:
    // After each record served and each change of state.
    void snapshotChanged(const ScaleSnapshot &snapshot);
    // When a new RecordNumber is served; the weighing log has it already.
    void weighingRegistered(const Weighing &weighing);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace gravlink::gravwedge
