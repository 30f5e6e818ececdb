/*
 * Gives tests both ends of a connection: a library server accepting on its own thread, a socket
 * peer that sends whatever bytes it is given, and a small server with one fixed answer. A test
 * starts a server, asks it for its port and then connects, because no port number is fixed in
 * advance. Waits on the peer's and the scripted server's sockets are bounded by kWaitMs, so a
 * silent partner ends in a failed result. The frame builders go through the library's own wire
 * functions, and the raw peer can send their output or damaged variants of it.
 */
#include "VellTestSupport.h"

#include "vellclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velltest {

AcceptThread::AcceptThread(const QString &extraOptions)
    : portFile_(dir_.filePath(QStringLiteral("port")))
{
    const std::string text =
        ("port=0 portfile=" + portFile_ + QLatin1Char(' ') + extraOptions).toStdString();
    // Started in the body, after handle_ has its initial 0; handle_ is declared after thread_, so
    // that 0 could otherwise overwrite the thread's result. The text is copied because the local
    // ends with the constructor.
    thread_ = std::thread([this, text] { handle_ = VellAcceptExt(text.c_str()); });
}

AcceptThread::~AcceptThread()
{
    // The thread writes handle_, so it must end before the members go. Destroying a joinable
    // std::thread would also terminate the program.
    join();
}

int AcceptThread::port()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kWaitMs) {
        QFile f(portFile_);
        if (f.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int p = f.readAll().trimmed().toInt(&ok);
            // The file can exist before it holds a number; empty content fails the conversion and
            // the loop tries again.
            if (ok)
                return p;
        }
        QThread::msleep(5);
    }
    return 0;
}

VellHandle AcceptThread::join()
{
    // A second join on the same std::thread would throw, so later calls just return the stored
    // handle. Closing that handle is left to the caller.
    if (!joined_) {
        thread_.join();
        joined_ = true;
    }
    return handle_;
}

RawPeer::~RawPeer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawPeer::connectTo(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0)
        return false;
    timeval tv{kWaitMs / 1000, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

bool RawPeer::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would
        // end the test program. A partial send continues from done.
        const ssize_t n =
            ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void RawPeer::shutdownWrite()
{
    ::shutdown(fd_, SHUT_WR);
}

QByteArray RawPeer::read(size_t n)
{
    QByteArray out;
    char buffer[4096];
    while (size_t(out.size()) < n) {
        // Asking for no more than is still missing leaves the next frame's bytes in the socket:
        // for n = 5000, at most 4096 and then the rest.
        const size_t want = std::min(sizeof buffer, n - size_t(out.size()));
        const ssize_t got = ::recv(fd_, buffer, want, 0);
        if (got <= 0)
            break;
        out.append(buffer, got);
    }
    return out;
}

QByteArray RawPeer::readFrame()
{
    const QByteArray head = read(4);
    if (head.size() != 4)
        return {};
    const auto *p = reinterpret_cast<const unsigned char *>(head.constData());
    // The length is big-endian and excludes its own four bytes: 00 00 01 02 gives a body of 258
    // bytes.
    const uint32_t length =
        (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    if (length > vell::wire::kMaxFrameBody)
        return {};
    const QByteArray body = read(length);
    if (body.size() != qsizetype(length))
        return {};
    return head + body;
}

// Consumes a byte if one is waiting and then returns false. A time-out is false too, as its errno
// is not ECONNRESET.
bool RawPeer::seesEnd()
{
    // A close with unread bytes in the server's buffer arrives as a reset.
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

ScriptedServer::ScriptedServer(const QByteArray &answer)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Port 0 from the zeroed address lets the kernel choose, and getsockname tells which. On
    // failure port_ stays 0 and no thread starts.
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, answer] {
        // Bounds the wait for a peer, so the destructor's join returns even if nobody connects.
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) != 1)
            return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        timeval tv{kWaitMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[4096];
        ssize_t got = ::recv(fd, buffer, 8, MSG_WAITALL);
        const QByteArray ok = hello();
        if (got == 8 && ::send(fd, ok.constData(), size_t(ok.size()), MSG_NOSIGNAL) == 8) {
            got = ::recv(fd, buffer, sizeof buffer, 0); // the call, small enough for one read
            if (got > 0 && !answer.isEmpty()) {
                ::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
                ::shutdown(fd, SHUT_WR);
            }
            // Keeps the socket open and drained until the peer leaves; closing with unread bytes
            // could reset the connection and lose the answer.
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(fd);
    });
}

ScriptedServer::~ScriptedServer()
{
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

QByteArray hello(uint16_t version, uint16_t word)
{
    std::string out;
    vell::wire::appendHello(out, version, word);
    return QByteArray::fromStdString(out);
}

QByteArray line88(const QByteArray &text)
{
    QByteArray l = text.left(88);
    l.append(QByteArray(88 - l.size(), ' '));
    return l;
}

QByteArray callFrame(const std::string &function, const std::vector<TableContent> &tables)
{
    // Owns the bytes that refs only points to, so it must live until appendCall has run. Each line
    // must really have lineLength bytes, because only the line count is passed on.
    std::vector<QByteArray> joined;
    std::vector<vell::wire::TableRef> refs;
    joined.reserve(tables.size());
    for (const TableContent &t : tables) {
        QByteArray all;
        for (const QByteArray &l : t.lines)
            all += l;
        joined.push_back(all);
        refs.push_back({t.name, t.lineLength, uint32_t(t.lines.size()),
                        reinterpret_cast<const unsigned char *>(joined.back().constData())});
    }
    std::string out;
    if (!vell::wire::appendCall(out, function, refs))
        return {};
    return QByteArray::fromStdString(out);
}

QByteArray weightCall(const QByteArray &line1)
{
    return callFrame("HU_GET_VELL_DATA", {{"ET_WEIGHT", 88, {line88(line1)}}});
}

Pair connectPair()
{
    AcceptThread accept;
    Pair pair;
    const int port = accept.port();
    if (port == 0)
        return pair;
    char why[256];
    pair.client = VellClientOpen("127.0.0.1", port, kWaitMs, why, sizeof why);
    pair.server = accept.join();
    return pair;
}

void closePair(const Pair &pair)
{
    VellClientClose(pair.client);
    VellClose(pair.server);
}

VellStatus waitForCall(VellHandle server)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const VellStatus s = VellListen(server);
        if (s != VELL_NOTHING_WAITING || timer.elapsed() > kWaitMs)
            return s;
        pollfd p{VellGetSocket(server), POLLIN, 0};
        ::poll(&p, 1, 100);
    }
}

QByteArray captureStderrImpl(void (*fn)(void *), void *context)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    // Flushing before the switch keeps earlier text out of the file; the flush after fn puts its
    // buffered text in.
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(file.handle(), 2);
    fn(context);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    file.seek(0);
    return file.readAll();
}

} // namespace velltest
