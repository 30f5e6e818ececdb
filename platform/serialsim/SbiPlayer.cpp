/*
 * Plays a balance whose commands start with ESC. received() gathers a command byte by byte, across
 * calls if need be, and passes it to command() without the ESC. Only a print request yields bytes;
 * taring and zeroing just change the ScaleState, which the next print shows.
 */
#include "SbiPlayer.h"

namespace gravlink::serialsim {

namespace {

constexpr char Esc = '\x1b';

QByteArray printLine(const ScaleState &s)
{
    QString body;
    if (s.overload) {
        body = QStringLiteral("      H       ");
    } else if (s.underload) {
        body = QStringLiteral("      L       ");
    } else {
        const qint64 shown = s.shownMilli();
        const QString value = ScaleState::decimal(shown < 0 ? -shown : shown);
        // The number has eight columns. 9999999 gives "9999.999", which fits; 10000000 gives
        // "10000.000", which does not and prints as too high.
        if (value.size() > 8) {
            body = QStringLiteral("      H       ");
        } else {
            // No unit while the weight moves: that is how these balances mark it.
            const QString unit = s.motion ? QString() : s.unit.left(3);
            // Sign, number and unit always fill 14 characters, so 1250 kg gives "+    1.250 kg ".
            // With CR LF that makes 16, and the six of the "N" prefix make 22.
            body = QStringLiteral("%1 %2 %3")
                       .arg(QChar(shown < 0 ? u'-' : u'+'))
                       .arg(value, 8)
                       .arg(unit, -3);
        }
    }
    const QString id = s.net() ? QStringLiteral("N     ") : QString();
    return (id + body).toLatin1() + "\r\n";
}

} // namespace

QByteArray SbiPlayer::received(QByteArrayView bytes, ScaleState &state)
{
    QByteArray out;
    for (const char c : bytes) {
        // An ESC always starts afresh, dropping any half-received command.
        if (c == Esc) {
            m_input = QByteArray(1, Esc);
            continue;
        }
        if (m_input.isEmpty())
            continue; // CR, LF and stray bytes between commands
        m_input.append(c);
        // Index 1 exists here: m_input holds the ESC and at least the byte just added.
        const char first = m_input[1];
        // Upper-case commands are one letter; lower-case ones run to an underscore.
        const bool complete = (first >= 'A' && first <= 'Z') || c == '_' || m_input.size() > 8;
        if (!complete)
            continue;
        // "ESC P" is complete at once, "ESC f3_" at its underscore. A name that reaches eight
        // characters without one is passed on too and matches no command, so m_input stays short.
        const QByteArray name = m_input.sliced(1);
        m_input.clear();
        out += command(name, state);
    }
    return out;
}

QByteArray SbiPlayer::command(const QByteArray &name, ScaleState &state)
{
    const bool print = name == "P" || name == "p_";
    // Any complete command uses the refusal up, print and unknown ones included; the host just
    // gets no answer.
    if (state.refuseNext) {
        state.refuseNext = false;
        return {};
    }
    if (print)
        return printLine(state);
    // Printing works in every state, but taring and zeroing need a weight at rest and in range and
    // are otherwise ignored.
    const bool stable = !state.motion && !state.overload && !state.underload;
    if (!stable)
        return {};
    if (name == "T") {
        // The one key tares a loaded pan and zeroes an empty one.
        if (state.shownMilli() == 0 && state.tareMilli == 0)
            state.grossMilli = 0;
        else
            state.tareMilli = state.grossMilli;
    } else if (name == "U" || name == "f4_") {
        state.tareMilli = state.grossMilli;
    } else if (name == "V" || name == "f3_") {
        // Zeroing clears the tare as well, so the following prints lose their "N".
        state.grossMilli = 0;
        state.tareMilli = 0;
    }
    return {};
}

QByteArray SbiPlayer::garbage() const
{
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end.
    return QByteArray("\xff\xfe\x00\x9a\x13\x80\xc3\x7f\xe0\x1f\x88\x00\xa5\x5a", 14) + "\r\n";
}

} // namespace gravlink::serialsim
