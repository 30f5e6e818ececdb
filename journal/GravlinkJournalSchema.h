#pragma once

#include "JournalSchema.h"

#include <QString>
#include <QVariantList>

namespace gravlink::journal {

// gravlink's journal: one row per call it answered or could not answer.
inline const QString GravlinkJournalFileName = QStringLiteral("journal.sqlite");

// One call as gravlink keeps it. The reply's fields are kept as sent, blank
// padding included, so that a row says byte for byte what the business
// system got; a reason is empty when its field carried a value.
struct GravlinkCall
{
    qint64 timeMs = 0;   // when the call arrived, ms since the epoch (UTC)
    QString caller;      // the caller's address, "10.0.0.7:51234"
    QString scaleName;   // ScaleName as received (and returned), blanks included
    QString grossWeight; // the reply's GrossWeight
    QString weightUnit;
    QString reserved; // Reserved as received and returned, one character per byte
    QString scaleId;
    QString runningNumber;
    int status = 0; // the handler's status: 0 sent, 1 not received, 99 ended, else the send's
    qint64 durationUs = 0;     // from the call's arrival to the reply (or to giving up)
    QString grossWeightReason; // why GrossWeight is blank; empty when it is not
    QString weightUnitReason;
    QString scaleIdReason;
    QString runningNumberReason;
};

inline Schema gravlinkJournalSchema()
{
    Schema schema;
    schema.table = QStringLiteral("calls");
    schema.version = 1;
    schema.columns = {
        {QStringLiteral("time"), ColumnType::TimeMs},
        {QStringLiteral("caller"), ColumnType::Text},
        {QStringLiteral("scale_name"), ColumnType::Text},
        {QStringLiteral("gross_weight"), ColumnType::Text},
        {QStringLiteral("weight_unit"), ColumnType::Text},
        {QStringLiteral("reserved"), ColumnType::Text},
        {QStringLiteral("scale_id"), ColumnType::Text},
        {QStringLiteral("running_number"), ColumnType::Text},
        {QStringLiteral("status"), ColumnType::Integer},
        {QStringLiteral("duration_us"), ColumnType::Integer},
        {QStringLiteral("gross_weight_reason"), ColumnType::Text},
        {QStringLiteral("weight_unit_reason"), ColumnType::Text},
        {QStringLiteral("scale_id_reason"), ColumnType::Text},
        {QStringLiteral("running_number_reason"), ColumnType::Text},
    };
    schema.timeColumn = QStringLiteral("time");
    schema.scaleColumn = QStringLiteral("scale_name");
    schema.numberColumn = QStringLiteral("running_number");
    schema.blankCondition = QStringLiteral("COALESCE(TRIM(gross_weight), '') = ''");
    return schema;
}

// The call's values in the order of gravlinkJournalSchema()'s columns.
inline QVariantList journalValues(const GravlinkCall &call)
{
    return {call.timeMs,
            call.caller,
            call.scaleName,
            call.grossWeight,
            call.weightUnit,
            call.reserved,
            call.scaleId,
            call.runningNumber,
            call.status,
            call.durationUs,
            call.grossWeightReason,
            call.weightUnitReason,
            call.scaleIdReason,
            call.runningNumberReason};
}

} // namespace gravlink::journal
