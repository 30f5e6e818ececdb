#pragma once

#include "RecordDecoder.h"

namespace gravlink::gravwedge::detail {

// Answers of 8217-style retail scales, CR removed: STX and the weight ("\x02" "01.234"), or
// STX '?' and a status byte when there is no valid weight (and after Z).
class Weight8217Decoder final : public RecordDecoder
{
public:
    using RecordDecoder::decode;
    ScaleReading decode(const QByteArray &record) const override;
};

} // namespace gravlink::gravwedge::detail
