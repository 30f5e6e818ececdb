#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace gravlink::gravwedge {

// One key and its value as the configuration gives it, with where it was written, so that
// every message can point at it. Plain data: the TOML reading fills it from the file, the
// command line from --set.
struct ConfigEntry
{
    enum class Kind
    {
        Text,
        Integer,
        Float,
        Boolean,
        Array,    // `children` are the elements, without keys
        Table,    // `children` are its keys, in the order they were written
        DateTime, // taken by no key; kept so that the message can name it
    };

    QString key;
    Kind kind = Kind::Text;
    QVariant value; // QString, qint64, double or bool; empty for Array, Table and DateTime
    QList<ConfigEntry> children;
    // "4:8" (line 4, column 8) in a file; "--set baud=fast" on the command line.
    QString where;
};

// "text", "an integer", ...: the kind of a value in words, for messages.
QString kindName(ConfigEntry::Kind kind);

} // namespace gravlink::gravwedge
