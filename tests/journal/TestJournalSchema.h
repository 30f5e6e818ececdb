#pragma once

#include "JournalSchema.h"

// A small table of the shape the programs' tables have, so that these tests
// do not follow every change of theirs.
inline gravlink::journal::Schema testJournalSchema(int version = 1)
{
    using gravlink::journal::ColumnType;
    gravlink::journal::Schema schema;
    schema.table = QStringLiteral("rows");
    schema.version = version;
    schema.columns = {{QStringLiteral("time"), ColumnType::TimeMs},
                      {QStringLiteral("scale"), ColumnType::Text},
                      {QStringLiteral("number"), ColumnType::Integer},
                      {QStringLiteral("weight"), ColumnType::Text},
                      {QStringLiteral("bytes"), ColumnType::Blob}};
    if (version >= 2)
        schema.columns << gravlink::journal::Column{QStringLiteral("note"), ColumnType::Text};
    schema.timeColumn = QStringLiteral("time");
    schema.scaleColumn = QStringLiteral("scale");
    schema.numberColumn = QStringLiteral("number");
    schema.blankCondition = QStringLiteral("COALESCE(TRIM(weight), '') = ''");
    schema.indexes = {{QStringLiteral("scale"), QStringLiteral("number")}};
    return schema;
}
