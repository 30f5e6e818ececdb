#pragma once

#include <QStringList>
#include <QTextStream>

namespace vell {

// Exit codes of vellcall; --help lists them.
enum VellCallExit
{
    ExitOk = 0,
    ExitUsage = 1,
    ExitConnect = 2,
    ExitTimeout = 3,
    ExitErrorReply = 4,
    ExitMalformedReply = 5,
    ExitConnectionLost = 6
};

// Runs vellcall with the given arguments (the program name first), writing
// replies to out and the one-line failure message to err.
int runVellCall(const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace vell
