// Round trip of one HU_GET_VELL_DATA call (one 88-byte line) through the
// echo server, against a bare TCP ping-pong of the same byte sizes on
// loopback in the same run. Both servers run on threads of this process;
// the rounds of the two alternate so that a noisy neighbour hits both alike.

#include "EchoServer.h"
#include "VellWire.h"
#include "vellclient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;
constexpr int kCallsPerRound = 2000;
constexpr int kWarmup = 500;

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a closed peer come back
// as an error, hence false, where the default would end the process with SIGPIPE.
bool sendAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Fills the whole buffer or returns false. A recv of 0, the peer's orderly close, counts as false
// too, and that is how the baseline server's loop ends.
bool recvAll(int fd, char *p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Turns off Nagle's algorithm, which could hold back small frames and add its delay to the round
// trip.
void noDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The baseline: a server that reads a call's bytes and writes a reply's.
class RawPingPong
{
public:
    RawPingPong(size_t callSize, size_t replySize) : callSize_(callSize), replySize_(replySize)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // The port in the zeroed address is 0, so the kernel picks a free one. getsockname writes
        // it back into the same struct, which the connect below then uses.
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
            std::perror("bench_vell: raw listener");
            std::exit(1);
        }
        // Started only after the listener and both sizes are set, since the thread reads them
        // through this. The connect below needn't wait for accept: the listening socket's backlog
        // completes it.
        server_ = std::thread([this] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            noDelay(fd);
            std::vector<char> in(callSize_), out(replySize_, 'r');
            while (recvAll(fd, in.data(), in.size()) && sendAll(fd, out.data(), out.size())) {
            }
            ::close(fd);
        });
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            std::perror("bench_vell: raw connect");
            std::exit(1);
        }
        noDelay(client_);
        out_.assign(callSize_, 'c');
        in_.resize(replySize_);
    }
    ~RawPingPong()
    {
        ::close(client_);
        // The client socket has to be closed before this join: its end of stream is what gets the
        // thread out of recvAll.
        server_.join();
        ::close(listener_);
    }
    bool call()
    {
        return sendAll(client_, out_.data(), out_.size()) &&
               recvAll(client_, in_.data(), in_.size());
    }

private:
    size_t callSize_, replySize_;
    int listener_ = -1, client_ = -1;
    std::thread server_;
    std::vector<char> out_, in_;
};

struct Figures
{
    double p50us, p99us, callsPerSecond;
};

// Takes the samples by value, as it sorts them. The rank is rounded down: with 20000 samples p50
// is index 9999 (from 9999.5) and p99 index 19799. There must be at least one sample, or size() -
// 1 wraps around.
Figures figures(std::vector<double> samples, double totalSeconds)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[size_t(q * double(samples.size() - 1))]; };
    return {at(0.50), at(0.99), double(samples.size()) / totalSeconds};
}

// Appends one sample per call, in microseconds, and returns the wall time of the whole loop in
// seconds. A failed call ends the process, so no figure includes one.
template <typename Call> double timed(Call call, std::vector<double> &samples, int n)
{
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        if (!call()) {
            std::fprintf(stderr, "bench_vell: a call failed\n");
            std::exit(1);
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main()
{
    // mkdtemp replaces the X's in place, so this must be a writable array, and dir points into it.
    char dirTemplate[] = "/tmp/bench_vell.XXXXXX";
    const char *dir = ::mkdtemp(dirTemplate);
    if (!dir) {
        std::perror("bench_vell: mkdtemp");
        return 1;
    }
    const std::string portFile = std::string(dir) + "/port";
    std::thread echo([&] { vell::runEchoServer("port=0 timeout=30000 portfile=" + portFile); });
    int port = 0;
    // Polls for the port the server thread writes, for about 6 s at most (3000 tries, 2 ms apart).
    // While the file is missing or empty the extraction fails, port stays 0 and the loop goes on.
    for (int i = 0; i < 3000 && port == 0; ++i) {
        std::ifstream f(portFile);
        if (!(f >> port))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char why[256];
    const VellHandle client = VellClientOpen("127.0.0.1", port, 10000, why, sizeof why);
    if (!client) {
        std::fprintf(stderr, "bench_vell: %s\n", why);
        return 1;
    }
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    VellAddTable(space, 0, "ET_WEIGHT", 9, 0, 88, 0);
    const VellHandle table = VellGetTableHandle(space, 0);
    // 78 blanks and a 10-character name padded with blanks make the 88 bytes that the table and
    // the TableRef below both declare.
    const std::string line = std::string(78, ' ') + "SCALE1    ";
    VellTableAppendLine(table, line.data());

    // The baseline moves exactly the bytes of one call and its reply.
    std::string callFrame, replyFrame;
    const std::vector<vell::wire::TableRef> refs{
        {"ET_WEIGHT", 88, 1, reinterpret_cast<const unsigned char *>(line.data())}};
    // These frames are built only for their sizes; the baseline sends filler bytes of the same
    // lengths.
    vell::wire::appendCall(callFrame, "HU_GET_VELL_DATA", refs);
    vell::wire::appendReply(replyFrame, refs);
    RawPingPong raw(callFrame.size(), replyFrame.size());

    const auto libraryCall = [&] {
        return VellClientCall(client, "HU_GET_VELL_DATA", space, 10000) == VELL_OK;
    };
    const auto rawCall = [&] { return raw.call(); };
    // Collects the warm-up samples, which are left out of the figures.
    std::vector<double> warm;
    timed(rawCall, warm, kWarmup);
    timed(libraryCall, warm, kWarmup);

    std::vector<double> rawSamples, librarySamples;
    double rawSeconds = 0, librarySeconds = 0;
    for (int r = 0; r < kRounds; ++r) {
        // Each side adds up only its own slices, so the other's turns don't lower its calls per
        // second.
        rawSeconds += timed(rawCall, rawSamples, kCallsPerRound);
        librarySeconds += timed(libraryCall, librarySamples, kCallsPerRound);
    }
    VellFreeParamSpace(space);
    VellClientClose(client);
    echo.join();
    // The directory must be empty before rmdir can remove it, so the port file goes first, once
    // the server thread has ended.
    std::remove(portFile.c_str());
    ::rmdir(dir);

    const Figures b = figures(rawSamples, rawSeconds);
    const Figures l = figures(librarySamples, librarySeconds);
    std::printf("round trip of one HU_GET_VELL_DATA call, %d calls each, frames %zu + %zu bytes\n",
                kRounds * kCallsPerRound, callFrame.size(), replyFrame.size());
    std::printf("%-28s %10s %10s %12s\n", "", "p50 us", "p99 us", "calls/s");
    std::printf("%-28s %10.1f %10.1f %12.0f\n", "raw TCP ping-pong (baseline)", b.p50us, b.p99us,
                b.callsPerSecond);
    std::printf("%-28s %10.1f %10.1f %12.0f\n", "libvell32 via echo server", l.p50us, l.p99us,
                l.callsPerSecond);
    // Time per call is the inverse of calls per second, so here the baseline is on top: 20000
    // against 16000 calls/s gives 1.25x.
    std::printf(
        "ratio library/baseline: p50 %.2fx, p99 %.2fx, time per call %.2fx (goal <= 1.5x)\n",
        l.p50us / b.p50us, l.p99us / b.p99us, b.callsPerSecond / l.callsPerSecond);
    return 0;
}
