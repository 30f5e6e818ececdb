/*
 * Builds the records of an indicator that only streams: each call formats the given state afresh,
 * and nothing is kept between calls.
 */
#include "AsciiStreamPlayer.h"

namespace gravlink::serialsim {

QByteArray AsciiStreamPlayer::streamRecord(const ScaleState &s) const
{
    const QString mark = s.net() ? QStringLiteral("NT") : QStringLiteral("GS");
    // Out of range, the record carries only the direction and no weight, whether or not the pan
    // moves.
    if (s.overload || s.underload)
        return QStringLiteral("OL,%1,%2       ")
                   .arg(mark)
                   .arg(QChar(s.overload ? u'+' : u'-'))
                   .toLatin1() +
               "\r\n";
    // The sign has its own column, so the number is formatted without it: -125 gives "-  0.125".
    const qint64 shown = s.shownMilli();
    return QStringLiteral("%1,%2,%3%4%5")
               .arg(s.motion ? QStringLiteral("US") : QStringLiteral("ST"), mark)
               .arg(QChar(shown < 0 ? u'-' : u'+'))
               .arg(ScaleState::decimal(shown < 0 ? -shown : shown), 7)
               .arg(s.unit)
               .toLatin1() +
           "\r\n";
}

QByteArray AsciiStreamPlayer::garbage() const
{
    return QByteArray("\xff\xfe\x00\x9a\x13\x80\xc3\x7f", 8) + "\r\n";
}

} // namespace gravlink::serialsim
