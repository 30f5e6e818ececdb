#pragma once

#include "StationSettings.h"

#include "ScaleConfig.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace gravlink::gravwedge {

// The scales of a configuration file, and what was wrong with the rest.
struct LoadedConfig
{
    QList<ScaleConfig> scales; // the sections that are usable, in file order
    StationSettings station;   // the web face and the journal
    QStringList errors;        // one line per problem, naming the file and section
    bool missing = false;      // the file is not there
};

// gravwedge.conf beside the station's settings file
// ($XDG_CONFIG_HOME/gravlink/gravwedge.conf).
QString defaultConfigPath();

// Reads the file (Qt's INI format, one section per scale; see
// docs/scales.md). A section with a problem is left out and named in
// `errors`; the others are still usable. Two sections on one service and
// topic: the later one is left out.
LoadedConfig loadConfigFile(const QString &path);

// One scale from its keys (lower case names as in the file). The keys are
// applied over the preset of "protocol", which is required. std::nullopt,
// with the first problem in *error, when a key is unknown or a value does
// not parse or the way to the scale is missing.
std::optional<ScaleConfig> scaleFromKeys(const QString &name, const QMap<QString, QString> &keys,
                                         QString *error);

// The keys a section may have, for messages and --help.
QStringList knownKeys();

// A section to paste into the file for a scale found by --probe.
QString configSection(const QString &name, const ScaleConfig &c);

} // namespace gravlink::gravwedge
