#include "CommandWait.h"

namespace gravlink::gravwedge {

CommandWait::~CommandWait()
{
    if (isWaiting())
        finish({CommandResult::Outcome::Refused, QStringLiteral("the scale program ends")});
}

void CommandWait::begin(ScaleCommand command, Answer answer, const QString &pollHeader)
{
    m_command = std::move(command);
    m_answer = std::move(answer);
    m_pollHeader = pollHeader;
}

bool CommandWait::isAnsweredBy(const ScaleReading &r) const
{
    if (!isWaiting())
        return false;
    const QString header = m_command->header();
    const bool namesCommand =
        !r.answerTo.isEmpty() && r.answerTo.compare(header, Qt::CaseInsensitive) == 0;
    // A scale names the answer to a poll by its command's stem (MT-SICS
    // answers "SI" as "S"), so a refusal of a poll still on its way when
    // the command went out is told by that stem.
    const bool namesPoll = !namesCommand && !r.answerTo.isEmpty() && !m_pollHeader.isEmpty() &&
                           m_pollHeader.startsWith(r.answerTo, Qt::CaseInsensitive);
    // A refusal that is not the poll's (a syntax error names no command)
    // answers the last thing sent, which is the command: no polls go out
    // while it waits.
    const bool refusesCommand = r.kind == ScaleReading::Kind::CommandRefused && !namesPoll;
    if (m_command->weigh) {
        if (r.kind == ScaleReading::Kind::Weight)
            return r.status == ScaleReading::Status::Stable && r.hasWeight();
        return refusesCommand;
    }
    return namesCommand || refusesCommand;
}

CommandResult CommandWait::resultOf(const ScaleReading &r)
{
    const bool accepted = r.kind == ScaleReading::Kind::CommandAccepted ||
                          (r.kind == ScaleReading::Kind::Weight && r.hasWeight());
    if (accepted)
        return {CommandResult::Outcome::Accepted, {}};
    return {CommandResult::Outcome::Refused, QStringLiteral("the scale refused it")};
}

QString CommandWait::waitingText(const QString &wayName) const
{
    if (!isWaiting())
        return {};
    return m_command->weigh ? QStringLiteral("waiting for a stable weight from %1").arg(wayName)
                            : QStringLiteral("waiting for the answer of %1 to \"%2\"")
                                  .arg(wayName, m_command->text);
}

void CommandWait::finish(const CommandResult &result)
{
    m_command.reset();
    // Taken out first: the answer may start the next command.
    Answer answer = std::exchange(m_answer, nullptr);
    if (answer)
        answer(result);
}

} // namespace gravlink::gravwedge
