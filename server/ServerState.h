#pragma once

#include <QString>
#include <cstdint>

namespace gravlink {

// What the server's steps and the status window's handlers share. Everything
// runs on the one thread; the handlers pass information back only through
// EndRequested and CounterNotified.
struct ServerState
{
    uint32_t ConnectionHandle = 0;
    int EndRequested = 0; // counts as set whenever it is not 0
    bool CounterNotified = false;
    QString CurrentScaleName;
};

} // namespace gravlink
