#include "ScaleSettings.h"

#include "SettingsStore.h"

namespace gravlink::settings {

ScaleSettings ReadScaleSettings(const QString &scaleName)
{
    const QString application = QString::fromLatin1(kApplication);
    const QString linkApplication =
        ReadSetting(application, scaleName, QStringLiteral("Application"), application);
    const QString linkSection =
        ReadSetting(application, scaleName, QStringLiteral("Section"), scaleName);
    auto link = [&](const char *key) {
        return ReadSetting(linkApplication, linkSection, QString::fromLatin1(key), QString());
    };
    // The order of the reads is part of the contract: a setup tool writing
    // meanwhile may be seen half-way, but always in this order.
    ScaleSettings s;
    s.LinkTopic = link("LinkTopic");
    s.LinkVal = link("LinkVal");
    s.LinkUnit = link("LinkUnit");
    s.LinkMode = link("LinkMode");
    s.LinkScaleId = link("LinkScaleId");
    s.LinkPostCounter = link("LinkPostCounter");
    s.LinkExecuteObject = link("LinkExecuteObject");
    s.LinkExecuteArg1 = link("LinkExecuteArg1");
    s.LinkErrorNumber = link("LinkErrorNumber");
    s.LinkErrorText = link("LinkErrorText");
    return s;
}

} // namespace gravlink::settings
