#pragma once

#include "JournalSchema.h"

#include <QString>

#include <functional>

namespace gravlink::journal {

// One journal file to ship, and the central table it goes to.
struct ExportSource
{
    QString path;
    Schema schema;
    QString centralTable; // e.g. "gravlink_calls"
};

struct ExportOutcome
{
    qint64 sent = 0;  // rows sent this run
    qint64 added = 0; // rows the central table did not have yet
    qint64 lastId = 0;
};

// Ships the rows of `source` that the central table lacks into the central
// PostgreSQL database of the open connection `connection` (a PGconn*; libpq
// stays out of this header). The central key is (station, file_id, row_id):
// the station's name, the journal file's own id and the row's id. Each
// batch is one INSERT ... ON CONFLICT DO NOTHING, so that a repeated or
// interrupted run neither doubles nor loses a row; a run starts after the
// highest row id the table holds for the station and file. At most
// `maxRows` rows (0: all). Creates the table, or the columns it lacks, when
// needed. False with *error set (never holding the connection's secrets);
// the batches committed before stay.
bool exportJournal(void *connection, const QString &station, const ExportSource &source,
                   int batchRows, qint64 maxRows, ExportOutcome *outcome, QString *error);

// The SQL type of a column in the central database.
QString centralType(ColumnType type);

} // namespace gravlink::journal
