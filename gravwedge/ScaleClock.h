#pragma once

#include <QtGlobal>

namespace gravlink::gravwedge {

// Where a channel reads the time. Ages are measured on the monotonic clock,
// which no change of the system time moves; the wall clock only dates what
// is recorded. The rules take the time from their caller, so a test can
// give any moment without waiting for it.
class ScaleClock
{
public:
    virtual ~ScaleClock() = default;
    // Milliseconds from an arbitrary start, never going back.
    virtual qint64 monotonicMs() const = 0;
    // Milliseconds since the epoch (UTC).
    virtual qint64 epochMs() const = 0;
};

// The system's clocks.
class SystemClock final : public ScaleClock
{
public:
    qint64 monotonicMs() const override;
    qint64 epochMs() const override;
    // One for every channel that is given none.
    static const SystemClock &instance();
};

} // namespace gravlink::gravwedge
