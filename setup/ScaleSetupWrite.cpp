/*
 * Queues the general flag and then one value for each link setting, taking the field through the
 * member pointer beside its key, and stores them together with a single commit.
 */
#include "ScaleSetupWrite.h"

#include "SettingsFile.h"

namespace gravlink::setup {

bool writeScaleSetup(settings::SettingsFile &file, const QString &scaleName,
                     const settings::ScaleSettings &values, QString *error)
{
    const QString application = QString::fromLatin1(settings::kApplication);
    file.WriteSetting(application, QString::fromLatin1(settings::kGeneralSection),
                      QString::fromLatin1(settings::kUnvisibleKey), QStringLiteral("1"));
    for (const settings::ScaleSettingKey &entry : settings::scaleSettingKeys())
        file.WriteSetting(application, scaleName, QString::fromLatin1(entry.key),
                          values.*entry.member);
    // Must stay after the last WriteSetting, or later values would miss the commit.
    return file.commit(error);
}

} // namespace gravlink::setup
