#pragma once

// The objects behind the library's 32-bit handles. Handles of every kind
// come from one counter, so a handle of one kind is never mistaken for
// another kind's: an operation given a table handle where it expects a
// connection fails with VELL_E_BAD_HANDLE.

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vell {

// Bytes read from a socket and not yet consumed. Kept at its size so
// that a read goes straight into it without clearing memory first.
struct InBuffer
{
    std::vector<unsigned char> bytes;
    size_t begin = 0;
    size_t end = 0;

    const unsigned char *data() const { return bytes.data() + begin; }
    size_t size() const { return end - begin; }
    void consume(size_t n)
    {
        begin += n;
        if (begin >= end)
            begin = end = 0;
    }
    // Room for at least `room` more bytes after the held ones.
    void reserveRoom(size_t room)
    {
        if (bytes.size() - end >= room)
            return;
        if (begin > 0) {
            std::memmove(bytes.data(), bytes.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        if (bytes.size() - end < room)
            bytes.resize(end + room);
    }
    unsigned char *writePtr() { return bytes.data() + end; }
    size_t room() const { return bytes.size() - end; }
    void produced(size_t n) { end += n; }
};

struct Table
{
    std::string name;
    uint32_t lineLength = 0;
    uint32_t lineCount = 0;
    std::vector<unsigned char> lines; // lineLength * lineCount bytes
};

struct TableSlot
{
    bool declared = false;
    uint32_t handle = 0;
    std::unique_ptr<Table> table;
};

struct Space
{
    std::vector<TableSlot> tables;
};

// The accepted end of a connection, as the server sees it.
struct ServerConnection
{
    int fd = -1;
    int sendTimeoutMs = 30000;
    InBuffer in;
    std::string out;            // the frame being sent, kept to reuse its memory
    size_t frameSize = 0;       // size of the call at the front of `in`, when hasCall
    bool hasCall = false;       // a call was reported by VellListen and is not answered
    bool frameConsumed = false; // its bytes were taken out of `in` by VellGetDataExt
    std::string functionName;
    int16_t broken = 0; // the status that made the connection unusable
};

// The calling end.
struct ClientConnection
{
    int fd = -1;
    InBuffer in;
    std::string out;
    std::string errorText;
    int timeoutMs = -2; // the time-out the socket is set to; -2 = not set yet
    int16_t broken = 0;
};

class Registry
{
public:
    static Registry &instance();

    uint32_t addSpace(std::shared_ptr<Space> space);
    uint32_t addServer(std::shared_ptr<ServerConnection> connection);
    uint32_t addClient(std::shared_ptr<ClientConnection> connection);
    // Gives a handle to a table of a space; removed again with the space.
    uint32_t addTable(Table *table);

    std::shared_ptr<Space> space(uint32_t handle);
    std::shared_ptr<ServerConnection> server(uint32_t handle);
    std::shared_ptr<ClientConnection> client(uint32_t handle);
    Table *table(uint32_t handle);

    std::shared_ptr<Space> takeSpace(uint32_t handle);
    std::shared_ptr<ServerConnection> takeServer(uint32_t handle);
    std::shared_ptr<ClientConnection> takeClient(uint32_t handle);
    void removeTable(uint32_t handle);

private:
    uint32_t nextHandle(); // with the lock held

    // The lock guards the maps only, never a wait on a socket: a client and a
    // server of the same process (tests, benchmarks) must not block each other.
    std::mutex mutex_;
    uint32_t counter_ = 0;
    std::unordered_map<uint32_t, std::shared_ptr<Space>> spaces_;
    std::unordered_map<uint32_t, std::shared_ptr<ServerConnection>> servers_;
    std::unordered_map<uint32_t, std::shared_ptr<ClientConnection>> clients_;
    std::unordered_map<uint32_t, Table *> tables_;
};

} // namespace vell
