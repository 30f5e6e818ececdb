#pragma once

#include <QString>

#include <memory>

namespace gravlink {

// Tells whether the settings file may have changed since it was last asked,
// without looking at the file: the link setup runs on every call of a short
// scale name, and a settings file that stays the same for months need not
// be looked at (a stat) or read anew for each of them. Watches the file's
// folder for anything done to the file's name (a replace by rename, a write
// in place, a removal), so no wake-up comes of it: the events wait until
// they are asked for.
//
// Says "changed" at the first ask, and at every ask where the system cannot
// watch the file: its folder is missing, the file is a symbolic link (what
// it points at is not watched), or the watch was lost. For one thread.
class SettingsChangeWatch
{
public:
    explicit SettingsChangeWatch(const QString &path);
    ~SettingsChangeWatch();
    SettingsChangeWatch(const SettingsChangeWatch &) = delete;
    SettingsChangeWatch &operator=(const SettingsChangeWatch &) = delete;

    bool changedSinceLastAsked();

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

} // namespace gravlink
