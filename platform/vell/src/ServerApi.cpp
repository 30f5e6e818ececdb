// The server's side of a connection: VellListen, VellGetName,
// VellGetDataExt, VellSendDataExt, VellClose, VellGetSocket,
// VellCheckConnection.
//
// Written over plain POSIX sockets without Qt and without an event loop:
// the library is loaded into foreign processes, and VellListen must answer
// at once, so it reads only what the socket already holds.

#include "Objects.h"
#include "Posix.h"
#include "SpaceOps.h"
#include "VellWire.h"
#include "vell32.h"
#include "vell32_status.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace vell;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// How much VellCheckConnection reads ahead of the open call. A caller that
// sends more than this while its call waits is not read further until the
// call is answered, so that it cannot make the server hold unbounded input.
constexpr size_t kReadAhead = 64 * 1024;

// Sends an error frame for the call at hand. A failure to send makes the
// connection unusable, but the caller's own result stays what it was.
void sendError(ServerConnection &c, int16_t status, const std::string &text)
{
    c.out.clear();
    wire::appendError(c.out, uint16_t(status), text);
    const IoResult r = sendAll(c.fd, c.out.data(), c.out.size(), Deadline(c.sendTimeoutMs));
    if (r != IoResult::Ok && c.broken == 0)
        c.broken = r == IoResult::Closed ? VELL_E_CLOSED : VELL_E_IO;
}

void finishCall(ServerConnection &c)
{
    if (!c.frameConsumed)
        c.in.consume(c.frameSize);
    c.hasCall = false;
    c.frameConsumed = false;
    c.frameSize = 0;
    c.functionName.clear();
}

// The peer gets the reason when the frame's boundaries are still known;
// after that nothing more is read from it.
int16_t breakConnection(ServerConnection &c, int16_t status, const std::string &text)
{
    if (!text.empty())
        sendError(c, status, text);
    c.broken = status;
    return status;
}

// An open call that will not be answered any more. One whose tables the
// server never received was not served; one it received was dropped, or
// the server ended while it waited: the caller learns which.
void answerOpenCall(ServerConnection &c, bool serverEnds)
{
    if (!c.frameConsumed)
        sendError(c, VELL_E_NOT_SERVED, "function not served");
    else
        sendError(c, VELL_E_DROPPED,
                  serverEnds ? "the server ended while the call was open"
                             : "call dropped by the server");
}

int16_t usable(const std::shared_ptr<ServerConnection> &c)
{
    if (!c)
        return VELL_E_BAD_HANDLE;
    return c->broken;
}

int16_t poll(ServerConnection &c)
{
    for (;;) {
        size_t frameSize = 0;
        const wire::Decode peeked = wire::peekFrame(c.in.data(), c.in.size(), frameSize);
        if (peeked == wire::Decode::TooLarge)
            return breakConnection(c, VELL_E_FRAME_TOO_LARGE,
                                   "frame too large (at most " +
                                       std::to_string(wire::kMaxFrameBody) + " bytes)");
        if (peeked == wire::Decode::Malformed)
            return breakConnection(c, VELL_E_MALFORMED, "empty frame");
        if (peeked == wire::Decode::Ok) {
            wire::Frame frame;
            const wire::Decode head = wire::decodeCallHead(c.in.data(), frameSize, frame);
            if (head == wire::Decode::UnknownType)
                return breakConnection(c, VELL_E_PROTOCOL, "unknown frame type");
            if (head != wire::Decode::Ok)
                return breakConnection(c, VELL_E_MALFORMED, "malformed function name");
            if (frame.type != wire::FrameType::Call)
                return breakConnection(c, VELL_E_PROTOCOL, "only call frames go to a server");
            c.functionName.assign(frame.functionName);
            c.frameSize = frameSize;
            c.frameConsumed = false;
            c.hasCall = true;
            return VELL_OK;
        }

        // Room for the whole frame once its length is known, so that it is
        // read with as few calls as the kernel allows.
        const size_t want = frameSize > c.in.size() ? frameSize - c.in.size() : 0;
        try {
            c.in.reserveRoom(want > kReadChunk ? want : kReadChunk);
        } catch (const std::bad_alloc &) {
            return breakConnection(c, VELL_E_NO_MEMORY, "out of memory");
        }
        const ssize_t n = ::recv(c.fd, c.in.writePtr(), c.in.room(), MSG_DONTWAIT);
        if (n > 0) {
            c.in.produced(size_t(n));
            continue;
        }
        if (n == 0)
            return breakConnection(c, c.in.size() > 0 ? VELL_E_TRUNCATED : VELL_E_CLOSED, {});
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return VELL_NOTHING_WAITING;
        if (errno == EINTR)
            continue;
        return breakConnection(c, errno == ECONNRESET ? VELL_E_CLOSED : VELL_E_IO, {});
    }
}

} // namespace

extern "C" {

VellStatus VellListen(VellHandle connection)
{
    const std::shared_ptr<ServerConnection> c = Registry::instance().server(connection);
    if (const int16_t s = usable(c))
        return s;
    // A call that was reported before and is still unanswered will not be
    // answered any more: tell its caller instead of leaving it waiting.
    if (c->hasCall) {
        answerOpenCall(*c, false);
        finishCall(*c);
        if (c->broken)
            return c->broken;
    }
    return poll(*c);
}

VellStatus VellGetName(VellHandle connection, char *nameBuffer)
{
    const std::shared_ptr<ServerConnection> c = Registry::instance().server(connection);
    if (const int16_t s = usable(c))
        return s;
    if (!nameBuffer)
        return VELL_E_BAD_ARGUMENT;
    if (!c->hasCall)
        return VELL_E_NO_CALL;
    const size_t n = c->functionName.size(); // at most VELL_NAME_BUFFER_SIZE
    std::memcpy(nameBuffer, c->functionName.data(), n);
    if (n < VELL_NAME_BUFFER_SIZE)
        nameBuffer[n] = '\0';
    return VELL_OK;
}

VellStatus VellGetDataExt(VellHandle connection, VellHandle space)
{
    const std::shared_ptr<ServerConnection> c = Registry::instance().server(connection);
    if (const int16_t s = usable(c))
        return s;
    const std::shared_ptr<Space> sp = Registry::instance().space(space);
    if (!sp)
        return VELL_E_BAD_HANDLE;
    if (!c->hasCall || c->frameConsumed)
        return VELL_E_NO_CALL;

    // A call that cannot be received is answered here and now: the caller
    // learns why, and the connection goes on with the next frame.
    wire::Frame frame;
    int16_t status = VELL_OK;
    std::string why;
    if (wire::decodeFrame(c->in.data(), c->frameSize, frame) != wire::Decode::Ok) {
        status = VELL_E_MALFORMED;
        why = "malformed call: a count or length does not fit the frame";
    } else {
        status = matchTables(*sp, frame.tables, why);
        if (status == VELL_OK) {
            status = fillTables(*sp, frame.tables);
            why = "out of memory";
        }
    }
    if (status != VELL_OK) {
        sendError(*c, status, why);
        finishCall(*c);
        return status;
    }
    c->in.consume(c->frameSize);
    c->frameConsumed = true;
    return VELL_OK;
}

VellStatus VellSendDataExt(VellHandle connection, VellHandle space)
{
    const std::shared_ptr<ServerConnection> c = Registry::instance().server(connection);
    if (const int16_t s = usable(c))
        return s;
    const std::shared_ptr<Space> sp = Registry::instance().space(space);
    if (!sp)
        return VELL_E_BAD_HANDLE;
    if (!c->hasCall)
        return VELL_E_NO_CALL;

    std::vector<wire::TableRef> refs;
    std::string why;
    if (const int16_t s = tableRefs(*sp, refs, why))
        return s; // the call stays open; the next poll answers it
    c->out.clear();
    if (!wire::appendReply(c->out, refs)) {
        sendError(*c, VELL_E_FRAME_TOO_LARGE, "reply too large");
        finishCall(*c);
        return VELL_E_FRAME_TOO_LARGE;
    }
    const IoResult r = sendAll(c->fd, c->out.data(), c->out.size(), Deadline(c->sendTimeoutMs));
    finishCall(*c);
    if (r == IoResult::Ok)
        return VELL_OK;
    c->broken = r == IoResult::TimedOut ? VELL_E_TIMEOUT
                : r == IoResult::Closed ? VELL_E_CLOSED
                                        : VELL_E_IO;
    return c->broken;
}

VellStatus VellClose(VellHandle connection)
{
    if (connection == 0)
        return VELL_OK;
    const std::shared_ptr<ServerConnection> c = Registry::instance().takeServer(connection);
    if (!c)
        return VELL_E_BAD_HANDLE;
    if (c->hasCall && c->broken == 0) {
        if (c->frameConsumed)
            answerOpenCall(*c, true);
        else
            sendError(*c, VELL_E_NOT_SERVED, "function not served");
    }
    ::close(c->fd);
    c->fd = -1;
    return VELL_OK;
}

int32_t VellGetSocket(VellHandle connection)
{
    if (const auto s = Registry::instance().server(connection))
        return s->fd;
    if (const auto c = Registry::instance().client(connection))
        return c->fd;
    return -1;
}

VellStatus VellCheckConnection(VellHandle connection)
{
    const std::shared_ptr<ServerConnection> c = Registry::instance().server(connection);
    if (const int16_t s = usable(c))
        return s;
    // The bytes of an open call that has not been received yet are not
    // read-ahead; they stay until VellGetDataExt or the next poll.
    const size_t held = c->hasCall && !c->frameConsumed ? c->frameSize : 0;
    for (;;) {
        if (c->in.size() >= held + kReadAhead)
            return VELL_NOTHING_WAITING;
        try {
            c->in.reserveRoom(kReadChunk);
        } catch (const std::bad_alloc &) {
            return VELL_NOTHING_WAITING;
        }
        const ssize_t n = ::recv(c->fd, c->in.writePtr(), c->in.room(), MSG_DONTWAIT);
        if (n > 0) {
            c->in.produced(size_t(n));
            continue;
        }
        if (n == 0)
            return breakConnection(*c, c->in.size() > held ? VELL_E_TRUNCATED : VELL_E_CLOSED, {});
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return VELL_OK;
        if (errno == EINTR)
            continue;
        return breakConnection(*c, errno == ECONNRESET ? VELL_E_CLOSED : VELL_E_IO, {});
    }
}

} // extern "C"
