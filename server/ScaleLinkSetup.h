#pragma once

#include "ScaleSettings.h"
#include "SettingsChangeWatch.h"

#include <QString>
#include <optional>

namespace gravlink {

namespace settings {
class SettingsFile;
}
class StatusWindow;

// The LinkMode setting as a whole number, blanks around the digits allowed;
// nothing for an empty text or one that is no whole number. The range is
// not checked here: the link field refuses a mode other than 0 to 3.
std::optional<int> ParseLinkMode(const QString &text);

// Points the status window's link fields at the scale program's items as
// the settings file holds them for scaleName (loaded anew: what the setup
// tool wrote meanwhile counts), sends the configured command,
// sets chkUnvisible and the window's visibility from "Unvisible", and shows
// one message box for each main link that failed. A failing link step is
// skipped without a word; only the checks at the end report. A failed
// repair of "Unvisible" is said on standard error; the repair never waits
// for a lock another writer holds, it is skipped then. Returns, once the
// operator has confirmed every box, the settings it linked by (what a blank
// field of the reply is explained with). Only the server's thread may call
// it, from within a weight request.
//
// With `cache`, the file is loaded and read anew only when its watch says
// that it may have changed since the last setup (or the scale name is
// another): a setup with nothing changed neither looks at the file nor
// parses a setting.
struct ScaleSettingsCache
{
    explicit ScaleSettingsCache(const QString &path) : watch(path) {}
    SettingsChangeWatch watch;
    bool valid = false;
    QString scaleName;
    settings::ScaleSettings settings;
    QString unvisible;
};
settings::ScaleSettings SetUpScaleLinks(StatusWindow &window, settings::SettingsFile &store,
                                        const QString &scaleName,
                                        ScaleSettingsCache *cache = nullptr);

} // namespace gravlink
