/*
 * Provides socket sends, receives and waits that end at a fixed point in time. The transfer loops
 * try the socket first and call waitFor only when it would block, then try again. As they share
 * the caller's Deadline, several steps in a row use up one time budget. Partial transfers are not
 * reported: after any result but Ok, the caller cannot tell how many bytes went through.
 */
#include "Posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace vell {

Deadline::Deadline(int timeoutMs)
    : never_(timeoutMs < 0),
      at_(Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs))
{
}

int Deadline::remainingMs() const
{
    if (never_)
        return -1;
    // Rounds up, so that 0.4 ms left gives 1 and not 0; otherwise poll would return before the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

bool Deadline::passed() const
{
    return !never_ && Clock::now() >= at_;
}

IoResult waitFor(int fd, short events, const Deadline &deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The remaining time is computed anew in each round, so signals do not prolong the wait.
        // With 0 left, poll still looks once.
        const int n = ::poll(&p, 1, deadline.remainingMs());
        // Also true for error and hang-up events; the send or recv that follows reports those.
        if (n > 0)
            return IoResult::Ok;
        if (n == 0)
            return IoResult::TimedOut;
        if (errno != EINTR)
            return IoResult::Failed;
    }
}

IoResult sendAll(int fd, const char *data, size_t size, const Deadline &deadline)
{
    while (size > 0) {
        // MSG_DONTWAIT keeps the deadline in force even on a blocking descriptor.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const IoResult w = waitFor(fd, POLLOUT, deadline);
            if (w != IoResult::Ok)
                return w;
            continue;
        }
        return (n < 0 && (errno == EPIPE || errno == ECONNRESET)) ? IoResult::Closed
                                                                  : IoResult::Failed;
    }
    return IoResult::Ok;
}

IoResult recvExact(int fd, unsigned char *data, size_t size, const Deadline &deadline)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return IoResult::Closed;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const IoResult w = waitFor(fd, POLLIN, deadline);
            if (w != IoResult::Ok)
                return w;
            continue;
        }
        return errno == ECONNRESET ? IoResult::Closed : IoResult::Failed;
    }
    return IoResult::Ok;
}

void setNoDelay(int fd)
{
    // Calls and replies are single small frames: waiting for more data to
    // coalesce would only add a delayed-ACK round to every call.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool setNonBlocking(int fd, bool on)
{
    // Reads the flags first so that the others are kept.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

// Call it before anything else can change errno.
std::string lastError()
{
    return std::strerror(errno);
}

} // namespace vell
