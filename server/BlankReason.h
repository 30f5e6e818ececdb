#pragma once

#include <QDateTime>
#include <QString>

#include <array>

namespace gravlink {

// Why one field of a reply went out blank, as the request path knew it when
// it filled the field in. Filled per call; Cause::None for a field that
// carried a value (whose key, topic and item may still be given).
struct BlankReason
{
    enum class Cause
    {
        None,
        NoSettings,       // the store holds no link settings for this scale
        NoItem,           // the scale's settings name no item for the field (key)
        Refused,          // the link setup could not open the link (detail: why, or
                          // the scale program's answer)
        NotLive,          // a link that was live ended at `since` (detail: why)
        ScaleProgramSaid, // the link is live but empty; detail is the scale program's
                          // own reason (its error item, or the topic's ErrorText)
        NoValue,          // the link is live, sent an empty value and gave no reason
    };

    Cause cause = Cause::None;
    QString key;   // the settings key of the field's item: LinkVal, LinkUnit, ...
    QString topic; // as the settings name them
    QString item;
    QString detail;
    QDateTime since; // UTC, NotLive only

    bool isBlank() const { return cause != Cause::None; }
    bool operator==(const BlankReason &) const = default;

    // The reason in a few words for people, e.g. "link refused at setup: the
    // scale program answered: unknown item". Empty for Cause::None.
    QString text() const;
};

// The fields of a reply whose blanks have a reason, in the order the
// acquisition fills them.
enum ReplyField
{
    Weight,
    Unit,
    ScaleId,
    RunningNumber,
    kReplyFieldCount
};
using BlankReasons = std::array<BlankReason, kReplyFieldCount>;

// The line said on standard error for a call that sent a blank weight:
// "PT01: no weight: winwedge|com1 field(4): no answer from /dev/ttyUSB0 for 2 s".
// The topic and item are left out where the scale's settings name none.
QString NoWeightLine(const QString &scaleName, const BlankReason &weight);

} // namespace gravlink
