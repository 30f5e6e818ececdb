#pragma once

#include "RecordEnd.h"

#include <QList>
#include <QString>

namespace gravlink::gravwedge {

// The settings of the generic mode: how to cut a scale's line into records and a record into
// fields, for a scale none of the presets fits.
struct GenericFormat
{
    enum class Split
    {
        Delimiter, // fields between `delimiter` characters
        Columns,   // fixed columns, `columns` in order
    };

    // One fixed column: `start` is the 1-based position of its first character.
    struct Column
    {
        int start = 1;
        int width = 1;
        friend bool operator==(const Column &, const Column &) = default;
    };

    RecordEnd recordEnd;
    Split split = Split::Delimiter;
    char delimiter = ',';
    // A run of delimiters counts as one, and delimiters at both ends of the record are
    // ignored: the way to split a record whose fields are padded with blanks.
    bool collapseDelimiters = false;
    QList<Column> columns;

    // 1-based field numbers; 0 means "none". The weight field may carry its unit right after
    // the number ("1.234kg"): when `unitField` is 0, that trailing text is the unit.
    int weightField = 1;
    int unitField = 0;
    // With a stability field, a weight is stable only when that field, blanks trimmed, equals
    // `stableText`; without one every weight counts as stable (a scale that only sends on
    // print or on settling).
    int stabilityField = 0;
    QString stableText;

    int maxRecordLength = 128;

    // Empty when the format is usable; otherwise the first problem in words, for the
    // configuration check ("weight field 9 is out of range 1..8").
    QString validate() const;

    friend bool operator==(const GenericFormat &, const GenericFormat &) = default;
};

inline constexpr int MaxFields = 8;

} // namespace gravlink::gravwedge
