#pragma once

#include "ScaleConfig.h"
#include "Transport.h"

#include <QString>

#include <functional>
#include <memory>

namespace gravlink::gravwedge {

// Makes the transport of a scale's way, unopened; nullptr with a reason
// when there is nothing to open (no HID scale found).
using TransportFactory =
    std::function<std::unique_ptr<Transport>(const ScaleConfig &config, QString *error)>;

// The system's transports: a serial line, a TCP connection, a hidraw node
// (the first HID scale under `sysRoot` and `devRoot` when none is named).
TransportFactory systemTransports(const QString &sysRoot = QStringLiteral("/sys"),
                                  const QString &devRoot = QStringLiteral("/dev"));

// What the operator knows a scale's way by before it is open: the device
// path, host:port, "HID scale".
QString configuredWayName(const ScaleConfig &config);

} // namespace gravlink::gravwedge
