#pragma once

#include <QString>

#include <span>

namespace gravlink::settings {

class SettingsFile;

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
// gravlink's journal of calls, in the general section: "0" keeps none, any
// other value (or none) keeps it; the days its rows are kept.
inline constexpr const char *kJournalKey = "Journal";
inline constexpr const char *kJournalDaysKey = "JournalDays";

// One link setting: the key it is stored under, where its text lives in
// ScaleSettings, and the object name of the setup tool's field that edits
// it. The server reads, and the setup tool writes, exactly these keys.
struct ScaleSettingKey
{
    const char *key;
    QString ScaleSettings::*member;
    const char *setupField;
};

// The ten link settings in the order the setup tool writes them.
std::span<const ScaleSettingKey> scaleSettingKeys();

// Reads the scale's settings from the version of the file that `file` last
// loaded, through the "Application"/"Section" indirection: Application and
// Section from section scaleName of TARAGATE (defaults TARAGATE and
// scaleName), then the ten link keys from the application and section found.
ScaleSettings ReadScaleSettings(const SettingsFile &file, const QString &scaleName);

} // namespace gravlink::settings
