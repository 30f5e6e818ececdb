#include "ScaleSettings.h"

#include "SettingsFile.h"

#include <array>

namespace gravlink::settings {

std::span<const ScaleSettingKey> scaleSettingKeys()
{
    // The setup tool's fields bear the key's name followed by 1, except the
    // error number's and the error text's, which its form named otherwise.
    static constexpr std::array<ScaleSettingKey, 10> keys{{
        {"LinkTopic", &ScaleSettings::LinkTopic, "LinkTopic1"},
        {"LinkMode", &ScaleSettings::LinkMode, "LinkMode1"},
        {"LinkVal", &ScaleSettings::LinkVal, "LinkVal1"},
        {"LinkUnit", &ScaleSettings::LinkUnit, "LinkUnit1"},
        {"LinkScaleId", &ScaleSettings::LinkScaleId, "LinkScaleId1"},
        {"LinkPostCounter", &ScaleSettings::LinkPostCounter, "LinkPostCounter1"},
        {"LinkExecuteObject", &ScaleSettings::LinkExecuteObject, "LinkExecuteObject1"},
        {"LinkExecuteArg1", &ScaleSettings::LinkExecuteArg1, "LinkExecuteArg1"},
        {"LinkErrorNumber", &ScaleSettings::LinkErrorNumber, "ErrorNumber1"},
        {"LinkErrorText", &ScaleSettings::LinkErrorText, "LinkErrorText"},
    }};
    return keys;
}

ScaleSettings ReadScaleSettings(const SettingsFile &file, const QString &scaleName)
{
    const QString application = QString::fromLatin1(kApplication);
    const QString linkApplication =
        file.ReadSetting(application, scaleName, QStringLiteral("Application"), application);
    const QString linkSection =
        file.ReadSetting(application, scaleName, QStringLiteral("Section"), scaleName);
    ScaleSettings s;
    for (const ScaleSettingKey &entry : scaleSettingKeys())
        s.*entry.member =
            file.ReadSetting(linkApplication, linkSection, QString::fromLatin1(entry.key), {});
    return s;
}

} // namespace gravlink::settings
