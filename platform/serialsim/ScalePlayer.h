#pragma once

#include "ProtocolId.h"
#include "ScaleState.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace gravlink::serialsim {

// How a scale of one protocol answers on its line: what it sends back for the bytes it
// receives, what it streams unasked, and what it owes once a moving weight settles. Pure:
// no I/O, no timers; the simulator does the sending and the timing.
class ScalePlayer
{
public:
    virtual ~ScalePlayer() = default;

    // The player of `id`; nullptr for a protocol no scale of ours plays (generic).
    static std::unique_ptr<ScalePlayer> make(gravwedge::ProtocolId id);

    // Bytes from the host, in whatever pieces they came; returns the answer to send (empty
    // for none yet). May change the state (tare, zero) and start or stop streaming.
    virtual QByteArray received(QByteArrayView bytes, ScaleState &state) = 0;

    // True while the scale sends records unasked; streamRecord() is then the next one.
    virtual bool streaming() const { return false; }
    virtual QByteArray streamRecord(const ScaleState &) const { return {}; }

    // Called when a moving weight has settled: the answer to a request that waited for a
    // stable weight, if one waits.
    virtual QByteArray settled(const ScaleState &) { return {}; }

    // One record of binary noise, as a wrong baud rate would show it, with the protocol's
    // record end so that the host sees one bad record.
    virtual QByteArray garbage() const = 0;

    // The line was replugged: half-received commands are gone.
    virtual void lineReset() = 0;
};

} // namespace gravlink::serialsim
