#include "WeighingCounter.h"

#include <algorithm>

namespace gravlink::gravwedge {

WeighingCounter::WeighingCounter(qint64 lastNumber) : m_number(std::max<qint64>(lastNumber, 0))
{
}

void WeighingCounter::countNext()
{
    m_countNext = true;
}

std::optional<qint64> WeighingCounter::offer(const ScaleReading &r)
{
    if (!r.hasWeight() || r.status != ScaleReading::Status::Stable)
        return std::nullopt;
    bool ok = false;
    const double value = r.weight.toDouble(&ok);
    // A weighing needs a load: zero is an empty scale, and below zero (a
    // container taken off after a tare) is no package either.
    if (ok && value <= 0.0) {
        m_last.clear();
        return std::nullopt;
    }
    const QString weighing =
        r.weight + u' ' + r.unit + (r.net ? QStringLiteral(" net") : QString());
    if (!m_countNext && weighing == m_last)
        return std::nullopt;
    m_countNext = false;
    m_last = weighing;
    return ++m_number;
}

} // namespace gravlink::gravwedge
