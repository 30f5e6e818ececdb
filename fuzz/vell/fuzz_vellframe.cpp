// The frame decoder on arbitrary bytes: it must never read outside them, and
// every frame it accepts must encode back to the very same bytes, except
// that a call's function name ends at its first NUL.

#include "VellWire.h"

#include <cstdlib>
#include <cstring>

using namespace vell::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Hello hello;
    (void)decodeHello(data, size, hello);

    size_t frameSize = 0;
    if (peekFrame(data, size, frameSize) != Decode::Ok)
        return 0;
    Frame head;
    (void)decodeCallHead(data, frameSize, head);
    Frame frame;
    if (decodeFrame(data, frameSize, frame) != Decode::Ok)
        return 0;

    // A name sent from a NUL-padded buffer: the name is what stands before
    // the first NUL, and the frame encodes back once that is put in again.
    std::string name(frame.functionName);
    if (frame.type == FrameType::Call) {
        const size_t nameLength = size_t(data[5]) << 8 | data[6];
        const char *raw = reinterpret_cast<const char *>(data) + 7;
        const void *nul = std::memchr(raw, 0, nameLength);
        const size_t cut = nul ? size_t(static_cast<const char *>(nul) - raw) : nameLength;
        if (frame.functionName != std::string_view(raw, cut))
            std::abort();
        name.assign(raw, nameLength);
    }

    std::vector<TableRef> refs;
    for (const TableView &t : frame.tables)
        refs.push_back({t.name, t.lineLength, t.lineCount, t.data});
    std::string again;
    bool encoded = false;
    switch (frame.type) {
    case FrameType::Call:
        // The encoder refuses a NUL in a name, as a caller of ours never
        // sends one; the bytes behind the name are compared from here.
        encoded = name.find('\0') != std::string::npos
                      ? appendCall(again, std::string(name.size(), 'N'), refs)
                      : appendCall(again, name, refs);
        if (encoded && again.size() == frameSize)
            std::memcpy(again.data() + 7, name.data(), name.size());
        break;
    case FrameType::Reply:
        encoded = appendReply(again, refs);
        break;
    case FrameType::Error:
        encoded = appendError(again, frame.errorStatus, frame.errorText);
        break;
    }
    if (!encoded || again.size() != frameSize || std::memcmp(again.data(), data, frameSize) != 0)
        std::abort();
    return 0;
}
