#pragma once

#include "RecordDecoder.h"

namespace gravlink::gravwedge::detail {

// Lines that indicators stream unasked: "ST,GS,+  1.234kg", "US,NT,-0000.50 kg",
// "OL,GS,+      ", "ST,+00123.45  g" (no gross/net field), "ST,GS, 1.234,kg".
class AsciiStreamDecoder final : public RecordDecoder
{
public:
    using RecordDecoder::decode;
    ScaleReading decode(const QByteArray &record) const override;
};

} // namespace gravlink::gravwedge::detail
