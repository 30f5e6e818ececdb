#pragma once

// A reading as one line of text, so that a table row states what a record must give and a
// failure shows all of it at once.

#include "ScaleReading.h"

#include <QStringList>

namespace gravlink::gravwedge::test {

inline QString kindName(ScaleReading::Kind k)
{
    switch (k) {
    case ScaleReading::Kind::Weight:
        return QStringLiteral("Weight");
    case ScaleReading::Kind::CommandAccepted:
        return QStringLiteral("CommandAccepted");
    case ScaleReading::Kind::CommandRefused:
        return QStringLiteral("CommandRefused");
    case ScaleReading::Kind::Error:
        return QStringLiteral("Error");
    }
    return QStringLiteral("?");
}

inline QString statusName(ScaleReading::Status s)
{
    switch (s) {
    case ScaleReading::Status::Stable:
        return QStringLiteral("Stable");
    case ScaleReading::Status::Dynamic:
        return QStringLiteral("Dynamic");
    case ScaleReading::Status::Overload:
        return QStringLiteral("Overload");
    case ScaleReading::Status::Underload:
        return QStringLiteral("Underload");
    case ScaleReading::Status::NoWeight:
        return QStringLiteral("NoWeight");
    }
    return QStringLiteral("?");
}

// "Weight Stable -12.345 kg net": kind, status, then weight, unit and "net" where present.
inline QString describe(const ScaleReading &r)
{
    QStringList parts{kindName(r.kind), statusName(r.status)};
    if (!r.weight.isEmpty())
        parts.append(r.weight);
    if (!r.unit.isEmpty())
        parts.append(r.unit);
    if (r.net)
        parts.append(QStringLiteral("net"));
    return parts.join(u' ');
}

} // namespace gravlink::gravwedge::test
