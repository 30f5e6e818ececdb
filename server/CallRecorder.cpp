#include "CallRecorder.h"

#include "CallerAddress.h"
#include "GravlinkJournalSchema.h"
#include "HuDataStructures.h"
#include "JournalFile.h"
#include "ScaleErrorTextWatch.h"
#include "TextFit.h"
#include "VellApi.h"

#include <QDateTime>

#include <cstdio>

namespace gravlink {

void CallRecorder::sayOnStandardError(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

CallRecorder::CallRecorder(VellApi &vell, journal::JournalFile *journal, ScaleErrorTextWatch *watch,
                           Say say)
    : m_vell(vell), m_journal(journal), m_watch(watch), m_say(std::move(say))
{
    m_sincePrune.start();
}

void CallRecorder::callArrived(uint32_t connection)
{
    m_arrived = std::chrono::steady_clock::now();
    m_arrivedMs = QDateTime::currentMSecsSinceEpoch();
    m_connection = connection;
    m_weightBlank = false;
}

void CallRecorder::record(uint32_t table, int16_t status, const BlankReasons &reasons)
{
    journal::GravlinkCall call;
    call.timeMs = m_arrivedMs;
    // One connection for the server's life: its address is asked once.
    if (m_addressOf != m_connection) {
        m_address = CallerAddress(m_vell.socketDescriptor(m_connection));
        m_addressOf = m_connection;
    }
    call.caller = m_address;
    call.status = status;

    // The line as it goes out, or as it came for a call that is not
    // answered; a call without a line 1 has no fields.
    const char *bytes = table != 0 && status != 2 ? m_vell.itGetLine(table, 1) : nullptr;
    BlankReason weight = reasons[Weight];
    if (bytes) {
        const WeightLine line = WeightLineFromBytes(bytes);
        call.scaleName = line.ScaleName.read();
        call.grossWeight = line.GrossWeight.read();
        call.weightUnit = line.WeightUnit.read();
        call.reserved = line.Reserved.read();
        call.scaleId = line.ScaleId.read();
        call.runningNumber = line.RunningNumber.read();
        m_scale = TrimBlanks(call.scaleName);
        m_weightBlank = status == 0 && TrimBlanks(call.grossWeight).isEmpty();
        if (m_watch && weight.cause == BlankReason::Cause::NoValue) {
            const QString said = m_watch->reasonFor(weight.topic);
            if (!said.isEmpty()) {
                weight.cause = BlankReason::Cause::ScaleProgramSaid;
                weight.detail = said;
            } else if (!m_watch->asked(weight.topic)) {
                // The first blank weight of the topic: its ErrorText is asked
                // after this reply, and the line on standard error has it.
                weight.detail = QStringLiteral("its ErrorText is asked after this reply");
            }
        }
        call.grossWeightReason = weight.text();
        call.weightUnitReason = reasons[Unit].text();
        call.scaleIdReason = reasons[ScaleId].text();
        call.runningNumberReason = reasons[RunningNumber].text();
    }
    m_weight = weight;
    call.durationUs = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - m_arrived)
                          .count();
    if (m_journal)
        m_journal->append(journal::journalValues(call));
}

void CallRecorder::betweenCalls(bool nothingWaiting)
{
    if (!m_journal || !nothingWaiting)
        return;
    // One batch of rows moved per turn, the moves before the prune.
    if (m_journal->pendingMoveDue()) {
        m_journal->movePending();
        return;
    }
    if (!m_pruning && m_sincePrune.hasExpired(kPruneIntervalMs))
        m_pruning = true;
    if (m_pruning) {
        m_pruning = m_journal->pruneSome();
        if (!m_pruning)
            m_sincePrune.start();
    }
}

void CallRecorder::replied(int16_t status)
{
    if (status != 0)
        return;
    // A topic that serves its scale program's reason as ErrorText is
    // watched from its first reply on, after the reply, so that a blank
    // weight finds the reason at once. Only while the weight's link is live:
    // where it is not, the link's own state says why.
    using Cause = BlankReason::Cause;
    if (m_watch && (m_weight.cause == Cause::None || m_weight.cause == Cause::NoValue)) {
        m_watch->follow(m_weight.topic);
        const QString said = m_watch->reasonFor(m_weight.topic);
        if (m_weight.cause == Cause::NoValue && !said.isEmpty()) {
            m_weight.cause = Cause::ScaleProgramSaid;
            m_weight.detail = said;
        } else if (m_weight.cause == Cause::NoValue) {
            m_weight.detail.clear(); // asked now, and it has none
        }
    }
    if (!m_weightBlank)
        return;
    m_weightBlank = false;
    m_say(NoWeightLine(m_scale.isEmpty() ? QStringLiteral("(no scale name)") : m_scale, m_weight));
}

} // namespace gravlink
