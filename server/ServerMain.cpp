#include "ServerMain.h"

#include "CallRecorder.h"
#include "ConnectionIdleWait.h"
#include "ServerState.h"
#include "VellApi.h"
#include "VellLibrary.h"
#include "WeightRequestHandler.h"

#include <cstring>

namespace gravlink {

namespace {

constexpr int kNameBufferSize = 256;
constexpr int16_t kNothingWaiting = 7;
constexpr int16_t kEnd = 1;
constexpr char kWeightRequest[] = "HU_GET_VELL_DATA";
static_assert(kExitMissingLibrary == VellLibrary::kMissingLibraryExitCode);

} // namespace

int ExitStatusFor(int16_t status)
{
    switch (status) {
    case 5:  // the caller closed the connection, between calls or while one waited
    case 99: // "Beenden" while a call was served
        return kExitNormal;
    case 8:  // a frame type that is not allowed
    case 9:  // a frame over the largest size
    case 10: // a malformed frame or function name
        return kExitProtocolViolation;
    default: // a socket error, a reply not taken in time, a cut frame
        return kExitConnectionFailed;
    }
}

void OnVellError(VellApi &vell)
{
    vell.close(0);
}

QByteArray CalledFunctionName(const char *nameBuffer)
{
    const void *nul = std::memchr(nameBuffer, 0, kNameBufferSize);
    const qsizetype length =
        nul ? static_cast<const char *>(nul) - nameBuffer : qsizetype(kNameBufferSize);
    return QByteArray(nameBuffer, length);
}

QByteArray CommandLineText(int argc, const char *const *argv)
{
    QByteArray text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

int ServerMain(VellApi &vell, ServerState &state, WeightAcquisition &acquisition,
               const QByteArray &argumentText, CallRecorder *recorder)
{
    state.ConnectionHandle = vell.acceptExt(argumentText);
    if (state.ConnectionHandle == 0)
        OnVellError(vell);
    // A failed accept goes on with the null handle: its first poll fails and
    // ends the loop, so both paths end through the same close below.

    state.EndRequested = 0;
    state.CurrentScaleName = QString();

    ConnectionIdleWait idle(vell, state.ConnectionHandle);
    int16_t status = 0;
    int exitStatus = kExitNormal;
    while (status == 0 || status == 2) {
        status = kNothingWaiting;
        while (status == kNothingWaiting) {
            status = vell.listen(state.ConnectionHandle);
            if (status == kNothingWaiting) {
                if (recorder)
                    recorder->betweenCalls(true);
                idle.pause();
                if (state.EndRequested != 0)
                    status = kEnd;
            }
        }
        if (status != 0) {
            exitStatus = ExitStatusFor(status);
            break;
        }

        char nameBuffer[kNameBufferSize];
        std::memset(nameBuffer, 0, sizeof nameBuffer);
        status = vell.getName(state.ConnectionHandle, nameBuffer);
        if (status != 0) {
            exitStatus = ExitStatusFor(status);
            break;
        }

        // Any other name is neither received nor answered; the library
        // deals with that call at the next poll.
        if (CalledFunctionName(nameBuffer) == kWeightRequest) {
            status = HandleWeightRequest(vell, state.ConnectionHandle, acquisition, recorder);
            if (recorder)
                recorder->betweenCalls(false);
            // 1: the call could not be received (its tables did not match
            // the declared one); the library has told the caller why.
            exitStatus = status == 1 ? kExitProtocolViolation : ExitStatusFor(status);
        }

        if (state.EndRequested != 0)
            status = kEnd;
    }

    vell.close(state.ConnectionHandle);
    if (state.ConnectionHandle == 0)
        return kExitAcceptFailed;
    if (state.EndRequested != 0)
        return kExitNormal;
    return exitStatus;
}

} // namespace gravlink
