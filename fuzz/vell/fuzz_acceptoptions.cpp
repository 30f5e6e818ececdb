// The accept text comes from whoever starts the server: any bytes must give
// either options within their ranges or a one-line reason, never a crash.

#include "AcceptOptions.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    vell::AcceptOptions options;
    std::string error;
    if (vell::parseAcceptOptions(text.c_str(), options, error)) {
        if (!error.empty() || options.handshakeTimeoutMs < 0 || options.sendTimeoutMs < 0)
            std::abort();
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        std::abort();
    }
    return 0;
}
