#include "ScaleSettings.h"

#include "SettingsSnapshot.h"

namespace gravlink::settings {

ScaleSettings ReadScaleSettings(const QString &scaleName)
{
    // The twelve reads come from one version of the file: a setup tool that
    // writes meanwhile is seen wholly or not at all, and the file is looked
    // at once instead of twelve times.
    const detail::SettingsDocument *settings = detail::currentSettings();
    auto read = [settings](const QString &application, const QString &section, const QString &key,
                           const QString &defaultValue) {
        const QString *value = settings ? settings->find(application, section, key) : nullptr;
        return value ? *value : defaultValue;
    };

    const QString application = QString::fromLatin1(kApplication);
    const QString linkApplication =
        read(application, scaleName, QStringLiteral("Application"), application);
    const QString linkSection = read(application, scaleName, QStringLiteral("Section"), scaleName);
    auto link = [&](const QString &key) {
        return read(linkApplication, linkSection, key, QString());
    };
    ScaleSettings s;
    s.LinkTopic = link(QStringLiteral("LinkTopic"));
    s.LinkVal = link(QStringLiteral("LinkVal"));
    s.LinkUnit = link(QStringLiteral("LinkUnit"));
    s.LinkMode = link(QStringLiteral("LinkMode"));
    s.LinkScaleId = link(QStringLiteral("LinkScaleId"));
    s.LinkPostCounter = link(QStringLiteral("LinkPostCounter"));
    s.LinkExecuteObject = link(QStringLiteral("LinkExecuteObject"));
    s.LinkExecuteArg1 = link(QStringLiteral("LinkExecuteArg1"));
    s.LinkErrorNumber = link(QStringLiteral("LinkErrorNumber"));
    s.LinkErrorText = link(QStringLiteral("LinkErrorText"));
    return s;
}

} // namespace gravlink::settings
