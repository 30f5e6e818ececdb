/*
 * Finds, for each of the four reply fields, the first cause that accounts for its being blank.
 * ExplainBlankFields pairs a field with its link, its item and its settings key, and Explain tests
 * the causes from the outside in: no settings, no item, no open link, and last a link that is open
 * but empty. The first match ends the search, so the order of the tests decides what is reported.
 * Only the last step reads the window's error items, through ScaleProgramReason.
 */
#include "BlankExplanation.h"

#include "ScaleLinkSetup.h"
#include "StatusWindow.h"
#include "TextFit.h"

namespace gravlink {

using links::LinkField;

namespace {

// Walks the table of settings keys through its member pointers, so a key added there is covered
// without a change here. The values are not trimmed: one that holds a single blank already counts
// as a setting.
bool NoSettingsAtAll(const settings::ScaleSettings &s)
{
    for (const settings::ScaleSettingKey &key : settings::scaleSettingKeys()) {
        if (!(s.*key.member).isEmpty())
            return false;
    }
    return true;
}

QString LiveText(LinkField &field)
{
    // Without a link, whatever the field still shows is not taken for the scale program's word.
    return field.mode() == LinkField::None ? QString() : TrimBlanks(field.text());
}

// The scale program's own reason for having no value, where its error
// items are linked and say one.
QString ScaleProgramReason(StatusWindow &window)
{
    const QString text = LiveText(window.Errortext().link());
    const QString number = LiveText(window.ErrorId().link());
    // "0" stands for no error, as an empty number does. With the text "overload", number "7" gives
    // "overload (error 7)" and "0" gives "overload"; "7" without a text gives "error 7".
    const bool numbered = !number.isEmpty() && number != QLatin1String("0");
    if (text.isEmpty())
        return numbered ? QStringLiteral("error %1").arg(number) : QString();
    // Both values go into one arg() call: chained calls would also replace a "%2" that came in
    // with the scale program's text.
    return numbered ? QStringLiteral("%1 (error %2)").arg(text, number) : text;
}

// `key` a literal's text (QStringLiteral), so that a call costs no copy of it.
BlankReason Explain(bool blank, LinkField &field, const settings::ScaleSettings &s,
                    const QString &key, const QString &item, bool linksByMode, StatusWindow &window,
                    const QString &settingsProblem)
{
    // Key, topic and item are filled in before the blank test because a field with a value needs
    // them too: CallRecorder::replied() follows the weight's topic even when the cause is None.
    BlankReason r;
    r.key = key;
    r.topic = s.LinkTopic;
    r.item = item;
    if (!blank)
        return r;
    // Has to come before the item test: where no key is set the item is empty as well, and the
    // reason would wrongly be NoItem.
    if (NoSettingsAtAll(s)) {
        r.cause = BlankReason::Cause::NoSettings;
        r.detail = settingsProblem;
        return r;
    }
    if (item.isEmpty()) {
        r.cause = BlankReason::Cause::NoItem;
        return r;
    }
    if (field.mode() == LinkField::None) {
        // A mode the field never tried to set leaves an earlier set's reason
        // behind: it is not this setup's.
        const std::optional<int> mode = ParseLinkMode(s.LinkMode);
        if (linksByMode && (!mode || *mode < LinkField::Automatic || *mode > LinkField::Notify)) {
            r.cause = BlankReason::Cause::Refused;
            r.detail = QStringLiteral("LinkMode \"%1\" opens no link").arg(s.LinkMode);
            return r;
        }
        r.detail = field.whyNotLive();
        if (r.detail.isEmpty())
            r.detail = QStringLiteral("not linked");
        r.since = field.notLiveSince();
        // A valid time means the link was live once and has ended; without one it never came up,
        // which counts as refused.
        r.cause = r.since.isValid() ? BlankReason::Cause::NotLive : BlankReason::Cause::Refused;
        return r;
    }
    // The link is open from here on, so the blank came from the scale program. A NoValue given
    // here for the weight may still become ScaleProgramSaid in CallRecorder, once the topic's
    // ErrorText is known.
    r.detail = ScaleProgramReason(window);
    r.cause =
        r.detail.isEmpty() ? BlankReason::Cause::NoValue : BlankReason::Cause::ScaleProgramSaid;
    return r;
}

} // namespace

// The links, items and keys have the same types from field to field, so a mixed-up pair would
// compile and explain the wrong field.
BlankReasons ExplainBlankFields(StatusWindow &window, const settings::ScaleSettings &s,
                                const QString (&sent)[kReplyFieldCount],
                                const QString &settingsProblem)
{
    BlankReasons reasons{};
    auto blank = [&](ReplyField f) { return OnlyBlanks(sent[f]); };
    reasons[Weight] = Explain(blank(Weight), window.txtMESSWERT().link(), s,
                              QStringLiteral("LinkVal"), s.LinkVal, true, window, settingsProblem);
    reasons[Unit] = Explain(blank(Unit), window.txtMASSEINHSW().link(), s,
                            QStringLiteral("LinkUnit"), s.LinkUnit, true, window, settingsProblem);
    reasons[ScaleId] =
        Explain(blank(ScaleId), window.TxtWaagenId().link(), s, QStringLiteral("LinkScaleId"),
                s.LinkScaleId, true, window, settingsProblem);
    // With a command object the running number is watched whatever
    // LinkMode says.
    reasons[RunningNumber] = Explain(blank(RunningNumber), window.txtGewichtnummer().link(), s,
                                     QStringLiteral("LinkPostCounter"), s.LinkPostCounter,
                                     s.LinkExecuteObject.isEmpty(), window, settingsProblem);
    return reasons;
}

} // namespace gravlink
