#pragma once

#include "JournalReader.h"
#include "JournalSchema.h"
#include "PendingFile.h"

#include <QString>

#include <optional>

namespace gravlink::journal {

// What a reader of a staged journal does about the rows still in its
// pending file (JournalFile, JournalOptions::staged). Made before the
// database is read: when the reader may write the journal, it moves them
// first; then it holds the pending file's lock shared until it is
// destroyed, so that the file is not emptied under it, and reads the move
// mark and the highest id in one snapshot. Moves may go on meanwhile (they
// share the lock): the reader takes the database's rows up to that id
// (lastMovedId()) and the pending file's from that mark, so that a row
// moved while it reads is shown once, from the file. addTo() gives those
// after the database's, with the ids they are given (or will be). Nothing
// at all for a journal without a pending file.
class PendingRowsForReading
{
public:
    PendingRowsForReading(const QString &journalPath, const Schema &schema);

    // Appends to `rows` the pending rows that pass `filter`, and keeps
    // filter.limit over both. False with *error set on trouble.
    bool addTo(const Schema &schema, const JournalFilter &filter, JournalRows *rows,
               QString *error);

    // The highest id of the database when the mark was read: the reader
    // shows the database's rows up to it. nullopt without a pending file.
    std::optional<qint64> lastMovedId() const
    {
        return m_mark ? std::optional(m_maxId) : std::nullopt;
    }

private:
    QString m_path;
    PendingFile m_file;
    bool m_mark = false;
    QString m_markError;
    quint64 m_markGeneration = 0;
    qint64 m_markOffset = 0;
    qint64 m_maxId = 0;
};

} // namespace gravlink::journal
