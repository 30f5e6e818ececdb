#include "CallJournal.h"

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
    // Events are processed inside a call as well: a prune of the journal's
    // own timer could run in the middle of one.
    options.pruneIntervalMs = std::numeric_limits<int>::max();
    // A row is one write() on the call's path; CallRecorder moves the rows
    // into the database between calls.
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
