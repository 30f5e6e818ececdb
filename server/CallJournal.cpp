#include "CallJournal.h"

#include "CallRecorder.h"

#include "GravlinkJournalSchema.h"
#include "JournalFile.h"
#include "JournalLocation.h"
#include "ScaleSettings.h"
#include "SettingsFile.h"
#include "TextFit.h"

#include <limits>

namespace gravlink {

CallJournalSettings ReadCallJournalSettings(const settings::SettingsFile &file)
{
    const QString application = QString::fromLatin1(settings::kApplication);
    const QString general = QString::fromLatin1(settings::kGeneralSection);
    CallJournalSettings s;
    s.on = TrimBlanks(file.ReadSetting(application, general,
                                       QString::fromLatin1(settings::kJournalKey), QString())) !=
           QLatin1String("0");
    const QString days = TrimBlanks(file.ReadSetting(
        application, general, QString::fromLatin1(settings::kJournalDaysKey), QString()));
    bool ok = false;
    const int n = days.toInt(&ok, 10);
    // Digits only: "+5" or " 5 days" is no number of days a person meant.
    bool digits = !days.isEmpty();
    for (const QChar c : days)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (ok && digits && n >= 0)
        s.keepDays = n;
    return s;
}

std::unique_ptr<journal::JournalFile> OpenCallJournal(const CallJournalSettings &s,
                                                      std::function<void(const QString &)> trouble,
                                                      const QString &path)
{
    if (!s.on)
        return nullptr;
    journal::JournalOptions options;
    options.keepDays = s.keepDays;
    // A row is one write() on the call's path; the journal's own thread
    // moves the rows into the database, and prunes hourly there (never on
    // the server's thread, where events are processed inside a call too).
    // Without its pending file CallRecorder prunes between calls.
    options.pruneIntervalMs = CallRecorder::kPruneIntervalMs;
    options.staged = true;
    auto file = std::make_unique<journal::JournalFile>(
        journal::gravlinkJournalSchema(),
        path.isEmpty() ? journal::defaultJournalPath(journal::GravlinkJournalFileName) : path,
        options, std::move(trouble));
    if (!file->open())
        return nullptr;
    return file;
}

} // namespace gravlink
