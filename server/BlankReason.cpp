/*
 * Puts a BlankReason into words: text() picks the phrase for its cause, and NoWeightLine sets the
 * scale's name, topic and item before that phrase.
 */
#include "BlankReason.h"

namespace gravlink {

QString BlankReason::text() const
{
    // There is no default label, so compilers can warn when a new Cause has no phrase; the return
    // after the switch gives such a value an empty text.
    switch (cause) {
    case Cause::None:
        return QString();
    case Cause::NoSettings:
        // A file that cannot be used holds no scale's settings: that is the
        // thing to mend, not this scale's section.
        return detail.isEmpty()
                   ? QStringLiteral("no settings for this scale")
                   : QStringLiteral("no settings for this scale: the settings file cannot be "
                                    "used (%1)")
                         .arg(detail);
    case Cause::NoItem:
        return QStringLiteral("no item configured (%1)").arg(key);
    case Cause::Refused:
        return QStringLiteral("link refused at setup: %1").arg(detail);
    case Cause::NotLive:
        return QStringLiteral("link not live since %1: %2")
            .arg(since.toString(Qt::ISODateWithMs), detail);
    case Cause::ScaleProgramSaid:
        return detail;
    case Cause::NoValue:
        // Explain leaves the detail empty for this cause; CallRecorder fills it while the topic's
        // ErrorText has yet to be asked.
        return detail.isEmpty()
                   ? QStringLiteral("the scale program sent an empty value and no reason")
                   : QStringLiteral("the scale program sent an empty value; %1").arg(detail);
    }
    return QString();
}

QString NoWeightLine(const QString &scaleName, const BlankReason &weight)
{
    QString where;
    if (weight.cause != BlankReason::Cause::NoSettings) {
        where = weight.topic;
        // The blank goes in only between two parts: an item "field(4)" without a topic gives
        // "field(4): ", not " field(4): ".
        if (!weight.item.isEmpty())
            where += (where.isEmpty() ? QString() : QStringLiteral(" ")) + weight.item;
        if (!where.isEmpty())
            where += QStringLiteral(": ");
    }
    // Empty for Cause::None, which a weight can have if it went out blank without a reason being
    // found.
    const QString why = weight.text();
    return QStringLiteral("%1: no weight: %2%3")
        .arg(scaleName, where, why.isEmpty() ? QStringLiteral("no reason known") : why);
}

} // namespace gravlink
