#include "ScaleLinkSetup.h"

#include "ScaleSettings.h"
#include "ServerMessageBox.h"
#include "SettingsFile.h"
#include "StatusWindow.h"
#include "TextFit.h"

#include <QCheckBox>
#include <QLineEdit>

namespace gravlink {

using links::LinkField;

std::optional<int> ParseLinkMode(const QString &text)
{
    // Only blanks around the number; a sign is part of a whole number, and
    // the field refuses what is out of its range.
    const QString number = TrimBlanks(text);
    qsizetype digitsFrom = 0;
    if (!number.isEmpty() &&
        (number.at(0) == QLatin1Char('+') || number.at(0) == QLatin1Char('-'))) {
        digitsFrom = 1;
    }
    if (digitsFrom == number.size()) {
        return std::nullopt;
    }
    for (qsizetype i = digitsFrom; i < number.size(); ++i) {
        if (number.at(i) < QLatin1Char('0') || number.at(i) > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const int mode = number.toInt(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return mode;
}

namespace {

// One value field's four steps. Each one that fails is simply skipped: the
// check at the end reads the mode back and is the only report. Only mode 1
// puts a value of the new link into the field; in any other mode the field
// of a value that goes into the reply is blanked, so that it never shows or
// sends what an earlier link brought. (Blanking before the set would change
// the text, and repaint the window, on every setup.)
enum class Blank
{
    WithoutValue,
    Never // ErrorId: a change of its text switches its link on
};

void linkValueField(LinkField &field, const QString &topic, const QString &item,
                    const std::optional<int> &mode, Blank blank = Blank::WithoutValue)
{
    // A live link that already is what the four steps would make of it is
    // left alone: re-pointing it would send the scale program nothing (the
    // same advise is taken up again) and would only cost the work of two
    // sets. Its hang-up, if any, has been read just before (see the caller).
    const bool same = mode && *mode != LinkField::None && field.mode() == *mode &&
                      field.topic() == topic && field.item() == item;
    if (!same) {
        field.setMode(LinkField::None);
        field.setTopic(topic);
        field.setItem(item);
        if (mode) {
            field.setMode(*mode);
        }
    }
    if (blank == Blank::WithoutValue && field.mode() != LinkField::Automatic) {
        field.setText(QString());
    }
}

} // namespace

namespace {
// Phases 1 (the visibility) and 2 with the settings read.
settings::ScaleSettings linkBy(StatusWindow &window, settings::SettingsFile &store,
                               const QString &scaleName, const settings::ScaleSettings &s,
                               const QString &unvisible);
} // namespace

settings::ScaleSettings SetUpScaleLinks(StatusWindow &window, settings::SettingsFile &store,
                                        const QString &scaleName, ScaleSettingsCache *cache)
{
    const QString application = QString::fromLatin1(settings::kApplication);
    const QString general = QString::fromLatin1(settings::kGeneralSection);
    const QString unvisibleKey = QString::fromLatin1(settings::kUnvisibleKey);

    // Phase 1: the settings and the window's visibility.
    // One version of the file for all of them; a damaged file is said on
    // standard error by the reload and reads as empty.
    const bool changed = !cache || cache->watch.changedSinceLastAsked();
    if (changed)
        store.reload();
    if (!cache || changed || !cache->valid || cache->scaleName != scaleName) {
        settings::ScaleSettings read = settings::ReadScaleSettings(store, scaleName);
        QString unvisibleRead = store.ReadSetting(application, general, unvisibleKey, QString());
        if (!cache)
            return linkBy(window, store, scaleName, read, unvisibleRead);
        cache->settings = std::move(read);
        cache->unvisible = std::move(unvisibleRead);
        cache->scaleName = scaleName;
        // A repair below writes the file: its watch then says so.
        cache->valid = true;
    }
    return linkBy(window, store, scaleName, cache->settings, cache->unvisible);
}

namespace {

settings::ScaleSettings linkBy(StatusWindow &window, settings::SettingsFile &store,
                               const QString &scaleName, const settings::ScaleSettings &s,
                               const QString &unvisible)
{
    const QString application = QString::fromLatin1(settings::kApplication);
    const QString general = QString::fromLatin1(settings::kGeneralSection);
    const QString unvisibleKey = QString::fromLatin1(settings::kUnvisibleKey);
    if (unvisible == QLatin1String("1")) {
        window.setUnvisibleValue(1);
        window.hide();
    } else if (unvisible == QLatin1String("0")) {
        window.setUnvisibleValue(0);
        window.show();
    } else {
        // A failed repair changes nothing for this setup: the window is
        // shown as for "0", and the next setup tries the write again. The
        // call must not wait for another writer's lock: the repair is
        // skipped then.
        store.WriteSetting(application, general, unvisibleKey, QStringLiteral("0"));
        QString error;
        switch (store.commitWithoutWaiting(&error)) {
        case settings::SettingsFile::CommitResult::Stored:
            break;
        case settings::SettingsFile::CommitResult::LockBusy:
            store.reportOnce(
                error +
                QStringLiteral("; the repair of \"Unvisible\" waits for a later link setup"));
            break;
        case settings::SettingsFile::CommitResult::Failed:
            store.reportOnce(error);
            break;
        }
        window.setUnvisibleValue(0);
        window.show();
    }

    // Phase 2: every step on its own; a failing one is skipped silently.
    const std::optional<int> mode = ParseLinkMode(s.LinkMode);
    // What the links' conversations hold is read first, once for all:
    // a link whose scale program went away is then linked anew below, and a
    // live one that already points where the settings say is left alone.
    LinkField::catchUp({&window.txtMESSWERT().link(), &window.txtMASSEINHSW().link(),
                        &window.TxtWaagenId().link(), &window.Errortext().link(),
                        &window.ErrorId().link(), &window.txtGewichtnummer().link()});

    if (!s.LinkExecuteObject.isEmpty()) {
        LinkField &command = window.Label_Execute().link();
        command.setTopic(s.LinkTopic);
        command.setMode(LinkField::Manual);
        command.setItem(s.LinkExecuteObject);
        command.setText(QStringLiteral("Execute-Object:") + s.LinkExecuteObject);
        // Its answer is not looked at, so it is not waited for here: a link
        // below that sends anything to the same scale program waits for it
        // first, so the scale program still takes the command before what
        // follows it. A setup that re-points nothing costs no round trip.
        command.sendCommand(s.LinkExecuteArg1);
    }

    linkValueField(window.txtMESSWERT().link(), s.LinkTopic, s.LinkVal, mode);
    linkValueField(window.txtMASSEINHSW().link(), s.LinkTopic, s.LinkUnit, mode);
    linkValueField(window.TxtWaagenId().link(), s.LinkTopic, s.LinkScaleId, mode);
    linkValueField(window.Errortext().link(), s.LinkTopic, s.LinkErrorText, mode);
    linkValueField(window.ErrorId().link(), s.LinkTopic, s.LinkErrorNumber, mode, Blank::Never);

    // The running number comes only from this scale's settings: without a
    // LinkPostCounter the field is left unlinked, so that the call neither
    // waits for another scale's item nor sends its number.
    LinkField &counter = window.txtGewichtnummer().link();
    if (!s.LinkPostCounter.isEmpty()) {
        linkValueField(counter, s.LinkTopic, s.LinkPostCounter, mode);
        // Post registration: with a command object the running number is
        // watched for its next change, whatever LinkMode says.
        if (!s.LinkExecuteObject.isEmpty()) {
            counter.setMode(LinkField::Notify);
        }
    } else {
        counter.setMode(LinkField::None);
        counter.setText(QString());
        counter.setTopic(QString());
        counter.setItem(QString());
    }

    // Setting a plain field's unchanged text would lay it out anew at every setup.
    if (window.txtOstrelregistry().text() != application)
        window.txtOstrelregistry().setText(application);
    if (window.txtOstrelWaage().text() != scaleName)
        window.txtOstrelWaage().setText(scaleName);

    // The checks: each waits for the operator before the next is made.
    if (window.txtMESSWERT().link().mode() == LinkField::None) {
        ShowServerMessage(QStringLiteral("DDE fehlgeschlagen für Gewicht: LinkVal ->") + s.LinkVal);
    }
    if (window.txtMASSEINHSW().link().mode() == LinkField::None) {
        ShowServerMessage(QStringLiteral("DDE fehlgeschlagen für Einheit: LinkUnit ->") +
                          s.LinkUnit);
    }
    if (counter.mode() == LinkField::None && !s.LinkPostCounter.isEmpty()) {
        ShowServerMessage(
            QStringLiteral("DDE fehlgeschlagen für laufende Nummer: LinkPostCounter ->") +
            s.LinkPostCounter);
    }
    if (window.TxtWaagenId().link().mode() == LinkField::None && !s.LinkScaleId.isEmpty()) {
        ShowServerMessage(
            QStringLiteral("DDE fehlgeschlagen für Waagen-Identifikation: LinkScaleId ->") +
            s.LinkScaleId);
    }
    if (window.Label_Execute().link().mode() == LinkField::None && !s.LinkExecuteObject.isEmpty()) {
        ShowServerMessage(
            QStringLiteral("DDE fehlgeschlagen für DDE-Kommunikation: LinkExecuteObject ->") +
            s.LinkExecuteObject);
    }
    return s;
}

} // namespace

} // namespace gravlink
