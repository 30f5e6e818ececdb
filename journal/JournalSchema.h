#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace gravlink::journal {

// How a column is stored in the file and shown by the readers.
enum class ColumnType
{
    Integer,
    Real,
    Text,
    Blob,   // shown as hexadecimal digits
    TimeMs, // INTEGER, ms since the epoch (UTC); shown as a date and time
};

struct Column
{
    QString name; // an SQL identifier: [a-z_][a-z0-9_]*
    ColumnType type = ColumnType::Text;
};

// One journal table. Every table also has the column `id`, INTEGER PRIMARY
// KEY AUTOINCREMENT, added by the journal: an id is never used twice in a
// file, also after pruning took every row, so that (station, id) stays a key
// for an export.
struct Schema
{
    QString table;
    // Kept as the file's PRAGMA user_version. A file of an older version
    // gets the columns it lacks (ALTER TABLE ADD COLUMN, NULL in old rows);
    // a file of a newer version is not written (its program knows better).
    int version = 1;
    QList<Column> columns;
    // The columns the readers' filters work on; empty: that filter matches
    // no row. timeColumn also is what pruning goes by and must be TimeMs.
    QString timeColumn;
    QString scaleColumn;
    QString numberColumn; // --number N: this column's value (trimmed, for Text) is N
    // An SQL condition on the row that is true when the reply or weighing
    // carried no weight (--blank-only); empty: no row is blank.
    QString blankCondition;
    // Pruning keeps each scale's row of the highest number, however old, so
    // that a number handed out is never handed out again after a scale's
    // idle year (the numbers go on from there). Needs an index that starts
    // with (scaleColumn, numberColumn).
    bool pruneKeepsLastNumberPerScale = false;
    // Indexes beyond the id, each a list of columns. Each costs a page write
    // per row; the time has none (rows come in time order).
    QList<QStringList> indexes;

    qsizetype indexOf(const QString &column) const
    {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns[i].name == column)
                return i;
        }
        return -1;
    }
};

} // namespace gravlink::journal
