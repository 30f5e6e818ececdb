#pragma once

#include "JournalFormat.h"
#include "JournalReader.h"

#include <QString>

class QCommandLineParser;
class QTextStream;

namespace gravlink::journal {

// The reading options both programs' journal commands take, so that
// `gravlink --journal` and `gravwedge --journal` read alike: --since,
// --until, --scale, --blank-only, --number N, --csv, --json.
void addJournalReadOptions(QCommandLineParser &parser);

// The filter and format the parsed options ask for. False with *error set
// for a time that cannot be read or --csv together with --json.
bool journalReadRequest(const QCommandLineParser &parser, JournalFilter *filter,
                        JournalFormat *format, QString *error);

// Reads `path` and prints its rows to `out`, or the reason to `err`.
// Returns the exit status: 0 rows printed (also none), 1 the journal could
// not be read.
int printJournal(const QString &path, const Schema &schema, const JournalFilter &filter,
                 JournalFormat format, QTextStream &out, QTextStream &err);

} // namespace gravlink::journal
