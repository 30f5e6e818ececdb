#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace gravlink::settings::detail {

// What tells a process of this host from a later one that got the same
// process id: the boot it runs in and when in that boot it started.

// The id of the running boot (/proc/sys/kernel/random/boot_id), without its
// line end; empty when the system does not give it.
QByteArray currentBootId();

// When the process started, in clock ticks after the boot (field 22 of
// /proc/PID/stat); nothing when there is no such process or it cannot be
// looked at.
std::optional<long long> processStartTicks(long long pid);

// The same on the wall clock, in nanoseconds, for comparing with file times.
std::optional<std::int64_t> processStartRealTimeNs(long long pid);

} // namespace gravlink::settings::detail
