#pragma once

#include <QString>

namespace gravlink::gravwedge {

// Whether this user may open a device for reading and writing, told without
// opening it (an open could disturb a program that serves the port, or the
// scale behind it).

// Why this user may not open the device `path` for reading and writing:
// "cannot be opened by user NAME: permission denied; " and what to do about
// it, from the device's group and mode. Empty when the permissions allow it,
// and when `path` is not there (that is a note of its own).
QString deviceAccessProblem(const QString &path);

} // namespace gravlink::gravwedge
