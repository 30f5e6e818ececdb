#pragma once

// The command-line text of VellAcceptExt: blank-separated key=value tokens
// (see docs/remote-call-protocol.md, "Accept options").

#include <cstdint>
#include <string>

namespace vell {

inline constexpr const char *kDefaultHost = "127.0.0.1";
inline constexpr uint16_t kDefaultPort = 33300;

struct AcceptOptions
{
    std::string host = kDefaultHost;
    uint16_t port = kDefaultPort;
    int acceptTimeoutMs = -1; // wait forever
    int handshakeTimeoutMs = 5000;
    int sendTimeoutMs = 30000;
    std::string portFile;
};

// False with a one-line reason in `error` on an unknown key, a repeated
// key, a token without '=', or a value out of range.
bool parseAcceptOptions(const char *text, AcceptOptions &options, std::string &error);

} // namespace vell
