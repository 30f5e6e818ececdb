#pragma once

#include <QByteArray>

#include <cstdint>

namespace gravlink {

class CallRecorder;
class VellApi;
class WeightAcquisition;
struct ServerState;

// The whole life of the server: accepts one connection with `argumentText`
// (the program's command line after its own name), polls it, serves each
// call of HU_GET_VELL_DATA through HandleWeightRequest and leaves every other
// call unanswered. Between polls that find nothing it processes the pending
// window and link events once and sleeps until something arrives.
//
// Returns once the connection has been closed, when a poll, a name read or a
// request failed or the operator set EndRequested; the program is then to
// end at once. The result is the program's exit status (below).
// `recorder`, when given, keeps a record of each call beside its reply, and
// keeps its journal between calls.
// Needs a QCoreApplication (QApplication once the window exists); call it
// once, from the main thread.
int ServerMain(VellApi &vell, ServerState &state, WeightAcquisition &acquisition,
               const QByteArray &argumentText, CallRecorder *recorder = nullptr);

// gravlink's exit statuses. kMissingLibrary is VellLibrary's.
constexpr int kExitNormal = 0;            // "Beenden", or the caller closed the connection
constexpr int kExitAcceptFailed = 1;      // no caller was accepted
constexpr int kExitProtocolViolation = 2; // the caller broke the protocol, or sent a
                                          // call whose tables could not be received
constexpr int kExitMissingLibrary = 3;    // libvell32 or one of its operations is missing
constexpr int kExitConnectionFailed = 4;  // the connection failed otherwise

// The exit status after the loop ended on `status`, a poll's, a name read's
// or a send's result, with a connection and without "Beenden". A request
// that ended with 1 (its call could not be received) is a protocol
// violation; ServerMain tells that case apart.
int ExitStatusFor(int16_t status);

// After a failed library operation: closes with the null handle and returns.
// Shows nothing and changes none of the server's state.
void OnVellError(VellApi &vell);

// The name in a 256-byte name buffer: its bytes up to the first NUL, all 256
// when there is none.
QByteArray CalledFunctionName(const char *nameBuffer);

// The argument text ServerMain hands to the library: every argument after
// the program's name, joined with single blanks, byte for byte. Take it
// before QApplication has removed its own options from argv.
QByteArray CommandLineText(int argc, const char *const *argv);

} // namespace gravlink
