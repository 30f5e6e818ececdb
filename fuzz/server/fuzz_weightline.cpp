// The weight line's conversion: the first 88 bytes are a received line, the
// rest is text stored into the written fields. The fields the server does
// not write must return byte for byte, and every written field must hold
// exactly its width.
#include "HuDataStructures.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace gravlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < static_cast<size_t>(kWeightLineLength))
        return 0;
    const char *received = reinterpret_cast<const char *>(data);

    WeightLine line = WeightLineFromBytes(received);
    char sent[kWeightLineLength];
    WeightLineToBytes(line, sent);
    if (std::memcmp(sent, received, kWeightLineLength) != 0)
        std::abort(); // an untouched line must round-trip exactly

    // The rest as UTF-8, so characters outside Latin-1 and surrogate pairs
    // reach the written fields too.
    const QString text = QString::fromUtf8(received + kWeightLineLength,
                                           static_cast<qsizetype>(size) - kWeightLineLength);
    line.GrossWeight.store(text);
    line.WeightUnit.store(text.mid(1));
    line.ScaleId.store(text.mid(2));
    line.RunningNumber.store(text.left(3));
    if (line.GrossWeight.read().size() != 15 || line.WeightUnit.read().size() != 3 ||
        line.ScaleId.read().size() != 20 || line.RunningNumber.read().size() != 20)
        std::abort();

    WeightLineToBytes(line, sent);
    if (std::memcmp(sent + 18, received + 18, 20) != 0 || std::memcmp(sent + 78, received + 78, 10))
        std::abort(); // Reserved and ScaleName go back as received
    const WeightLine back = WeightLineFromBytes(sent);
    if (back.Reserved.read() != line.Reserved.read() ||
        back.ScaleName.read() != line.ScaleName.read())
        std::abort();
    return 0;
}
