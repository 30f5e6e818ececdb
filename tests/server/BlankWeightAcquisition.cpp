#include "BlankWeightAcquisition.h"

#include "HuDataStructures.h"
#include "ServerMain.h"
#include "ServerState.h"
#include "VellApi.h"

namespace gravlink {

namespace {

// Differs from 0 and 99, so a missing line cannot be mistaken for an answered call.
constexpr int16_t kNoLine = 2;

} // namespace

BlankWeightAcquisition::BlankWeightAcquisition(VellApi &vell, ServerState &state)
    : m_vell(vell), m_state(state)
{
}

int16_t BlankWeightAcquisition::AcquireWeight(uint32_t table)
{
    const char *received = m_vell.itGetLine(table, 1);
    if (!received) {
        OnVellError(m_vell);
        return kNoLine;
    }
    // The whole line is converted first, so the fields not blanked below keep their received
    // values.
    WeightLine line = WeightLineFromBytes(received);

    char *reply = m_vell.itGupLine(table, 1);
    if (!reply) {
        OnVellError(m_vell);
        return kNoLine;
    }
    // What the caller sent in these fields is never looked at.
    line.GrossWeight.store(QString());
    line.WeightUnit.store(QString());
    line.ScaleId.store(QString());
    line.RunningNumber.store(QString());
    WeightLineToBytes(line, reply);

    return m_state.EndRequested != 0 ? 99 : 0;
}

} // namespace gravlink
