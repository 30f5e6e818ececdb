#pragma once

#include "JournalReader.h"

#include <QString>

namespace gravlink::journal {

enum class JournalFormat
{
    Table, // aligned columns for a person: local time, blank padding trimmed
    Csv,   // RFC 4180, a header line, texts as stored
    Json,  // one array of objects, texts as stored
};

// The rows as text in `format`, ending in a newline. Times (TimeMs columns)
// are local "2026-12-26 11:14:03.123 +01:00" in the table and UTC
// "2026-12-26T10:14:03.123Z" in CSV and JSON; blobs are hexadecimal digits;
// NULL is an empty cell, or null in JSON. Control characters in texts show
// as "?" in the table only (a reason must not break a person's columns).
QString formatJournalRows(const JournalRows &rows, JournalFormat format);

} // namespace gravlink::journal
