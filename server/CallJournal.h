#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace gravlink {

namespace journal {
class JournalFile;
}
namespace settings {
class SettingsFile;
}

// gravlink's journal settings, from TARAGATE / Allgemein: "Journal" ("0"
// keeps no journal; any other value, or none, keeps one) and "JournalDays"
// (a whole number of days the rows are kept, 0 for ever; none, or what is
// not such a number, reads as 400).
struct CallJournalSettings
{
    static constexpr int kDefaultDays = 400;
    bool on = true;
    int keepDays = kDefaultDays;
};

// Reads them from the version of the file that `file` last loaded.
CallJournalSettings ReadCallJournalSettings(const settings::SettingsFile &file);

// gravlink's journal at `path` ($XDG_STATE_HOME/gravlink/journal.sqlite
// unless given), opened for writing as `s` asks; null when the settings
// keep none or the file cannot be opened (`trouble` has been told why,
// once). Its rows are staged: one write() each on the call's path, moved,
// pruned and synced on the journal's own thread (CallRecorder prunes
// between calls only a journal that could not open its pending file). Needs a QCoreApplication; for
// the server's thread.
std::unique_ptr<journal::JournalFile> OpenCallJournal(const CallJournalSettings &s,
                                                      std::function<void(const QString &)> trouble,
                                                      const QString &path = QString());

} // namespace gravlink
