#pragma once

#include "ScaleConfig.h"

#include <QByteArray>
#include <QString>

namespace gravlink::gravwedge {

// A command for a scale as a client names it ("weigh", "tare", "zero" or
// command text with escapes), turned into the bytes to send, or refused
// with the reason before anything is sent.
struct ScaleCommand
{
    QString text; // as the client gave it, for the messages
    bool weigh = false;
    QByteArray bytes; // may be empty for weigh: a scale that prints unasked
    QString refusal;  // empty when the command may be sent

    static ScaleCommand fromText(const ScaleConfig &config, const QString &text);
    bool isRefused() const { return !refusal.isEmpty(); }
    // The command as the scale names it in its answer: its first word,
    // after any control characters that clear the scale's input first.
    QString header() const;
};

// The line end that ends every command of the scale's protocol ("\r\n" for
// MT-SICS), taken from its own commands; empty when they end with none.
// A scale reads a command only at its line end, so one sent without it
// would be glued to the next poll.
QByteArray commandLineEnd(const ScaleConfig &config);

// The first word of `bytes` after any leading control characters.
QString commandHeader(const QByteArray &bytes);

} // namespace gravlink::gravwedge
