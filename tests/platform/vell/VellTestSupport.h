#pragma once

// Helpers shared by the libvell32 tests: a server accepting on a thread, a
// raw TCP peer that speaks bytes of its own choosing, and frame builders.

#include "VellWire.h"
#include "vell32.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <thread>
#include <vector>

namespace velltest {

inline constexpr int kWaitMs = 10000;

// Runs VellAcceptExt on a thread with "port=0 portfile=... <extra>", so
// that the test can connect while the accept waits.
class AcceptThread
{
public:
    explicit AcceptThread(const QString &extraOptions = {});
    ~AcceptThread();
    // The bound port once the library has written it; 0 after kWaitMs.
    int port();
    // Waits for the accept's result.
    VellHandle join();

private:
    QTemporaryDir dir_;
    QString portFile_;
    std::thread thread_;
    VellHandle handle_ = 0;
    bool joined_ = false;
};

// A plain TCP peer with a receive time-out on every read.
class RawPeer
{
public:
    RawPeer() = default;
    ~RawPeer();
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    bool connectTo(int port);
    bool send(const QByteArray &bytes);
    void shutdownWrite();
    // Reads exactly n bytes; fewer when the peer closes or kWaitMs passes.
    QByteArray read(size_t n);
    // One whole frame (length field included); empty on close or time-out.
    QByteArray readFrame();
    // True when the peer closed the connection (a read gives end of file).
    bool seesEnd();

private:
    int fd_ = -1;
};

// A scripted server on a thread: takes one peer, answers its hello, reads
// one frame and answers it with `answer` (nothing when empty), then waits
// until the peer goes or kWaitMs passes.
class ScriptedServer
{
public:
    explicit ScriptedServer(const QByteArray &answer);
    ~ScriptedServer();
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

QByteArray hello(uint16_t version = vell::wire::kVersion, uint16_t word = 0);
QByteArray line88(const QByteArray &text);

struct TableContent
{
    std::string name;
    uint32_t lineLength;
    std::vector<QByteArray> lines; // each lineLength bytes
};

QByteArray callFrame(const std::string &function, const std::vector<TableContent> &tables);
QByteArray weightCall(const QByteArray &line1);

// A server handle and a client handle connected to each other.
struct Pair
{
    VellHandle server = 0;
    VellHandle client = 0;
};
Pair connectPair();
void closePair(const Pair &pair);

// Polls the server handle until it gives something other than 7, sleeping on
// its socket in between; 7 again when kWaitMs passes.
VellStatus waitForCall(VellHandle server);

// Runs fn while fd 2 goes to a file and returns what was written.
QByteArray captureStderrImpl(void (*fn)(void *), void *context);
template <typename Fn> QByteArray captureStderr(Fn fn)
{
    return captureStderrImpl([](void *c) { (*static_cast<Fn *>(c))(); }, &fn);
}

} // namespace velltest
