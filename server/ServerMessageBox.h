#pragma once

#include <QString>

namespace gravlink {

// The server's only way to tell the operator something: a modal box with
// an OK button, no icon, titled "Waage". Returns when the operator has
// closed it; window and link events go on being handled meanwhile.
void ShowServerMessage(const QString &text);

// Where nobody can see a window (a station run without a display) a modal
// box could never be closed and would hold the server for good. Once this is
// called, ShowServerMessage writes "Waage: <text>" as one line on standard
// error instead and returns at once. For the program's start, before any
// request is served; `on` false goes back to the boxes.
void SendServerMessagesToStandardError(bool on = true);

} // namespace gravlink
