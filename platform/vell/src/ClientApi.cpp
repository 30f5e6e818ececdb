// The calling side: VellClientOpen, VellClientCall, VellClientErrorText,
// VellClientClose, VellStatusText.

#include "Objects.h"
#include "Posix.h"
#include "SpaceOps.h"
#include "VellWire.h"
#include "vellclient.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace vell;

namespace {

// The least room made before each recv, so that a short reply can arrive in one read.
constexpr size_t kReadChunk = 64 * 1024;

// Cuts the text to fit and always ends it with a NUL: with size 8, a text of 12 bytes is copied as
// 7 bytes plus the NUL. A null buffer or a size of 0 or less means the caller wants no text.
void copyText(const std::string &text, char *buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return;
    const size_t n = text.size() < size_t(size) ? text.size() : size_t(size) - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Connects one address within the deadline; -1 with errno-based text.
int connectAddress(const addrinfo &a, const Deadline &deadline, std::string &why)
{
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait below is bounded
    // by the deadline instead of the kernel's own connect time-out.
    const int fd =
        ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0) {
        why = lastError();
        return -1;
    }
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            why = lastError();
            ::close(fd);
            return -1;
        }
        // The socket turns writable when the connect has finished, whether it succeeded or not.
        const IoResult w = waitFor(fd, POLLOUT, deadline);
        // Takes the outcome of the finished connect from SO_ERROR; 0 there means connected. This
        // is a separate error number, which is why it goes through strerror and not through
        // lastError, which reads errno.
        int error = 0;
        socklen_t length = sizeof error;
        if (w == IoResult::TimedOut) {
            why = "timed out";
        } else if (w != IoResult::Ok ||
                   ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            why = lastError();
        } else if (error != 0) {
            why = std::strerror(error);
        }
        if (w != IoResult::Ok || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// The socket's own time-outs serve the wait for a reply, so that a call
// costs one send and one receive and no extra poll.
void applyTimeout(ClientConnection &c, int timeoutMs)
{
    // Repeated calls with the same time-out skip both setsockopt calls.
    if (c.timeoutMs == timeoutMs)
        return;
    // A zero timeval means no time-out to the kernel, so a negative timeoutMs leaves it zero and
    // the socket waits forever.
    timeval tv{};
    if (timeoutMs >= 0) {
        // A time-out of 0 must become 1 ms, since a zero timeval would wait forever. For example,
        // 2500 ms is split into 2 s and 500,000 us.
        const int ms = timeoutMs == 0 ? 1 : timeoutMs;
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    c.timeoutMs = timeoutMs;
}

// Records the text for VellClientErrorText and hands the status back, so callers can return it
// directly. With `breaks` set the status is also kept in c.broken, and each later VellClientCall
// then returns it without touching the socket. Pass true when the byte stream may no longer stand
// at a frame boundary.
int16_t fail(ClientConnection &c, int16_t status, std::string why, bool breaks)
{
    c.errorText = std::move(why);
    if (breaks)
        c.broken = status;
    return status;
}

// Sends c.out completely, going on after partial writes. Each failure breaks the connection,
// because the server may hold part of a frame and the next call's bytes would be taken as its
// rest.
int16_t sendFrame(ClientConnection &c)
{
    const char *p = c.out.data();
    size_t left = c.out.size();
    while (left > 0) {
        const ssize_t n = ::send(c.fd, p, left, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            // A signal interrupted the send before any byte was taken, so the same range is tried
            // again.
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // On a blocking socket this is how SO_SNDTIMEO reports that its time ran out.
            return fail(c, VELL_E_TIMEOUT, "the server did not take the call in time", true);
        } else {
            return fail(c, VELL_E_CLOSED, "connection lost while sending: " + lastError(), true);
        }
    }
    return VELL_OK;
}

// Reads until one whole frame is buffered; frameSize is its size.
int16_t receiveFrame(ClientConnection &c, int timeoutMs, size_t &frameSize)
{
    // The socket's time-out limits one recv only; this deadline also covers a reply that trickles
    // in over many of them.
    const Deadline deadline(timeoutMs);
    for (;;) {
        frameSize = 0;
        const wire::Decode d = wire::peekFrame(c.in.data(), c.in.size(), frameSize);
        if (d == wire::Decode::Ok)
            return VELL_OK;
        // Without a valid length the end of this frame is unknown, so nothing after it could be
        // read either.
        if (d != wire::Decode::NeedMore)
            return fail(c, VELL_E_BAD_REPLY, "malformed reply: bad frame length", true);
        // Once the length is known, room is made for the whole rest: with 65,536 of 200,000 bytes
        // held, that is 134,464. Until then frameSize stays below the held size or at 0, and the
        // chunk size applies.
        const size_t want = frameSize > c.in.size() ? frameSize - c.in.size() : 0;
        try {
            c.in.reserveRoom(want > kReadChunk ? want : kReadChunk);
        } catch (const std::bad_alloc &) {
            return fail(c, VELL_E_NO_MEMORY, "out of memory", true);
        }
        const ssize_t n = ::recv(c.fd, c.in.writePtr(), c.in.room(), 0);
        if (n > 0) {
            c.in.produced(size_t(n));
            // Checked only after new bytes came in. If they completed the frame, it is still
            // accepted although the deadline has passed.
            if (deadline.passed() &&
                wire::peekFrame(c.in.data(), c.in.size(), frameSize) == wire::Decode::NeedMore)
                break;
            continue;
        }
        // An orderly close between frames is told apart from one that cuts a reply short: bytes
        // left in the buffer mean the latter.
        if (n == 0)
            return fail(c, c.in.size() ? VELL_E_TRUNCATED : VELL_E_CLOSED,
                        "the server closed the connection", true);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        return fail(c, VELL_E_IO, "receive failed: " + lastError(), true);
    }
    // A time-out breaks the connection: the reply could still arrive later and would be taken as
    // the answer to the next call.
    return fail(c, VELL_E_TIMEOUT, "no answer within " + std::to_string(timeoutMs) + " ms", true);
}

} // namespace

extern "C" {

// Resolves the host, connects, shakes hands and only then registers the connection, so a handle
// always stands for a finished handshake. Returns 0 on failure, with the reason in errorText if
// the caller gave a buffer.
VellHandle VellClientOpen(const char *host, int32_t port, int32_t timeoutMs, char *errorText,
                          int32_t errorTextSize)
{
    // Empties the caller's buffer first, so that it holds no stale text after a success.
    copyText({}, errorText, errorTextSize);
    if (!host || !*host || port < 1 || port > 65535) {
        copyText("no host given, or port out of range 1 to 65535", errorText, errorTextSize);
        return 0;
    }
    const std::string where = std::string(host) + " port " + std::to_string(port);
    addrinfo hints{};
    // Allows both IPv4 and IPv6 addresses.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int gai = ::getaddrinfo(host, std::to_string(port).c_str(), &hints, &found);
    if (gai != 0) {
        copyText("cannot resolve " + std::string(host) + ": " + ::gai_strerror(gai), errorText,
                 errorTextSize);
        return 0;
    }
    // One deadline is shared by all connect attempts and the handshake, so a slow first address
    // leaves less time for the next. Name resolution is already done and does not count.
    const Deadline deadline(timeoutMs);
    std::string why = "no address";
    int fd = -1;
    // Tries the addresses in the resolver's order until one connects. If none does, `why` holds
    // the reason of the last attempt.
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next)
        fd = connectAddress(*a, deadline, why);
    ::freeaddrinfo(found);
    if (fd < 0) {
        copyText("cannot connect to " + where + ": " + why, errorText, errorTextSize);
        return 0;
    }

    // The hello goes out first, and an answer of exactly kHelloSize bytes is read; reading more
    // could swallow bytes that belong to a later frame.
    std::string hello;
    wire::appendHello(hello, wire::kVersion, 0);
    unsigned char answer[wire::kHelloSize];
    IoResult r = sendAll(fd, hello.data(), hello.size(), deadline);
    if (r == IoResult::Ok)
        r = recvExact(fd, answer, sizeof answer, deadline);
    wire::Hello h;
    std::string failure;
    if (r == IoResult::TimedOut)
        failure = "no handshake answer from " + where + " in time";
    else if (r != IoResult::Ok)
        failure = "the server at " + where + " closed the connection during the handshake";
    else if (wire::decodeHello(answer, sizeof answer, h) != wire::Decode::Ok)
        failure = "the server at " + where + " does not speak the remote-call protocol";
    else if (h.word != uint16_t(wire::HelloResult::Accepted))
        failure = "the server at " + where + " does not support protocol version " +
                  std::to_string(wire::kVersion) + " (it speaks " + std::to_string(h.version) + ")";
    if (!failure.empty()) {
        ::close(fd);
        copyText(failure, errorText, errorTextSize);
        return 0;
    }
    setNoDelay(fd);
    // Back to blocking mode, since SO_RCVTIMEO and SO_SNDTIMEO, on which calls rely, have no
    // effect on a non-blocking socket.
    setNonBlocking(fd, false);
    try {
        auto c = std::make_shared<ClientConnection>();
        c->fd = fd;
        return Registry::instance().addClient(std::move(c));
    } catch (const std::bad_alloc &) {
        ::close(fd);
        copyText("out of memory", errorText, errorTextSize);
        return 0;
    }
}

// Sends the input tables of the space as one call frame and blocks until the reply has been read
// back into the same space. Failures found before sending leave the connection usable, as no byte
// has gone out.
VellStatus VellClientCall(VellHandle connection, const char *functionName, VellHandle space,
                          int32_t timeoutMs)
{
    const std::shared_ptr<ClientConnection> c = Registry::instance().client(connection);
    if (!c)
        return VELL_E_BAD_HANDLE;
    // Drops the previous call's text, which also ends the use of a pointer obtained earlier from
    // VellClientErrorText.
    c->errorText.clear();
    if (c->broken)
        return fail(*c, c->broken, "the connection is no longer usable", false);
    const std::shared_ptr<Space> sp = Registry::instance().space(space);
    if (!sp)
        return fail(*c, VELL_E_BAD_HANDLE, "unknown parameter space", false);
    const size_t nameLength = functionName ? std::strlen(functionName) : 0;
    if (nameLength == 0 || nameLength > wire::kMaxFunctionName)
        return fail(*c, VELL_E_BAD_ARGUMENT, "the function name must have 1 to 256 bytes", false);

    std::vector<wire::TableRef> refs;
    std::string why;
    if (const int16_t s = tableRefs(*sp, refs, why))
        return fail(*c, s, why, false);
    c->out.clear();
    if (!wire::appendCall(c->out, std::string_view(functionName, nameLength), refs))
        return fail(*c, VELL_E_FRAME_TOO_LARGE,
                    "the call is larger than " + std::to_string(wire::kMaxFrameBody) + " bytes",
                    false);
    // Must come before sending, since it sets the time-out for both directions.
    applyTimeout(*c, timeoutMs);
    if (const int16_t s = sendFrame(*c))
        return s;
    size_t frameSize = 0;
    if (const int16_t s = receiveFrame(*c, timeoutMs, frameSize))
        return s;

    wire::Frame frame;
    const wire::Decode d = wire::decodeFrame(c->in.data(), frameSize, frame);
    int16_t status = VELL_OK;
    if (d != wire::Decode::Ok) {
        status = fail(*c, VELL_E_BAD_REPLY, "malformed reply frame", true);
    } else if (frame.type == wire::FrameType::Error) {
        // An error frame must not look like a success or an idle poll to the caller, so these two
        // codes are replaced.
        int16_t code = int16_t(frame.errorStatus);
        if (code == VELL_OK || code == VELL_NOTHING_WAITING)
            code = VELL_E_PROTOCOL;
        status = fail(*c, code,
                      "server error " + std::to_string(code) + ": " + std::string(frame.errorText),
                      false);
    } else if (frame.type != wire::FrameType::Reply) {
        status = fail(*c, VELL_E_PROTOCOL, "the server sent a call instead of a reply", true);
    } else if (const int16_t m = matchTables(*sp, frame.tables, why)) {
        (void)m;
        // The frame was read completely and the stream is still in step, so a mismatch fails this
        // call but not the connection. Matching comes first, so fillTables sees only tables that
        // fit the space.
        status = fail(*c, VELL_E_BAD_REPLY, "reply does not match the call: " + why, false);
    } else if (const int16_t f = fillTables(*sp, frame.tables)) {
        status = fail(*c, f, "out of memory", false);
    }
    // Reached by every outcome of decoding, so the next call does not find this frame again.
    c->in.consume(frameSize);
    return status;
}

// The pointer is good until the next call on this connection changes the text or VellClientClose
// releases it. An unknown handle gives an empty string, not null.
const char *VellClientErrorText(VellHandle connection)
{
    const std::shared_ptr<ClientConnection> c = Registry::instance().client(connection);
    // The connection lives on in the registry, so the text outlives this call.
    return c ? c->errorText.c_str() : "";
}

// Closing handle 0 succeeds and does nothing.
VellStatus VellClientClose(VellHandle connection)
{
    if (connection == 0)
        return VELL_OK;
    // Taking the handle out of the registry first means a second close finds nothing and cannot
    // close a descriptor number that is in use again.
    const std::shared_ptr<ClientConnection> c = Registry::instance().takeClient(connection);
    if (!c)
        return VELL_E_BAD_HANDLE;
    ::close(c->fd);
    return VELL_OK;
}

// Returns string literals, which the caller must not free; a status without a case gets a text
// too, so the result is never null.
const char *VellStatusText(VellStatus status)
{
    switch (status) {
    case VELL_OK:
        return "success";
    case VELL_NOTHING_WAITING:
        return "nothing waiting yet";
    case VELL_E_BAD_HANDLE:
        return "null or unknown handle";
    case VELL_E_NO_CALL:
        return "no call waiting";
    case VELL_E_BAD_ARGUMENT:
        return "argument out of range";
    case VELL_E_NO_MEMORY:
        return "out of memory";
    case VELL_E_CLOSED:
        return "connection closed by the peer";
    case VELL_E_IO:
        return "socket error";
    case VELL_E_PROTOCOL:
        return "protocol error";
    case VELL_E_FRAME_TOO_LARGE:
        return "frame too large";
    case VELL_E_MALFORMED:
        return "malformed frame";
    case VELL_E_TABLE_MISSING:
        return "declared table missing";
    case VELL_E_LINE_LENGTH:
        return "line length differs from the declared one";
    case VELL_E_TABLE_NAME:
        return "table name differs from the declared one";
    case VELL_E_TIMEOUT:
        return "time-out";
    case VELL_E_NOT_SERVED:
        return "function not served";
    case VELL_E_TRUNCATED:
        return "connection closed in the middle of a frame";
    case VELL_E_TABLE_COUNT:
        return "more tables than declared";
    case VELL_E_BAD_REPLY:
        return "malformed reply";
    case VELL_E_DROPPED:
        return "the server ended or dropped the call";
        return "handshake failed";
        return "server not reachable";
    default:
        return "unknown status";
    }
}

} // extern "C"
