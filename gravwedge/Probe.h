#pragma once

#include "ScaleConfig.h"

#include <QString>

#include <functional>
#include <optional>

namespace gravlink::gravwedge {

// What --probe found on a port.
struct ProbeResult
{
    std::optional<ScaleConfig> found; // the preset that answered, with its port settings
    QString report;                   // one line per try, for the operator
    bool opened = false;              // the port opened at least once: something was tried
    // The answer was a stable weight without a unit (most 8217-style scales): the section
    // needs a `unit` key, which only the station can name.
    bool unitMissing = false;
};

// Tries each preset's port settings and request on the serial port, one
// after another, and stops at the first whose answer (or, for a streaming
// protocol, whose unasked records) decode as that protocol. Blocks, up to
// `listenMs` per try; for the command line only, never while serving.
// `progress` gets each try's line as it ends.
ProbeResult probePort(const QString &device, int listenMs = 1500,
                      const std::function<void(const QString &)> &progress = {});

} // namespace gravlink::gravwedge
