#pragma once

#include "RecordDecoder.h"

namespace gravlink::gravwedge::detail {

// Print lines of SBI-style balances: 14 characters (sign, value, unit) or 20 with a
// 6-character identifier in front, CR LF removed. No unit means the weight is not stable.
class SbiDecoder final : public RecordDecoder
{
public:
    using RecordDecoder::decode;
    ScaleReading decode(const QByteArray &record) const override;
};

} // namespace gravlink::gravwedge::detail
