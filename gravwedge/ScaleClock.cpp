/*
 * Supplies milliseconds from the steady clock for ages and from the UTC wall clock for dates.
 */
#include "ScaleClock.h"

#include <QDateTime>

#include <chrono>

namespace gravlink::gravwedge {

qint64 SystemClock::monotonicMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 SystemClock::epochMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

const SystemClock &SystemClock::instance()
{
    // Constructed once, on the first call.
    static const SystemClock clock;
    return clock;
}

} // namespace gravlink::gravwedge
