#pragma once

#include <QString>
#include <QStringList>

namespace gravlink::gravwedge {

// What one record of a scale says. Produced by RecordDecoder and decodeHidScaleReport; plain
// data, copied freely.
struct ScaleReading
{
    enum class Kind
    {
        Weight,          // a weighing result; `status` says whether it carries a weight
        CommandAccepted, // the scale confirms a command (tare, zero, reset); `weight` may hold
                         // the tare value, which is never a gross weight
        CommandRefused,  // the scale refuses or did not understand a command
        Error,           // the record could not be read: garbage, cut, over-long
    };
    enum class Status
    {
        Stable,
        Dynamic,   // the weight is still moving
        Overload,  // above capacity; no weight
        Underload, // below zero range; no weight
        NoWeight,  // nothing to weigh with: refusals, errors, a scale fault
    };

    Kind kind = Kind::Error;
    Status status = Status::NoWeight;

    // The signed weight as the scale gave it, blanks and a plus sign removed, a decimal comma
    // turned into a point: "-12.345". Empty unless status is Stable or Dynamic (or a tare
    // value with CommandAccepted).
    QString weight;
    QString unit;     // as the scale gave it ("kg", "lb"); empty when none
    bool net = false; // true where the record marks the weight as net

    QString statusText; // "stable", "dynamic", "overload", "under zero", "refused", ...
    // Why there is no weight, for Error, CommandRefused and a status without a weight;
    // "unreadable record: ...", "command not executable now", "over-long record".
    QString errorText;

    // The name the record gives for the command it answers, where the protocol has one:
    // MT-SICS "S" (for S, SI and SIR alike), "T", "Z", "I4" (the answer to "@"), "ES"...;
    // empty otherwise.
    QString answerTo;

    // Always MaxFields (8) texts. For the presets: 1 the record's header or command as sent,
    // 2 the status as sent, 3 the gross/net mark as sent (empty where the protocol has none),
    // 4 the signed weight (as `weight`, empty when there is none), 5 the unit, 6 the whole
    // record without its terminator, control characters shown as <STX>-style names; 7 and 8
    // empty. In generic mode: the record's own fields, 1 to 8.
    QStringList fields;

    bool hasWeight() const
    {
        return kind == Kind::Weight && (status == Status::Stable || status == Status::Dynamic) &&
               !weight.isEmpty();
    }
};

} // namespace gravlink::gravwedge
