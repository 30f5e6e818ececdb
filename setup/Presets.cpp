/*
 * Keeps the preset table of the setup window and looks presets up by the object name of their
 * button. The table is built once, inside the function that hands it out, and the lookup walks
 * that same table, so both give out the same objects for the life of the program.
 */
#include "Presets.h"

#include <array>
#include <cstring>

namespace gravlink::setup {

namespace {

// The second sentence of the post-registration hint is to stand on a line of
// its own; the run of blanks pushes it there when the info label wraps.
QString postRegistrationInfo()
{
    // The text has 26 characters, so 60 blanks follow it to reach 86. A translation longer than 86
    // would stay whole but get no blanks, and the second sentence would follow directly.
    return QStringLiteral("- Waage auf Dialog stellen").leftJustified(86, QLatin1Char(' ')) +
           QStringLiteral("- kann in Rel.9.1F mit Hinweis 0718243 genutzt werden");
}

} // namespace

std::span<const Preset> presets()
{
    // The size must match the number of entries. With a larger size the spare entries would hold a
    // null button, which findPreset() would hand to strcmp.
    static const std::array<Preset, 4> all{{
        {kWinwedgePreset,
         {
             .LinkTopic = QStringLiteral("winwedge|com1"),
             .LinkVal = QStringLiteral("field(4)"),
             .LinkUnit = QStringLiteral("field(5)"),
             .LinkMode = QStringLiteral("1"),
             .LinkScaleId = {},
             .LinkPostCounter = {},
             .LinkExecuteObject = {},
             .LinkExecuteArg1 = {},
             .LinkErrorNumber = {},
             .LinkErrorText = {},
         },
         QStringLiteral("Bitte überprüfen Sie, ob field(4) und field(5) zutreffen!")},
        {kBizerbaPreset,
         {
             .LinkTopic = QStringLiteral("BSP|HUScale"),
             .LinkVal = QStringLiteral("GrossWeight"),
             .LinkUnit = QStringLiteral("ScaleUnit"),
             .LinkMode = QStringLiteral("1"),
             .LinkScaleId = {},
             .LinkPostCounter = {},
             .LinkExecuteObject = QStringLiteral("foScale"),
             .LinkExecuteArg1 = QStringLiteral("S{1}|G{1}|I{3}"),
             .LinkErrorNumber = QStringLiteral("ErrorNumber"),
             .LinkErrorText = QStringLiteral("ErrorText"),
         },
         QStringLiteral("Waage auf Dialog stellen")},
        {kPostRegistrationPreset,
         {
             .LinkTopic = QStringLiteral("BSP|HUScale"),
             .LinkVal = QStringLiteral("GrossWeight"),
             .LinkUnit = QStringLiteral("ScaleUnit"),
             .LinkMode = QStringLiteral("1"),
             .LinkScaleId = QStringLiteral("SystemNumber"),
             .LinkPostCounter = QStringLiteral("ConsecutiveNumber"),
             .LinkExecuteObject = QStringLiteral("foScale"),
             // The scale program takes the command with its closing braces
             // as they stand.
             .LinkExecuteArg1 = QStringLiteral("S{1}|G{8}|I{1}}"),
             .LinkErrorNumber = QStringLiteral("ErrorNumber"),
             .LinkErrorText = QStringLiteral("ErrorText"),
         },
         postRegistrationInfo()},
        {"Clear", {}, QString()},
    }};
    // The span points into the static array, so callers may keep it or a pointer to an entry.
    return all;
}

// button must not be null, since strcmp reads it. The match is exact and case matters: "winwedge"
// finds nothing, while "Clear" finds a preset whose fields are all empty.
const Preset *findPreset(const char *button)
{
    for (const Preset &preset : presets()) {
        if (std::strcmp(preset.button, button) == 0)
            return &preset;
    }
    return nullptr;
}

} // namespace gravlink::setup
