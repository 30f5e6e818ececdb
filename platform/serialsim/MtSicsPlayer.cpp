/*
 * Answers balance commands that end in a line feed. received() collects bytes into lines and hands
 * each to command(), which reads or changes the shared ScaleState and returns the reply. Two
 * things outlast a command: a running stream, which streamRecord() feeds, and a request for a
 * stable weight, which settled() answers later.
 */
#include "MtSicsPlayer.h"

namespace gravlink::serialsim {

namespace {

// A command longer than this is no command; its bytes are dropped up to the next line end.
constexpr qsizetype MaxCommand = 64;

QByteArray line(const QString &text)
{
    return text.toLatin1() + "\r\n";
}

QByteArray weightLine(const ScaleState &s)
{
    // Out of range wins over motion, and the reply then has no number. Otherwise 1250 at rest
    // gives "S S      1.250 kg".
    if (s.overload)
        return line(QStringLiteral("S +"));
    if (s.underload)
        return line(QStringLiteral("S -"));
    return line(QStringLiteral("S %1 %2 %3")
                    .arg(QChar(s.motion ? u'D' : u'S'))
                    .arg(ScaleState::decimal(s.shownMilli()), 10)
                    .arg(s.unit));
}

} // namespace

QByteArray MtSicsPlayer::received(QByteArrayView bytes, ScaleState &state)
{
    QByteArray out;
    for (const char c : bytes) {
        if (c != '\n') {
            // Keeps at most one byte more than MaxCommand: a size of 65 is what marks the line as
            // too long, while m_input cannot grow further.
            if (m_input.size() <= MaxCommand)
                m_input.append(c);
            continue;
        }
        // Trimming removes the CR before the line feed. What follows the last line feed stays in
        // m_input for the next call.
        QByteArray name = m_input.trimmed();
        const bool tooLong = m_input.size() > MaxCommand;
        m_input.clear();
        if (name.isEmpty())
            continue;
        out += tooLong ? line(QStringLiteral("ES")) : command(name, state);
    }
    return out;
}

QByteArray MtSicsPlayer::command(const QByteArray &name, ScaleState &state)
{
    // Checked before the refusal, so an unknown command gets ES and does not use the refusal up.
    const bool known =
        name == "S" || name == "SI" || name == "SIR" || name == "T" || name == "Z" || name == "@";
    if (!known)
        return line(QStringLiteral("ES"));
    // S, SI and @ end a running SIR stream.
    if (name == "S" || name == "SI" || name == "@")
        m_streaming = false;
    // "@" gets through and leaves the refusal pending. A refused SIR is answered "S I" and starts
    // no stream.
    if (state.refuseNext && name != "@") {
        state.refuseNext = false;
        return line(QString::fromLatin1(name == "SIR" ? "S" : name) + QStringLiteral(" I"));
    }
    if (name == "@") {
        m_stableOwed = false;
        return line(QStringLiteral("I4 A \"SIM00001\""));
    }
    if (name == "S") {
        // Only motion is worth waiting for; out of range is reported at once. The flag holds one
        // request, so repeated S commands during one movement get a single answer.
        if (state.motion && !state.overload && !state.underload) {
            m_stableOwed = true;
            return {};
        }
        return weightLine(state);
    }
    if (name == "SI")
        return weightLine(state);
    if (name == "SIR") {
        m_streaming = true;
        return weightLine(state);
    }
    const bool tare = name == "T";
    if (state.motion || state.overload || state.underload)
        return line(QString::fromLatin1(name) + QStringLiteral(" I"));
    if (tare) {
        // With 1250 on the pan the tare becomes 1250 and the shown weight 0; the gross weight
        // stays.
        state.tareMilli = state.grossMilli;
        return line(QStringLiteral("T S %1 %2")
                        .arg(ScaleState::decimal(state.tareMilli), 10)
                        .arg(state.unit));
    }
    state.grossMilli = 0;
    state.tareMilli = 0;
    return line(QStringLiteral("Z A"));
}

QByteArray MtSicsPlayer::streamRecord(const ScaleState &state) const
{
    return weightLine(state);
}

QByteArray MtSicsPlayer::settled(const ScaleState &state)
{
    if (!m_stableOwed)
        return {};
    // Cleared first so that the next settling does not answer the same request again.
    m_stableOwed = false;
    return weightLine(state);
}

QByteArray MtSicsPlayer::garbage() const
{
    return QByteArray("\xff\xfe\x00\x9a\x13\x80\xc3\x7f", 8) + "\r\n";
}

} // namespace gravlink::serialsim
