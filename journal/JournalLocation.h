#pragma once

#include <QString>

namespace gravlink::journal {

// The folder of the station's journals: $XDG_STATE_HOME/gravlink, or
// ~/.local/state/gravlink when XDG_STATE_HOME is unset, empty or not an
// absolute path (the XDG rule for relative values).
QString defaultJournalFolder();

// `fileName` in defaultJournalFolder().
QString defaultJournalPath(const QString &fileName);

// Creates the folder of `filePath` (and its parents) when missing, each new
// folder 0700: journals say who weighed what and are for the user alone.
// A folder that is there already keeps its mode. False with *error set
// when it cannot be created.
bool ensureJournalFolder(const QString &filePath, QString *error);

} // namespace gravlink::journal
