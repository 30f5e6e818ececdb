#pragma once

// Encoder and decoder of the remote-call wire protocol. Plain C++ without
// I/O, so that the library, its tests and the fuzz target share one copy of
// every length check. The byte layout is described in
// docs/remote-call-protocol.md; everything multi-byte is big-endian.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell::wire {

inline constexpr uint16_t kVersion = 1;
// Bytes after a frame's length field; anything longer is refused before a
// byte of it is buffered.
inline constexpr uint32_t kMaxFrameBody = 16u * 1024u * 1024u;
inline constexpr size_t kLengthFieldSize = 4;
inline constexpr size_t kHelloSize = 8;
inline constexpr size_t kMaxFunctionName = 256;
inline constexpr size_t kMaxTableName = 255;

enum class FrameType : uint8_t
{
    Call = 1,
    Reply = 2,
    Error = 3
};

enum class HelloResult : uint16_t
{
    Accepted = 0,
    VersionNotSupported = 1
};

// Results of the decoders; the library maps them to its status codes.
enum class Decode
{
    Ok,
    NeedMore,    // not all bytes of the frame are there yet
    TooLarge,    // length field over kMaxFrameBody
    Malformed,   // a count or length that does not fit, or trailing bytes
    UnknownType, // a frame type byte this version does not know
    BadMagic,    // a hello that does not start with "VELL"
};

// A table as it lies in a frame: the bytes are not copied.
struct TableView
{
    std::string_view name;
    uint32_t lineLength = 0;
    uint32_t lineCount = 0;
    const unsigned char *data = nullptr; // lineLength * lineCount bytes
};

// A table to encode.
struct TableRef
{
    std::string_view name;
    uint32_t lineLength = 0;
    uint32_t lineCount = 0;
    const unsigned char *data = nullptr;
};

struct Frame
{
    FrameType type = FrameType::Call;
    std::string_view functionName; // Call
    std::vector<TableView> tables; // Call, Reply
    uint16_t errorStatus = 0;      // Error
    std::string_view errorText;    // Error
};

struct Hello
{
    uint16_t version = 0;
    uint16_t word = 0; // flags from the client, result from the server
};

// Looks at the start of a byte stream. On Ok, frameSize is the whole
// frame's size (length field included).
Decode peekFrame(const unsigned char *data, size_t size, size_t &frameSize);

// Decodes one whole frame (length field included, exactly frameSize bytes
// as peekFrame gave). Views point into data.
Decode decodeFrame(const unsigned char *data, size_t size, Frame &frame);

// Decodes only the frame type and, for a call, the function name; the
// tables are left for later so that a poll stays cheap.
Decode decodeCallHead(const unsigned char *data, size_t size, Frame &frame);

Decode decodeHello(const unsigned char *data, size_t size, Hello &hello);

// The encoders append to out. They return false, leaving out as it was,
// when the frame would exceed kMaxFrameBody or a name is too long.
bool appendCall(std::string &out, std::string_view functionName,
                const std::vector<TableRef> &tables);
bool appendReply(std::string &out, const std::vector<TableRef> &tables);
bool appendError(std::string &out, uint16_t status, std::string_view text);
void appendHello(std::string &out, uint16_t version, uint16_t word);

} // namespace vell::wire
