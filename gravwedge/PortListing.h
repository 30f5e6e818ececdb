#pragma once

#include <QString>
#include <QStringList>

namespace gravlink::gravwedge {

// The text of --list-ports: each serial port with its stable
// /dev/serial/by-id names and what the adapter says of itself, then the HID
// scales found under <sysRoot>/class/hidraw.
QString listPorts(const QString &byIdFolder = QStringLiteral("/dev/serial/by-id"),
                  const QString &sysRoot = QStringLiteral("/sys"),
                  const QString &devRoot = QStringLiteral("/dev"));

// The by-id links in `byIdFolder` that point at `device` (a canonical path).
QStringList byIdNamesOf(const QString &device, const QString &byIdFolder);

} // namespace gravlink::gravwedge
