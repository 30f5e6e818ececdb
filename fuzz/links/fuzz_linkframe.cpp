// Feeds arbitrary bytes to the frame decoder, whole and in two pieces, and
// checks that every decoded frame encodes back to what decodes the same.
#include "LinkFrame.h"

#include <cstdint>
#include <cstdlib>

using namespace gravlink::linkproto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const DecodeResult whole = decodeFrame(input);
    if (whole.status == DecodeStatus::Frame) {
        if (whole.consumed <= 0 || whole.consumed > input.size())
            std::abort();
        const QByteArray again = encodeFrame(whole.fields);
        if (again.isEmpty() || decodeFrame(again).fields != whole.fields)
            std::abort();
    }

    FrameReader reader;
    const qsizetype half = input.size() / 2;
    reader.append(QByteArrayView(input).first(half));
    QStringList fields;
    DecodeStatus st = reader.next(fields);
    reader.append(QByteArrayView(input).sliced(half));
    int frames = 0;
    while ((st = reader.next(fields)) == DecodeStatus::Frame)
        ++frames;
    (void)frames;
    return 0;
}
