#pragma once

#include "JournalFile.h"
#include "ScaleEvents.h"
#include "StationSettings.h"

#include <QList>
#include <QString>

#include <functional>

namespace gravlink::gravwedge {

// The file of `settings`: its path, or gravwedge.sqlite in the station's
// journal folder ($XDG_STATE_HOME/gravlink).
QString weighingJournalPath(const JournalSettings &settings);

// The weighing log kept in gravwedge's journal file: each registered
// weighing one row, written (into the OS's cache, no flush) before the
// channel serves its number; the highest number kept per scale is where
// RecordNumber goes on after a restart, also after a crash, since a row
// that reached the file survives the program.
//
// Trouble with the file goes to `trouble` once (see JournalFile); the
// channels then go on without rows and, after a restart without the file,
// number from 0 again. Who may call: the channels' thread only.
class WeighingJournal : public WeighingLog
{
public:
    WeighingJournal(const JournalSettings &settings,
                    std::function<void(const QString &message)> trouble);

    // False when the file cannot be written; trouble has been told.
    bool open();
    QString path() const { return m_file.path(); }

    // From the file being written, or, when it cannot be written but can
    // be read (a read-only file), from what it holds: a number handed out
    // before stays handed out.
    qint64 lastRecordNumber(const QString &scale) override;
    bool append(const Weighing &weighing) override;

    // The scale's last `count` weighings in the file, oldest first: what the
    // station page lists from before a restart. Empty when the file holds
    // none or cannot be read. Reads on a connection of its own; meant for
    // the start, not for each weighing.
    QList<Weighing> lastWeighings(const QString &scale, int count) const;

private:
    journal::JournalFile m_file;
};

} // namespace gravlink::gravwedge
