#include "CallRecorder.h"

#include "CallerAddress.h"
#include "GravlinkJournalSchema.h"
#include "HuDataStructures.h"
#include "JournalFile.h"
#include "PendingRecordWriter.h"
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

namespace {

bool allBlanks(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (c != ' ')
            return false;
    }
    return true;
}

} // namespace

void CallRecorder::record(uint32_t table, int16_t status, const BlankReasons &reasons)
{
    // One connection for the server's life: its address is asked once.
    if (m_addressOf != m_connection) {
        m_address = CallerAddress(m_vell.socketDescriptor(m_connection)).toUtf8();
        m_addressOf = m_connection;
    }

    // The line as it goes out, or as it came for a call that is not
    // answered; a call without a line 1 has no fields.
    const char *bytes = table != 0 && status != 2 ? m_vell.itGetLine(table, 1) : nullptr;
    const QByteArrayView line(bytes, bytes ? kWeightLineLength : 0);
    auto field = [&](WeightLineField span) {
        return bytes ? line.sliced(span.offset, span.width) : QByteArrayView();
    };
    BlankReason weight = reasons[Weight];
    if (bytes) {
        m_weightBlank = status == 0 && allBlanks(field(kGrossWeightField));
        if (m_weightBlank)
            m_scale = TrimBlanks(QString::fromLatin1(field(kScaleNameField)));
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
    }
    m_weight = weight;
    if (!m_journal)
        return;
    const qint64 durationUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - m_arrived)
                                  .count();
    // The row's record straight from the line's bytes, in the order of the
    // journal's columns (gravlinkJournalSchema()): no QVariant or QString
    // per field, the buffer kept from call to call.
    m_record.begin(14);
    m_record.addInteger(m_arrivedMs);
    m_record.addUtf8(m_address);
    for (const WeightLineField span : {kScaleNameField, kGrossWeightField, kWeightUnitField,
                                       kReservedField, kScaleIdField, kRunningNumberField})
        m_record.addLatin1(field(span)); // empty without a line
    m_record.addInteger(status);
    m_record.addInteger(durationUs);
    // A call without a line has no reasons: empty texts.
    const BlankReason *const fieldReasons[] = {&weight, &reasons[Unit], &reasons[ScaleId],
                                               &reasons[RunningNumber]};
    for (int i = 0; i < 4; ++i) {
        m_record.addUtf8(bytes ? m_reasonTexts[i].of(*fieldReasons[i],
                                                     [](const BlankReason &reason) {
                                                         return reason.text().toUtf8();
                                                     })
                               : QByteArray());
    }
    // The row is in the file before the reply goes out; waking the thread
    // that moves it waits until the reply is out (replied()).
    m_journal->appendRecord(m_record.finish(), journal::JournalFile::MoverWake::Later);
}

void CallRecorder::betweenCalls(bool nothingWaiting)
{
    // A staged journal moves, prunes and syncs on its own thread; only a
    // journal without its pending file is pruned here.
    if (!m_journal || !nothingWaiting || m_journal->worksOnItsOwnThread())
        return;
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
    if (m_journal)
        m_journal->wakeMover();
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
