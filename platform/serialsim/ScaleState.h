#pragma once

#include <QString>

namespace gravlink::serialsim {

// What the simulated scale weighs and shows. Weights in thousandths of the unit.
struct ScaleState
{
    qint64 grossMilli = 1250;
    qint64 tareMilli = 0;
    QString unit = QStringLiteral("kg");
    bool motion = false;
    bool overload = false;
    bool underload = false;
    bool refuseNext = false; // the next command is not carried out

    qint64 shownMilli() const { return grossMilli - tareMilli; }
    bool net() const { return tareMilli != 0; }

    // 1250 -> "1.250", -125 -> "-0.125".
    static QString decimal(qint64 milli)
    {
        const qint64 a = milli < 0 ? -milli : milli;
        return QStringLiteral("%1%2.%3")
            .arg(milli < 0 ? QStringLiteral("-") : QString())
            .arg(a / 1000)
            .arg(a % 1000, 3, 10, QChar(u'0'));
    }
};

} // namespace gravlink::serialsim
