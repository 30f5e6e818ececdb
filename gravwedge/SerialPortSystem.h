#pragma once

#include <QString>
#include <QStringList>

namespace gravlink::gravwedge {

// What the serial port library does not tell: the system's own view of a
// terminal's descriptor and of who holds a device.

// True when the terminal behind `fd` was hung up (its adapter unplugged,
// the far end of a pseudo-terminal closed) or the descriptor is no longer
// valid.
bool terminalHungUp(qintptr fd);

// True when `systemText`, the system's text of a failed read or write, is
// that of a call that would only have had to wait (the line stopped by
// XOFF, a full output buffer) or was interrupted: no loss of the line.
bool isWouldBlockText(const QString &systemText);

// Why opening `path` for reading and writing fails now, as errno (0: it
// opens). The library folds "busy" into "permission denied".
int openFailure(const QString &path);

// The programs that hold the device `path` open, as "NAME (process PID)",
// from `procRoot`/*/fd; those whose folders cannot be read are left out.
QStringList holdersOf(const QString &path, const QString &procRoot = QStringLiteral("/proc"));

// Ends exclusive mode on the terminal behind `fd`, so that a later open by
// another user is not refused as busy.
void releaseExclusive(qintptr fd);

} // namespace gravlink::gravwedge
