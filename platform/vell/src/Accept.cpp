// VellAcceptExt: listen, take one peer that completes the handshake, stop
// listening. It is the only blocking operation of the server side; every
// other one answers at once.

#include "AcceptOptions.h"
#include "Objects.h"
#include "Posix.h"
#include "VellWire.h"
#include "vell32.h"

#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace vell;

namespace {

// The host process gets no other diagnostic from us: one line, then 0.
VellHandle fail(const std::string &why)
{
    std::fprintf(stderr, "libvell32: VellAcceptExt: %s\n", why.c_str());
    return 0;
}

// Sole owner of a descriptor, closed when the scope ends. The early returns and continues below
// rely on this to close the listener and rejected peers. Copying is deleted because two owners
// would close the same number twice.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over: from here on the destructor does nothing and the caller must see
    // to closing it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Written under a temporary name and renamed, so that a reader polling for
// the file never sees it half written.
bool writePortFile(const std::string &path, uint16_t port, std::string &why)
{
    // The process id keeps two processes with the same target from sharing a temporary file. It
    // lies beside the target, so the rename stays within one file system.
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    FILE *f = std::fopen(temp.c_str(), "w");
    if (!f) {
        why = "cannot write port file '" + temp + "': " + lastError();
        return false;
    }
    const bool written = std::fprintf(f, "%u\n", unsigned(port)) > 0;
    // Closed even when the print failed, and checked as well, because buffered data may only reach
    // the disk here and a full disk then shows up as a failed close.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        // The reason is taken before the temporary file is removed, as the removal could replace
        // the error.
        why = "cannot write port file '" + path + "': " + lastError();
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Reads the peer's hello and answers it. False when the peer is to be
// dropped: no hello in time, not our protocol, or a version we lack.
bool handshake(int fd, int timeoutMs)
{
    // One deadline covers both reading the hello and sending the answer, so a slow peer cannot use
    // the time-out twice.
    const Deadline deadline(timeoutMs);
    unsigned char hello[wire::kHelloSize];
    if (recvExact(fd, hello, sizeof hello, deadline) != IoResult::Ok)
        return false;
    wire::Hello h;
    if (wire::decodeHello(hello, sizeof hello, h) != wire::Decode::Ok)
        return false;
    std::string answer;
    // A peer with another version still gets an answer, with our version and the refusal, so that
    // it can tell why it is dropped. Only then does the result become false.
    const bool supported = h.version == wire::kVersion;
    wire::appendHello(
        answer, wire::kVersion,
        uint16_t(supported ? wire::HelloResult::Accepted : wire::HelloResult::VersionNotSupported));
    const bool sent = sendAll(fd, answer.data(), answer.size(), deadline) == IoResult::Ok;
    return supported && sent;
}

} // namespace

extern "C" VellHandle VellAcceptExt(const char *commandLine)
{
    AcceptOptions options;
    std::string why;
    if (!parseAcceptOptions(commandLine, options, why))
        return fail(why);

    addrinfo hints{};
    // Lets the host be IPv4 or IPv6. The port is passed as digits, so no service name is looked
    // up.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(options.port);
    const int gai = ::getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found);
    if (gai != 0)
        return fail("cannot resolve host '" + options.host + "': " + ::gai_strerror(gai));
    // Only the first address found is used. Close-on-exec keeps programs started by the host
    // process from inheriting the socket. The address list is still needed for bind, so it is
    // freed after that, or on the error path.
    Fd listener(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    if (listener.get() < 0) {
        ::freeaddrinfo(found);
        return fail("cannot create a socket: " + lastError());
    }
    // Allows a restarted server to bind its port while connections of the previous run are still
    // in TIME_WAIT.
    int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = ::bind(listener.get(), found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!bound || ::listen(listener.get(), 8) != 0)
        return fail("cannot listen on " + options.host + " port " + port + ": " + lastError());

    // When the port asked for is 0, the system picks one at bind, so the real number is read back.
    // The storage type has room for either address family.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fail("cannot read the bound port: " + lastError());
    const uint16_t boundPort =
        address.ss_family == AF_INET6
            ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port)
            : ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    // Written only once the socket listens, so whoever reads the port from the file can connect at
    // once.
    if (!options.portFile.empty() && !writePortFile(options.portFile, boundPort, why))
        return fail(why);

    // Set once, outside the loop, so rejected peers do not start the wait anew. A handshake has
    // its own time-out and may run past this one: with 1000 ms here and 500 ms there, a silent
    // peer arriving at 900 ms holds the loop until 1400 ms.
    const Deadline deadline(options.acceptTimeoutMs);
    for (;;) {
        const IoResult ready = waitFor(listener.get(), POLLIN, deadline);
        if (ready == IoResult::TimedOut)
            return fail("no caller connected within " + std::to_string(options.acceptTimeoutMs) +
                        " ms");
        if (ready != IoResult::Ok)
            return fail("waiting for a caller failed: " + lastError());
        // The peer's socket is non-blocking, since the later operations of the server side must
        // answer at once.
        Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (peer.get() < 0)
            continue; // the peer may have gone again already
        // A rejected peer is closed as the loop goes round, and the next caller gets its chance.
        // Peers are handled one at a time.
        if (!handshake(peer.get(), options.handshakeTimeoutMs))
            continue;
        setNoDelay(peer.get());
        // The caller uses a C interface, through which no exception may pass, so running out of
        // memory becomes the null handle.
        try {
            auto connection = std::make_shared<ServerConnection>();
            connection->sendTimeoutMs = options.sendTimeoutMs;
            connection->fd = peer.get();
            const VellHandle handle = Registry::instance().addServer(std::move(connection));
            // Given up only after the connection is registered. Without this, the destructor of
            // peer would close the socket that the returned handle uses. The listener closes on
            // return, so no second caller can connect.
            peer.release();
            return handle;
        } catch (const std::bad_alloc &) {
            return fail("out of memory");
        }
    }
}
