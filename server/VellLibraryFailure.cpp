/*
 * Reports a remote-call library failure, flushing the line to standard error before the message
 * box holds up the call.
 */
#include "VellLibraryFailure.h"

#include "ServerMessageBox.h"
#include "VellLibrary.h"

#include <cstdio>

namespace gravlink {

int ReportVellLibraryFailure(const VellLibraryError &error, bool toOperator)
{
    std::fprintf(stderr, "%s\n", error.message().toLocal8Bit().constData());
    std::fflush(stderr);
    if (toOperator)
        ShowServerMessage(error.message());
    return VellLibrary::kMissingLibraryExitCode;
}

} // namespace gravlink
