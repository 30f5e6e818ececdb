#include "ScaleSetupWrite.h"

#include "FormLayout.h"

namespace gravlink::setup {

bool writeScaleSetup(const QString &scaleName, const settings::ScaleSettings &values,
                     const SettingWriter &write, QString *error)
{
    const QString application = QString::fromLatin1(settings::kApplication);
    if (!write(application, QString::fromLatin1(settings::kGeneralSection),
               QString::fromLatin1(settings::kUnvisibleKey), QStringLiteral("1"), error)) {
        return false;
    }
    for (const TextFieldEntry &field : settingFields()) {
        if (!write(application, scaleName, QString::fromLatin1(field.key), values.*field.setting,
                   error)) {
            return false;
        }
    }
    return true;
}

} // namespace gravlink::setup
