#pragma once

#include "BlankReason.h"
#include "LastResult.h"
#include "PendingRecordWriter.h"

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace gravlink {

namespace journal {
class JournalFile;
}
class ScaleErrorTextWatch;
class VellApi;

// The record of each call of HU_GET_VELL_DATA beside its reply, which it
// never changes or holds up: one row of the journal, written before the
// reply goes out (into the file, without a disk flush: JournalFile), and
// for a reply with a blank weight one line that says why, after it.
//
// The request handler calls callArrived() when the call's name has been
// read, record() once the reply is ready or the call cannot be answered,
// and replied() after the send (or in its place); after a reply it may
// take the watch up on the weight's topic (which waits for the scale
// program, off the call's path). The row is one record written to the
// journal's pending file; the journal moves it into the database, prunes
// and syncs on a thread of its own. The main loop calls betweenCalls()
// before each pause and after each call, for a journal that could not open
// its pending file: it is pruned there, never while a call is served. The journal and the
// watch may be null: no rows (the journal is off or could not be opened),
// and no reasons asked of a scale program that links no error item.
// Everything they need must outlive the recorder. For the server's thread.
class CallRecorder
{
public:
    using Say = std::function<void(const QString &line)>;

    // Writes the line, and a newline, to standard error at once.
    static void sayOnStandardError(const QString &line);

    CallRecorder(VellApi &vell, journal::JournalFile *journal, ScaleErrorTextWatch *watch,
                 Say say = sayOnStandardError);

    void callArrived(uint32_t connection);
    // `table` 0 when the call's data could not be had; `status` the
    // acquisition's result (or the handler's, 1, when nothing was received).
    void record(uint32_t table, int16_t status, const BlankReasons &reasons);
    // `status` 0 when the reply has been sent.
    void replied(int16_t status);

    // For a journal that does not work on a thread of its own (one without
    // its pending file): prunes it about once an hour (and soon after the
    // start), one small batch per turn, when `nothingWaiting`: the library
    // has just said that no call waits. A staged journal's moves, prunes
    // and syncs run on its own thread, never on the server's.
    void betweenCalls(bool nothingWaiting);

    static constexpr qint64 kPruneIntervalMs = 3600 * 1000;

private:
    VellApi &m_vell;
    journal::JournalFile *m_journal;
    ScaleErrorTextWatch *m_watch;
    Say m_say;

    uint32_t m_connection = 0;
    uint32_t m_addressOf = 0;
    QByteArray m_address; // UTF-8
    journal::PendingRecordWriter m_record;
    qint64 m_arrivedMs = 0;
    std::chrono::steady_clock::time_point m_arrived;
    // What replied() says for the call last recorded: its trimmed scale
    // name and why its weight is blank, when it is.
    bool m_weightBlank = false;
    QString m_scale;
    BlankReason m_weight;

    // Each reply field's reason as the row holds it (UTF-8): a reason that
    // repeats from call to call (a field that links no item, say) is not
    // worded again.
    LastResult<BlankReason, QByteArray> m_reasonTexts[4];

    QElapsedTimer m_sincePrune;
    bool m_pruning = true; // batches are left from the last prune
};

} // namespace gravlink
