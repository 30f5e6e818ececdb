/*
 * Builds the INSERT for a schema's table, fills and runs it row by row, and deletes old rows in
 * bounded batches. insertSql() and insertRow() both follow the order of schema.columns, so a
 * prepared statement must be used with the schema it was built from. No function here begins or
 * commits a transaction; grouping the calls is up to the caller.
 */
#include "JournalRows.h"

#include <QDateTime>
#include <QStringList>

#include <sqlite3.h>

namespace gravlink::journal {

// Embedded quotes are not doubled, so the name must keep to the pattern given at Column::name.
QString quotedName(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

QByteArray insertSql(const Schema &schema)
{
    QStringList names;
    QStringList marks;
    for (const Column &column : schema.columns) {
        names << quotedName(column.name);
        marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(quotedName(schema.table), names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')))
        .toUtf8();
}

bool insertRow(sqlite3_stmt *insert, const Schema &schema, const QVariantList &values)
{
    // Surplus values are ignored and missing ones become NULL: with 3 values for 5 columns, the
    // last loop binds NULL to parameters 4 and 5.
    const int count = static_cast<int>(std::min<qsizetype>(values.size(), schema.columns.size()));
    for (int i = 0; i < count; ++i) {
        const QVariant &value = values[i];
        const int index = i + 1;
        if (value.isNull()) {
            sqlite3_bind_null(insert, index);
            continue;
        }
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UShort:
            sqlite3_bind_int64(insert, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            sqlite3_bind_double(insert, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // Bytes for a column that is not a Blob go in as text unchanged, so they must already
            // be UTF-8. SQLITE_TRANSIENT makes SQLite copy them, as `bytes` is gone before the
            // step.
            if (schema.columns[i].type == ColumnType::Blob)
                sqlite3_bind_blob64(insert, index, bytes.constData(),
                                    static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_text64(insert, index, bytes.constData(),
                                    static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT,
                                    SQLITE_UTF8);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            sqlite3_bind_text64(insert, index, text.constData(),
                                static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT,
                                SQLITE_UTF8);
            break;
        }
        }
    }
    for (int i = count; i < schema.columns.size(); ++i)
        sqlite3_bind_null(insert, i + 1);

    const int rc = sqlite3_step(insert);
    // A reset keeps the bindings, so they are cleared as well.
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    return rc == SQLITE_DONE;
}

// The inner LIMIT applies before the age test: if 30 of the 100 lowest ids are too old, a limit of
// 100 deletes at most 30 rows. A row with a NULL time never counts as older and stays.
int pruneOldestRows(sqlite3 *db, const Schema &schema, int keepDays, int limit)
{
    if (keepDays <= 0 || schema.timeColumn.isEmpty())
        return 0;
    // Among the `limit` oldest rows, those older than the cutoff; never the
    // newest row, whose id the next one counts on.
    QString sql =
        QStringLiteral("DELETE FROM %1 WHERE id IN (SELECT id FROM (SELECT id, %2 FROM %1 ORDER "
                       "BY id LIMIT ?2) WHERE %2 < ?1) AND id < (SELECT MAX(id) FROM %1)")
            .arg(quotedName(schema.table), quotedName(schema.timeColumn));
    // Of a scale's numbers 7, 8 and 9, the rows of 7 and 8 may go and 9 stays. A NULL scale or
    // number matches nothing, so that row stays too.
    if (schema.pruneKeepsLastNumberPerScale)
        sql += QStringLiteral(" AND EXISTS (SELECT 1 FROM %1 AS newer WHERE newer.%2 = %1.%2 AND "
                              "newer.%3 > %1.%3)")
                   .arg(quotedName(schema.table), quotedName(schema.scaleColumn),
                        quotedName(schema.numberColumn));
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, utf8.constData(), -1, &statement, nullptr) != SQLITE_OK)
        return -1;
    // The cast comes before the multiplication: 25 days are already 2,160,000,000 ms, more than a
    // 32-bit int holds.
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - qint64(keepDays) * 24 * 3600 * 1000;
    sqlite3_bind_int64(statement, 1, cutoff);
    sqlite3_bind_int(statement, 2, limit);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        return -1;
    return sqlite3_changes(db);
}

} // namespace gravlink::journal
