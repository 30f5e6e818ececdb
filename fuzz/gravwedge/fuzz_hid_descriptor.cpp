// Arbitrary bytes as a HID report descriptor: walking its items must stay inside the buffer
// (AddressSanitizer watches), and a descriptor cut anywhere must not be read as a scale's.

#include "FuzzReading.h"
#include "HidScale.h"

using namespace gravlink::gravwedge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray descriptor = fuzz::bytesOf(data, size);
    if (isHidScaleDescriptor(descriptor)) {
        // A whole descriptor ends on an item boundary; appending a lone item prefix that
        // promises four data bytes must turn it into a cut one.
        fuzz::check(!isHidScaleDescriptor(descriptor + char(0x07)));
    }
    return 0;
}
