/*
 * Answers each command letter with a weight or status record built from the shared ScaleState,
 * which Z and a pending refusal also change.
 */
#include "Weight8217Player.h"

namespace gravlink::serialsim {

namespace {

constexpr char Stx = '\x02';

char statusByte(const ScaleState &s)
{
    // A stable zero gives 0x70, a moving positive weight 0x61, and motion with overload 0x63.
    int b = 0x60; // bits 5 and 6 always set
    if (s.motion)
        b |= 0x01;
    if (s.overload)
        b |= 0x02;
    if (s.underload || s.shownMilli() < 0)
        b |= 0x04;
    if (!s.motion && !s.overload && !s.underload && s.shownMilli() == 0)
        b |= 0x10; // center of zero
    return static_cast<char>(b);
}

QByteArray statusAnswer(const ScaleState &s)
{
    return QByteArray(1, Stx) + '?' + statusByte(s) + '\r';
}

QByteArray weightAnswer(const ScaleState &s)
{
    // The weight record has no place for a sign or a fault, so these cases get the status record.
    if (s.motion || s.overload || s.underload || s.shownMilli() < 0)
        return statusAnswer(s);
    // Pads on the left to six characters, "1.250" to "01.250"; a longer text is not cut.
    return QByteArray(1, Stx) +
           ScaleState::decimal(s.shownMilli()).rightJustified(6, u'0').toLatin1() + '\r';
}

} // namespace

QByteArray Weight8217Player::received(QByteArrayView bytes, ScaleState &state)
{
    QByteArray out;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n')
            continue;
        // One letter is swallowed unanswered. Line ends are skipped above, so they do not use up
        // the refusal.
        if (state.refuseNext) {
            state.refuseNext = false;
            continue;
        }
        if (c == 'W') {
            out += weightAnswer(state);
        } else if (c == 'Z') {
            // Zeroing needs a valid, stable weight; otherwise the values stay and the status tells
            // why.
            if (!state.motion && !state.overload && !state.underload) {
                state.grossMilli = 0;
                state.tareMilli = 0;
            }
            out += statusAnswer(state);
        } else {
            out += statusAnswer(state);
        }
    }
    return out;
}

QByteArray Weight8217Player::garbage() const
{
    // The length is explicit because the bytes include a NUL, at which a plain C string would end.
    return QByteArray("\xff\xfe\x00\x9a\x13\x80", 6) + '\r';
}

} // namespace gravlink::serialsim
