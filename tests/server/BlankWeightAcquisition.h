#pragma once

#include "WeightAcquisition.h"

namespace gravlink {

class VellApi;
struct ServerState;

// A stand-in acquisition for the main loop's tests, which need no window and
// no links: it answers every call with line 1 as received, its four written
// fields (gross weight, unit, scale id, running number) blank, as the real
// acquisition does when no link delivers a value.
//
// AcquireWeight returns 99 when EndRequested is set, else 0. When the table
// has no line 1 for reading or for update it calls OnVellError, leaves the
// line alone and returns 2: nothing is sent, the main loop polls again and
// the library answers the call it left unanswered with an error, so one
// malformed request neither hangs its caller nor ends the server.
class BlankWeightAcquisition final : public WeightAcquisition
{
public:
    BlankWeightAcquisition(VellApi &vell, ServerState &state);
    int16_t AcquireWeight(uint32_t table) override;

private:
    VellApi &m_vell;
    ServerState &m_state;
};

} // namespace gravlink
