#pragma once

#include "ScaleConfig.h"
#include "StationSettings.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace gravlink::gravwedge {

// The scales and the station settings of a configuration file, and what was wrong with the
// rest.
struct LoadedConfig
{
    QList<ScaleConfig> scales; // the [scale.NAME] tables that are usable, in file order
    StationSettings station;   // the web face and the journal; defaults where a key is bad
    // One line per problem, "PATH:LINE:COLUMN: [scale.NAME] what is wrong".
    QStringList errors;
    // What is allowed but is likely not what the station needs (a generic scale whose weight
    // is not in field 4, where the "Winwedge" suggestion reads it). Same form as errors.
    QStringList notes;
    bool missing = false; // the file is not there
};

// gravwedge.toml beside the station's settings file
// ($XDG_CONFIG_HOME/gravlink/gravwedge.toml).
QString defaultConfigPath();

// Reads the file (TOML: one [scale.NAME] table per scale, [http], [journal]; see
// docs/scales.md). A file that is no TOML is refused whole, with the line and column. A scale
// with a problem is left out and named in `errors`; the others are still usable. Two scales
// on one service and topic: the later one in the file is left out. An old gravwedge.conf in
// the same folder refuses the whole file, with how to convert it.
LoadedConfig loadConfigFile(const QString &path);

// What loadConfigFile makes of the file's bytes; `path` names the file in messages, and its
// folder is where relative paths start.
LoadedConfig readConfigText(const QByteArray &text, const QString &path);

// One scale from its keys as the command line gives them (--protocol, --device, --set
// KEY=VALUE ...): text and bytes as they stand, any other value written as in the file
// ("4800", "true", "[[1, 2], [5, 7]]"). std::nullopt, with the first problem in *error, as
// for a table of the file.
std::optional<ScaleConfig> scaleFromKeys(const QString &name, const QMap<QString, QString> &keys,
                                         QString *error);

// Empty when field(4) and field(5) of the scale are its weight and unit, as the "Winwedge"
// suggestion reads them (every preset, and a generic scale laid out so); otherwise what to do
// about it, for a note.
QString winwedgeFieldsNote(const ScaleConfig &c);

// A [scale.NAME] table to paste into the file for a scale found by --probe.
QString configSection(const QString &name, const ScaleConfig &c);

} // namespace gravlink::gravwedge
