#pragma once

#include "JournalSchema.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace gravlink::journal {

// Which rows to read. Every condition set must hold.
struct JournalFilter
{
    std::optional<qint64> sinceMs; // time >= since
    std::optional<qint64> untilMs; // time < until
    QString scale;                 // the scale column, both sides trimmed, equals it
    bool blankOnly = false;        // the schema's blank condition holds
    QString number;                // the number column (trimmed) equals it
    std::optional<qint64> afterId; // id > afterId (an export's resume point)
    std::optional<qint64> upToId;  // id <= upToId
    int limit = 0;                 // at most this many rows, oldest first; 0: all
    bool newest = false;           // with limit: the newest rows, still given oldest first
};

// Rows as read: the id first, then the schema's columns.
struct JournalRows
{
    QStringList columns;
    QList<ColumnType> types;
    QList<QVariantList> rows; // QVariant: qint64, double, QString, QByteArray or null
    // Set when the rows were read in a way that may miss the newest of them
    // (the disk full and no room for the shared index): say it to the reader.
    QString note;
};

// Reads the rows of `schema`'s table in `path`, oldest (lowest id) first,
// without writing to the file. A file of an older version gives NULL for the
// columns it lacks. A full disk or a folder without write rights does not
// stop it (see JournalRows::note). False with *error set when the file is
// missing, damaged or not readable. Any thread, any process, also while a program writes.
bool readJournal(const QString &path, const Schema &schema, const JournalFilter &filter,
                 JournalRows *out, QString *error);

// The id the file was given when it was made (a UUID), which tells a file
// made anew from the one it replaced. False with *error set when the file
// cannot be read or has none.
bool readJournalFileId(const QString &path, QString *id, QString *error);

// A time given on a reading command line: "2026-12-25" (the day's start,
// local time; for an end of range the next day's start, so that --until
// takes in the whole day), "2026-12-25 10:14", "2026-12-25T10:14:03.250",
// each optionally followed by "Z" or "+01:00"; without a zone, local time.
// nullopt when the text is none of these.
std::optional<qint64> parseJournalTime(const QString &text, bool endOfRange);

} // namespace gravlink::journal
