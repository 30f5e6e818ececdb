#pragma once

#include <cstdint>

namespace gravlink {

class CallRecorder;
class VellApi;
class WeightAcquisition;

// Serves one call of HU_GET_VELL_DATA whose name has just been read from
// `connection`: declares its one table ET_WEIGHT, receives the call, has
// `acquisition` fill line 1 and sends the table back. The parameter space is
// the handler's own and is freed on every path after it was allocated.
//
// Returns 0 when the reply was sent; 1 when no parameter space could be had
// or the call's data could not be received (no reply); the acquisition's
// result when it is not 0 (nothing is sent: 99 means the operator asked to
// end, 2 that the table had no line 1); otherwise the send's result.
// `recorder`, when given, keeps the call's record: its row before the reply,
// and what it says after it.
// Called by the main loop only, never while another call is being served.
int16_t HandleWeightRequest(VellApi &vell, uint32_t connection, WeightAcquisition &acquisition,
                            CallRecorder *recorder = nullptr);

} // namespace gravlink
