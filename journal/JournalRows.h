#pragma once

#include "JournalSchema.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

namespace gravlink::journal {

// The statements a writer of a journal file runs on whichever connection
// it has: the owner's (JournalFile) and the mover's (PendingMover).

// INSERT INTO the schema's table, one `?` per column (the id is the file's).
QByteArray insertSql(const Schema &schema);
// Binds `values` (QVariant types as JournalFile::append() takes them) to
// `insert`, runs it and resets it; true when the row is in.
bool insertRow(sqlite3_stmt *insert, const Schema &schema, const QVariantList &values);
// Deletes up to `limit` of the oldest rows older than `keepDays`, never the
// newest row (nor, where the schema says so, a scale's row of its highest
// number). The number deleted, -1 on trouble (SQLite's error on `db`).
int pruneOldestRows(sqlite3 *db, const Schema &schema, int keepDays, int limit);
// The identifier in double quotes.
QString quotedName(const QString &identifier);

} // namespace gravlink::journal
