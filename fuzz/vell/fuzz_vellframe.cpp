// The frame decoder on arbitrary bytes: it must never read outside them, and
// every frame it accepts must encode back to the very same bytes.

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

    std::vector<TableRef> refs;
    for (const TableView &t : frame.tables)
        refs.push_back({t.name, t.lineLength, t.lineCount, t.data});
    std::string again;
    bool encoded = false;
    switch (frame.type) {
    case FrameType::Call:
        encoded = appendCall(again, frame.functionName, refs);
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
