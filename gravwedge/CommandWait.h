#pragma once

#include "ScaleCommand.h"
#include "ScaleReading.h"

#include <QString>

#include <functional>
#include <optional>

namespace gravlink::gravwedge {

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

// The one command of a scale that waits for the scale's answer. It tells
// the answer among the records that come meanwhile, and answers its client
// exactly once: with the scale's answer, or with what ended the wait. A
// wait destroyed unanswered refuses its command. Plain: its owner keeps the
// time and decides when the wait has lasted too long.
class CommandWait
{
public:
    using Answer = std::function<void(const CommandResult &result)>;

    CommandWait() = default;
    ~CommandWait();
    CommandWait(const CommandWait &) = delete;
    CommandWait &operator=(const CommandWait &) = delete;

    // `pollHeader`: how the scale names the poll request in its answers
    // (empty when it is not polled), so that a refusal of the poll is not
    // taken for the command's.
    void begin(ScaleCommand command, Answer answer, const QString &pollHeader);
    bool isWaiting() const { return m_command.has_value(); }
    // The command that waits; only while isWaiting().
    const ScaleCommand &command() const { return *m_command; }

    // Whether `reading` is the scale's answer to the command that waits.
    bool isAnsweredBy(const ScaleReading &reading) const;
    // What the scale's answer says.
    static CommandResult resultOf(const ScaleReading &answer);
    // What the items say while the command waits and the weight has grown
    // too old.
    QString waitingText(const QString &wayName) const;

    // Ends the wait; its client is answered with `result`.
    void finish(const CommandResult &result);

private:
    std::optional<ScaleCommand> m_command;
    Answer m_answer;
    QString m_pollHeader;
};

} // namespace gravlink::gravwedge
