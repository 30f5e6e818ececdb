#pragma once

namespace gravlink {

class VellLibraryError;

// Tells that the remote-call library cannot serve: the error's line on
// standard error, and the same line to the operator in the server's message
// box unless `toOperator` is false (no display, where the line on standard
// error is all anyone can see). Returns once the operator has closed the box;
// the result is the exit code the program is to end with
// (VellLibrary::kMissingLibraryExitCode). For main(), on the server's thread.
int ReportVellLibraryFailure(const VellLibraryError &error, bool toOperator);

} // namespace gravlink
