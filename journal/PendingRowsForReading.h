#pragma once

#include "JournalReader.h"
#include "JournalSchema.h"
#include "PendingFile.h"

#include <QString>

namespace gravlink::journal {

// What a reader of a staged journal does about the rows still in its
// pending file (JournalFile, JournalOptions::staged). Made before the
// database is read: when the reader may write the journal and no program is
// moving right now, it moves them first; then it holds the pending file's
// lock shared until it is destroyed, so that no move runs between the
// reading of the database and of the pending file. addTo() then gives the
// rows left pending (moved by no one yet: the reader may not write, or a
// record came since) after the database's, with the ids they will be
// given. Nothing at all for a journal without a pending file.
class PendingRowsForReading
{
public:
    PendingRowsForReading(const QString &journalPath, const Schema &schema);

    // Appends to `rows` the pending rows that pass `filter`, and keeps
    // filter.limit over both. False with *error set on trouble.
    bool addTo(const Schema &schema, const JournalFilter &filter, JournalRows *rows,
               QString *error);

private:
    QString m_path;
    PendingFile m_file;
};

} // namespace gravlink::journal
