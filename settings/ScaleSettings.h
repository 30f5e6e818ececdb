#pragma once

#include <QString>

namespace gravlink::settings {

// The ten link settings of one scale, each the empty text where nothing is
// stored.
struct ScaleSettings
{
    QString LinkTopic;
    QString LinkVal;
    QString LinkUnit;
    QString LinkMode;
    QString LinkScaleId;
    QString LinkPostCounter;
    QString LinkExecuteObject;
    QString LinkExecuteArg1;
    QString LinkErrorNumber;
    QString LinkErrorText;
};

inline constexpr const char *kApplication = "TARAGATE";
inline constexpr const char *kGeneralSection = "Allgemein";
inline constexpr const char *kUnvisibleKey = "Unvisible";

// Reads the scale's settings through the "Application"/"Section"
// indirection: Application and Section from section scaleName of TARAGATE
// (defaults TARAGATE and scaleName), then the ten link keys from the
// application and section found, in the order of the struct.
ScaleSettings ReadScaleSettings(const QString &scaleName);

} // namespace gravlink::settings
