#pragma once

#include "ConfigEntry.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace gravlink::gravwedge {

// A TOML document as a tree of entries, every table's keys in the order they were written
// (the order in which scales are served). On a syntax error: std::nullopt, and *error is
// "LINE:COLUMN: what is wrong".
std::optional<ConfigEntry> readTomlDocument(const QByteArray &text, QString *error);

// One value written as in the file ("4800", "true", "[[1, 2], [5, 7]]"), for the command
// line. std::nullopt when it is no TOML value.
std::optional<ConfigEntry> readTomlValue(const QString &text);

} // namespace gravlink::gravwedge
