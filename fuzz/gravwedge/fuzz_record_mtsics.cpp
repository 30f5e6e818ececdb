// Arbitrary bytes as one framed record of this protocol.

#include "FuzzReading.h"
#include "RecordDecoder.h"

using namespace gravlink::gravwedge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const auto decoder = RecordDecoder::make(ProtocolId::MtSics);
    fuzz::checkReading(decoder->decode(fuzz::bytesOf(data, size)));
    return 0;
}
