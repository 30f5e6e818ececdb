// Arbitrary bytes as an input report of a point-of-sale scale.

#include "FuzzReading.h"
#include "HidScale.h"

using namespace gravlink::gravwedge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const ScaleReading r = decodeHidScaleReport(fuzz::bytesOf(data, size));
    fuzz::checkReading(r);
    if (size != HidScaleReportSize)
        fuzz::check(r.kind == ScaleReading::Kind::Error);
    return 0;
}
