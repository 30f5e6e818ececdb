/*
 * Puts the kind of a configuration value into words that fit the middle of an error message, with
 * an article where one is needed.
 */
#include "ConfigEntry.h"

namespace gravlink::gravwedge {

QString kindName(ConfigEntry::Kind kind)
{
    switch (kind) {
    case ConfigEntry::Kind::Text:
        return QStringLiteral("text");
    case ConfigEntry::Kind::Integer:
        return QStringLiteral("an integer");
    case ConfigEntry::Kind::Float:
        return QStringLiteral("a number with a point");
    case ConfigEntry::Kind::Boolean:
        return QStringLiteral("true or false");
    case ConfigEntry::Kind::Array:
        return QStringLiteral("a list");
    case ConfigEntry::Kind::Table:
        return QStringLiteral("a table");
    // Leaves the switch instead of returning, so the last line answers for it.
    case ConfigEntry::Kind::DateTime:
        break;
    }
    return QStringLiteral("a date or time");
}

} // namespace gravlink::gravwedge
