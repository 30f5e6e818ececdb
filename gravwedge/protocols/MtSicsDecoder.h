#pragma once

#include "RecordDecoder.h"

namespace gravlink::gravwedge::detail {

// Answers of balances and indicators that speak the MT-SICS command set: "S S     12.345 kg",
// "S D ...", "S I", "S +", "S -", "T S ...", "Z A", "I4 A \"...\"", "ES", "ET", "EL".
class MtSicsDecoder final : public RecordDecoder
{
public:
    using RecordDecoder::decode;
    ScaleReading decode(const QByteArray &record) const override;
};

} // namespace gravlink::gravwedge::detail
