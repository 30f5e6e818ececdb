#pragma once

#include "ScaleSettings.h"

#include <QString>

namespace gravlink::settings {
class SettingsFile;
}

namespace gravlink::setup {

// Stores what the write button stores, in one commit of `file`:
// "Unvisible" = "1" in the general section and the ten link settings of
// settings::scaleSettingKeys() under the section named scaleName. Names and
// values go in exactly as given, empty ones as empty values. All of them are
// stored or, when the commit fails, none: the file is then as it was and
// *error holds the file and the reason. The caller checks that scaleName is
// not empty.
bool writeScaleSetup(settings::SettingsFile &file, const QString &scaleName,
                     const settings::ScaleSettings &values, QString *error);

} // namespace gravlink::setup
