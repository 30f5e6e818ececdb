#pragma once

#include <QByteArray>
#include <QString>

namespace gravlink::settings::detail {

// Replaces the file at `path` (no symbolic link; the caller resolves those)
// by `bytes` so that the path names either the old or the new file at every
// moment, also across a crash or a power cut: a new file in the same folder,
// written, flushed to the disk, given the old file's permission bits (0600
// for a new one), renamed over the path, and the folder flushed too.
//
// An existing file this user may not write (no write permission for the
// effective user, or, for its owner root included, no owner write bit) is
// refused: the rename would replace it regardless of its own mode.
//
// Written by hand rather than with QSaveFile, whose errors do not carry the
// system's reason (a read-only file system shows as a file that is not
// writable). Returns false with the system's reason in *reason; the file at
// `path` is then untouched and no temporary file is left.
bool replaceFile(const QString &path, const QByteArray &bytes, QString *reason);

// Creates the folder and any missing parent, each with mode 0700. Returns
// false with the folder and the system's reason in *reason.
bool ensureDirectory(const QString &directory, QString *reason);

} // namespace gravlink::settings::detail
