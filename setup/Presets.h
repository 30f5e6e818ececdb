#pragma once

#include "ScaleSettings.h"

#include <QString>

#include <span>

namespace gravlink::setup {

// What one preset button puts into the window: all ten setting fields (a
// setting it leaves empty empties its field) and the info text. A preset
// never touches the scale's name and writes nothing into the store.
struct Preset
{
    const char *button; // object name of the button that applies it
    settings::ScaleSettings fields;
    QString info;
};

// The buttons of the three suggestions.
inline constexpr const char *kWinwedgePreset = "Winwedge";
inline constexpr const char *kBizerbaPreset = "Bizerba1";
inline constexpr const char *kPostRegistrationPreset = "Command1";

// The three suggestions and the clear button, which is the preset that sets
// nothing. Callable once a QCoreApplication may or may not exist; the table
// is built at the first call.
std::span<const Preset> presets();

// The preset of the button of that object name; nullptr for a name that is
// no preset's.
const Preset *findPreset(const char *button);

} // namespace gravlink::setup
