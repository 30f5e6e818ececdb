#pragma once

// The few POSIX socket steps that the server and the client side share.
// The library is loaded into foreign processes, so it uses neither Qt nor an
// event loop of its own: every wait is a poll() with an explicit deadline.

#include <chrono>
#include <cstddef>
#include <string>

namespace vell {

using Clock = std::chrono::steady_clock;

// A point in time after which a wait gives up; "never" when timeoutMs < 0.
class Deadline
{
public:
    explicit Deadline(int timeoutMs);
    // Milliseconds left for poll(): -1 for never, 0 once passed.
    int remainingMs() const;
    bool passed() const;

private:
    bool never_;
    Clock::time_point at_;
};

enum class IoResult
{
    Ok,
    TimedOut,
    Closed,
    Failed
};

// Waits until fd has the events or the deadline passes.
IoResult waitFor(int fd, short events, const Deadline &deadline);

// Writes all bytes, waiting for room until the deadline. Never raises
// SIGPIPE in the host process.
IoResult sendAll(int fd, const char *data, size_t size, const Deadline &deadline);

// Reads exactly size bytes, waiting until the deadline.
IoResult recvExact(int fd, unsigned char *data, size_t size, const Deadline &deadline);

void setNoDelay(int fd);
bool setNonBlocking(int fd, bool on);

// "strerror" of errno, for the one-line diagnostics.
std::string lastError();

} // namespace vell
