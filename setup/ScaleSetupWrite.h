#pragma once

#include "ScaleSettings.h"

#include <QString>

#include <functional>

namespace gravlink::setup {

// The store's write operation, as settings::WriteSetting has it: stores one
// value and returns false with a message naming the file and the reason in
// *error when it could not. Tests put a recorder in its place.
using SettingWriter = std::function<bool(const QString &application, const QString &section,
                                         const QString &key, const QString &value, QString *error)>;

// Writes what the write button stores: "Unvisible" = "1" in the general
// section, then the ten link settings under the section named scaleName, in
// the order of settingFields(). Names and values go in exactly as given,
// empty ones as empty values. Stops at the first write that fails and
// returns false with that write's error text in *error; what was written
// before it stays written. The caller checks that scaleName is not empty.
bool writeScaleSetup(const QString &scaleName, const settings::ScaleSettings &values,
                     const SettingWriter &write, QString *error);

} // namespace gravlink::setup
