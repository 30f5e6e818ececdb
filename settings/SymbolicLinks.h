#pragma once

#include <QString>

namespace gravlink::settings::detail {

// Symbolic links followed before this many are taken for a loop.
inline constexpr int kMaxSymbolicLinks = 32;

// The file a write replaces: `path` itself, or where its chain of symbolic
// links finally leads, so that a link stays a link and the file it names is
// the one changed. Each link is read from the folder that really holds it, as
// the system resolves it: a ".." in a relative link steps up from that real
// folder, never from the text of the path that led there (which differ when a
// folder on the way is itself a link). A chain of up to kMaxSymbolicLinks
// links is followed; a longer one fails with the reason, as does a link that
// cannot be read.
bool resolveSymbolicLinks(const QString &path, QString *target, QString *reason);

} // namespace gravlink::settings::detail
