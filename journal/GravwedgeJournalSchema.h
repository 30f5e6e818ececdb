#pragma once

#include "JournalSchema.h"

#include <QString>

namespace gravlink::journal {

// gravwedge's journal: one row per registered weighing.
inline const QString GravwedgeJournalFileName = QStringLiteral("gravwedge.sqlite");

inline Schema gravwedgeJournalSchema()
{
    Schema schema;
    schema.table = QStringLiteral("weighings");
    schema.version = 1;
    schema.columns = {
        {QStringLiteral("time"), ColumnType::TimeMs},           // when the record arrived (UTC)
        {QStringLiteral("scale"), ColumnType::Text},            // the configuration's name
        {QStringLiteral("record_number"), ColumnType::Integer}, // the RecordNumber it was served as
        {QStringLiteral("weight"), ColumnType::Text},           // as the scale gave it
        {QStringLiteral("unit"), ColumnType::Text},
        {QStringLiteral("gross_net"), ColumnType::Text}, // "gross" or "net"
        {QStringLiteral("record"), ColumnType::Blob},    // the record's bytes
    };
    schema.timeColumn = QStringLiteral("time");
    schema.scaleColumn = QStringLiteral("scale");
    schema.numberColumn = QStringLiteral("record_number");
    schema.blankCondition = QStringLiteral("COALESCE(TRIM(weight), '') = ''");
    // Where a scale's RecordNumber goes on from, at each start.
    schema.pruneKeepsLastNumberPerScale = true;
    schema.indexes = {{QStringLiteral("scale"), QStringLiteral("record_number")}};
    return schema;
}

} // namespace gravlink::journal
