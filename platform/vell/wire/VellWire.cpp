/*
 * Turns calls, replies and errors into length-prefixed binary frames and back, and handles the
 * separate hello message. Numbers are written with the high byte first, and a frame's length
 * counts the bytes after the length field: a type byte, then the content. A receiver can use
 * peekFrame to find where a frame ends in its buffer and then pass exactly that frame to
 * decodeFrame. Decoded table lines point into the caller's buffer, which must outlive them. The
 * encoders append to a string, so several messages can be gathered in one.
 */
#include "VellWire.h"

#include <cstring>

namespace vell::wire {

namespace {

constexpr unsigned char kMagic[4] = {'V', 'E', 'L', 'L'};

// A bounded reader: every read checks the bytes that are left, so that no
// field can send the decoder past the end of the frame.
class Reader
{
public:
    Reader(const unsigned char *data, size_t size) : p_(data), left_(size) {}

    bool u8(uint8_t &v)
    {
        if (left_ < 1)
            return false;
        v = p_[0];
        advance(1);
        return true;
    }
    // The bytes 0x01 0x02 give 258. As with the other reads, failure leaves both the value and the
    // position unchanged.
    bool u16(uint16_t &v)
    {
        if (left_ < 2)
            return false;
        v = static_cast<uint16_t>((p_[0] << 8) | p_[1]);
        advance(2);
        return true;
    }
    bool u32(uint32_t &v)
    {
        if (left_ < 4)
            return false;
        // Each byte is widened to unsigned first, as shifting a promoted signed int by 24 could
        // run into its sign bit.
        v = (uint32_t(p_[0]) << 24) | (uint32_t(p_[1]) << 16) | (uint32_t(p_[2]) << 8) |
            uint32_t(p_[3]);
        advance(4);
        return true;
    }
    // Hands out a pointer into the frame without copying. A length of 0 succeeds.
    bool bytes(size_t n, const unsigned char *&out)
    {
        if (left_ < n)
            return false;
        out = p_;
        advance(n);
        return true;
    }
    size_t left() const { return left_; }

private:
    // Callers compare n with left_ first; otherwise the unsigned subtraction would wrap to a huge
    // remainder.
    void advance(size_t n)
    {
        p_ += n;
        left_ -= n;
    }
    const unsigned char *p_;
    size_t left_;
};

void putU16(std::string &out, uint16_t v)
{
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

void putU32(std::string &out, uint32_t v)
{
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
}

// Overwrites four bytes already in the string, for a length known only after the content is
// written.
void patchU32(std::string &out, size_t at, uint32_t v)
{
    out[at] = static_cast<char>(v >> 24);
    out[at + 1] = static_cast<char>((v >> 16) & 0xff);
    out[at + 2] = static_cast<char>((v >> 8) & 0xff);
    out[at + 3] = static_cast<char>(v & 0xff);
}

std::string_view view(const unsigned char *p, size_t n)
{
    return {reinterpret_cast<const char *>(p), n};
}

// Reads a count, then for each table the name length, name, line length, line count and lines. The
// 10 bytes are 2 for the name length and 4 each for the other two numbers, so three tables need at
// least 30. After a failure, tables may hold the entries read so far.
Decode readTables(Reader &r, std::vector<TableView> &tables)
{
    uint16_t count = 0;
    if (!r.u16(count))
        return Decode::Malformed;
    tables.clear();
    // Each table takes at least 10 bytes; a count that cannot fit is
    // refused before anything is reserved for it.
    if (size_t(count) * 10u > r.left())
        return Decode::Malformed;
    tables.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        TableView t;
        uint16_t nameLength = 0;
        const unsigned char *name = nullptr;
        if (!r.u16(nameLength) || nameLength > kMaxTableName || !r.bytes(nameLength, name))
            return Decode::Malformed;
        if (!r.u32(t.lineLength) || !r.u32(t.lineCount))
            return Decode::Malformed;
        // With a line length of 0 the total would be 0 whatever the line count, so a tiny frame
        // could claim billions of lines.
        if (t.lineLength == 0)
            return Decode::Malformed;
        // 64-bit product: two 32-bit fields cannot overflow it.
        const uint64_t total = uint64_t(t.lineLength) * uint64_t(t.lineCount);
        // Compared in 64 bits before the cast to size_t, which could cut the value on a 32-bit
        // platform.
        if (total > r.left())
            return Decode::Malformed;
        if (!r.bytes(static_cast<size_t>(total), t.data))
            return Decode::Malformed;
        t.name = view(name, nameLength);
        tables.push_back(t);
    }
    return Decode::Ok;
}

// Expects the buffer to hold exactly one frame and leaves the reader just behind the type byte or,
// for a call, behind the function name.
Decode readHead(Reader &r, Frame &frame)
{
    uint32_t length = 0;
    if (!r.u32(length))
        return Decode::NeedMore;
    if (length > kMaxFrameBody)
        return Decode::TooLarge;
    // A length of 10 with 6 bytes left needs more data; with 12 left the frame is malformed.
    if (length != r.left())
        return length > r.left() ? Decode::NeedMore : Decode::Malformed;
    uint8_t type = 0;
    if (!r.u8(type))
        return Decode::Malformed;
    switch (type) {
    case uint8_t(FrameType::Call): {
        frame.type = FrameType::Call;
        uint16_t nameLength = 0;
        const unsigned char *name = nullptr;
        if (!r.u16(nameLength) || nameLength == 0 || nameLength > kMaxFunctionName ||
            !r.bytes(nameLength, name))
            return Decode::Malformed;
        // A caller may send its name from a fixed, NUL-padded buffer: the
        // name is what stands before the first NUL, as in a C string.
        const void *nul = std::memchr(name, 0, nameLength);
        frame.functionName =
            view(name, nul ? size_t(static_cast<const unsigned char *>(nul) - name) : nameLength);
        return Decode::Ok;
    }
    case uint8_t(FrameType::Reply):
        frame.type = FrameType::Reply;
        return Decode::Ok;
    case uint8_t(FrameType::Error):
        frame.type = FrameType::Error;
        return Decode::Ok;
    default:
        return Decode::UnknownType;
    }
}

// Computes the size of what putTables will write: 2 for the count, then 10 plus name and lines for
// each table. One table ET_WEIGHT with two 88-byte lines takes 2 + 10 + 9 + 176 = 197 bytes.
bool tablesSize(const std::vector<TableRef> &tables, uint64_t &size)
{
    if (tables.size() > 0xffff)
        return false;
    size = 2;
    for (const TableRef &t : tables) {
        if (t.name.size() > kMaxTableName || t.lineLength == 0)
            return false;
        size += 2 + t.name.size() + 8 + uint64_t(t.lineLength) * t.lineCount;
        // Tested after each table, which keeps the running sum far from overflowing.
        if (size > kMaxFrameBody)
            return false;
    }
    return true;
}

// Writes the layout that readTables reads. Call it only after tablesSize has accepted the tables,
// as the 16-bit casts would cut larger values.
void putTables(std::string &out, const std::vector<TableRef> &tables)
{
    putU16(out, static_cast<uint16_t>(tables.size()));
    for (const TableRef &t : tables) {
        putU16(out, static_cast<uint16_t>(t.name.size()));
        out.append(t.name);
        putU32(out, t.lineLength);
        putU32(out, t.lineCount);
        // An empty table may come with a null data pointer.
        if (t.lineCount != 0)
            out.append(reinterpret_cast<const char *>(t.data), size_t(t.lineLength) * t.lineCount);
    }
}

} // namespace

// Looks only at the length, so bytes of a following frame may already be in the buffer. Once the
// length is accepted, frameSize is set even when the answer is NeedMore, so the caller can learn
// how much to wait for.
Decode peekFrame(const unsigned char *data, size_t size, size_t &frameSize)
{
    if (size < kLengthFieldSize)
        return Decode::NeedMore;
    const uint32_t length = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) |
                            (uint32_t(data[2]) << 8) | uint32_t(data[3]);
    if (length > kMaxFrameBody)
        return Decode::TooLarge;
    // Even the smallest frame has a type byte.
    if (length == 0)
        return Decode::Malformed;
    frameSize = kLengthFieldSize + length;
    return size < frameSize ? Decode::NeedMore : Decode::Ok;
}

// Stops before the tables and leaves them unread. Replies and errors also give Ok, so check
// frame.type before using the function name.
Decode decodeCallHead(const unsigned char *data, size_t size, Frame &frame)
{
    Reader r(data, size);
    return readHead(r, frame);
}

Decode decodeFrame(const unsigned char *data, size_t size, Frame &frame)
{
    Reader r(data, size);
    // Cleared first, so a reused Frame shows nothing from its previous content.
    frame.tables.clear();
    frame.functionName = {};
    frame.errorText = {};
    frame.errorStatus = 0;
    const Decode head = readHead(r, frame);
    if (head != Decode::Ok)
        return head;
    if (frame.type == FrameType::Error) {
        uint16_t textLength = 0;
        const unsigned char *text = nullptr;
        if (!r.u16(frame.errorStatus) || !r.u16(textLength) || !r.bytes(textLength, text))
            return Decode::Malformed;
        frame.errorText = view(text, textLength);
    } else {
        const Decode t = readTables(r, frame.tables);
        if (t != Decode::Ok)
            return t;
    }
    // Bytes left over after the content mean that the inner lengths disagree with the frame
    // length.
    return r.left() == 0 ? Decode::Ok : Decode::Malformed;
}

// Reads four magic bytes, then version and word with two bytes each. Judging the version is left
// to the caller, and bytes after the hello are ignored.
Decode decodeHello(const unsigned char *data, size_t size, Hello &hello)
{
    if (size < kHelloSize)
        return Decode::NeedMore;
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return Decode::BadMagic;
    hello.version = static_cast<uint16_t>((data[4] << 8) | data[5]);
    hello.word = static_cast<uint16_t>((data[6] << 8) | data[7]);
    return Decode::Ok;
}

// All checks come before the first write, so false leaves out unchanged. A NUL in the name is
// refused because readHead would cut the name there.
bool appendCall(std::string &out, std::string_view functionName,
                const std::vector<TableRef> &tables)
{
    uint64_t size = 0;
    if (functionName.empty() || functionName.size() > kMaxFunctionName ||
        functionName.find('\0') != std::string_view::npos || !tablesSize(tables, size))
        return false;
    // Adds the type byte, the name length and the name: the 197-byte table example with
    // HU_GET_VELL_DATA gives 197 + 3 + 16 = 216.
    size += 1 + 2 + functionName.size();
    if (size > kMaxFrameBody)
        return false;
    out.reserve(out.size() + kLengthFieldSize + size);
    putU32(out, static_cast<uint32_t>(size));
    out.push_back(static_cast<char>(FrameType::Call));
    putU16(out, static_cast<uint16_t>(functionName.size()));
    out.append(functionName);
    putTables(out, tables);
    return true;
}

bool appendReply(std::string &out, const std::vector<TableRef> &tables)
{
    uint64_t size = 0;
    if (!tablesSize(tables, size))
        return false;
    // The type byte is all that a reply adds to its tables.
    size += 1;
    if (size > kMaxFrameBody)
        return false;
    out.reserve(out.size() + kLengthFieldSize + size);
    putU32(out, static_cast<uint32_t>(size));
    out.push_back(static_cast<char>(FrameType::Reply));
    putTables(out, tables);
    return true;
}

// Text beyond 65535 bytes is cut, since its length field has 16 bits; an error can therefore
// always be encoded.
bool appendError(std::string &out, uint16_t status, std::string_view text)
{
    if (text.size() > 0xffff)
        text = text.substr(0, 0xffff);
    // Remembered because out may already hold earlier messages. The length is written as 0 and
    // patched at the end; a text of 4 bytes gives 1 + 2 + 2 + 4 = 9.
    const size_t start = out.size();
    putU32(out, 0);
    out.push_back(static_cast<char>(FrameType::Error));
    putU16(out, status);
    putU16(out, static_cast<uint16_t>(text.size()));
    out.append(text);
    patchU32(out, start, static_cast<uint32_t>(out.size() - start - kLengthFieldSize));
    return true;
}

// Has no length prefix or type byte, so it must be read with decodeHello and not as a frame.
void appendHello(std::string &out, uint16_t version, uint16_t word)
{
    out.append(reinterpret_cast<const char *>(kMagic), sizeof kMagic);
    putU16(out, version);
    putU16(out, word);
}

} // namespace vell::wire
