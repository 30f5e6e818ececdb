/*
 * Fills a ScaleSettings by asking a SettingsFile for one folded address after another. One static
 * table ties each stored key to its member, and a second static holds the same keys folded, so the
 * read loop walks both by one index and their order must agree. Two reads first settle which
 * application and section to use, then the loop swaps only the key part of that address. Both
 * statics are never changed once built.
 */
#include "ScaleSettings.h"

#include "SettingsFile.h"

#include <QList>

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
    // The span views the static array, so it stays valid after the return.
    return keys;
}

namespace {

// The names asked for at every link setup, folded once for the program's
// life rather than at each read.
struct FoldedNames
{
    QString application;
    QString applicationKey;
    QString sectionKey;
    QList<QString> linkKeys; // in the order of scaleSettingKeys()
};

const FoldedNames &foldedNames()
{
    // A function-local static is initialised once even when threads race here, and it is only read
    // afterwards.
    static const FoldedNames names = [] {
        FoldedNames n;
        n.application = detail::foldName(QString::fromLatin1(kApplication));
        n.applicationKey = detail::foldName(QStringLiteral("Application"));
        n.sectionKey = detail::foldName(QStringLiteral("Section"));
        for (const ScaleSettingKey &entry : scaleSettingKeys())
            n.linkKeys.append(detail::foldName(QString::fromLatin1(entry.key)));
        return n;
    }();
    return names;
}

} // namespace

ScaleSettings ReadScaleSettings(const SettingsFile &file, const QString &scaleName)
{
    const FoldedNames &names = foldedNames();
    const QString application = QString::fromLatin1(kApplication);
    const QString scaleSection = detail::foldName(scaleName);
    // With neither key stored, scale "S1" ends up at [TARAGATE][S1], the section it started from.
    const QString linkApplication = file.ReadFoldedSetting(
        detail::NameKey{names.application, scaleSection, names.applicationKey}, application);
    const QString linkSection = file.ReadFoldedSetting(
        detail::NameKey{names.application, scaleSection, names.sectionKey}, scaleName);
    // The two texts come back in the case they were stored in, so they must be folded before they
    // can serve as an address.
    detail::NameKey address{detail::foldName(linkApplication), detail::foldName(linkSection), {}};
    ScaleSettings s;
    const auto keys = scaleSettingKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        address.key = names.linkKeys[qsizetype(i)];
        s.*keys[i].member = file.ReadFoldedSetting(address, {});
    }
    return s;
}

} // namespace gravlink::settings
