#pragma once

#include "BlankReason.h"

#include <cstdint>

namespace gravlink {

// Fills line 1 of a weight request's table. Returns 0 when the call is to be
// answered, 99 when the operator asked the server to end meanwhile.
class WeightAcquisition
{
public:
    virtual ~WeightAcquisition() = default;
    virtual int16_t AcquireWeight(uint32_t table) = 0;
    // Why each blank field of the line that the last AcquireWeight filled is
    // blank; no reasons from an acquisition that cannot tell.
    virtual const BlankReasons &blankReasons() const
    {
        static const BlankReasons none{};
        return none;
    }
};

} // namespace gravlink
