#pragma once

#include <QtGlobal>

namespace gravlink::gravwedge {

// Sets the keep-alive probes of the connected socket `fd` to start after
// 15 s of quiet and to give up after three unanswered ones 5 s apart; the
// system's defaults wait two hours. Qt turns keep-alive on, but has no
// setting for its times.
void enableEarlyKeepAlive(qintptr fd);

} // namespace gravlink::gravwedge
