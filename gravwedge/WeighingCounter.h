#pragma once

#include "ScaleReading.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace gravlink::gravwedge {

// Counts weighings: RecordNumber rises by one for each new stable weight
// above zero. The same weight polled again is the same weighing; a stable
// weight at or below zero (an empty scale, a tared container taken off)
// ends a weighing, so that the same load put on again counts anew; a weigh
// command makes the next stable weight above zero a weighing even when it
// repeats the last.
// Plain: no I/O, no time.
class WeighingCounter
{
public:
    // `lastNumber`: the last number handed out (a journal's), 0 for none.
    explicit WeighingCounter(qint64 lastNumber = 0);

    // The number `reading` registers, or empty when it is no new weighing.
    std::optional<qint64> offer(const ScaleReading &reading);
    // The next stable weight counts even when it repeats the last.
    void countNext();
    qint64 number() const { return m_number; }

private:
    qint64 m_number;
    QString m_last; // weight, unit and net mark of the last weighing; empty after an empty scale
    bool m_countNext = false;
};

} // namespace gravlink::gravwedge
