#pragma once

#include <QByteArray>
#include <cstdint>

namespace gravlink {

// The remote-call library's operations as the server calls them. The
// running server uses the library loaded from disk (VellLibrary); tests load
// a scripted stand-in the same way. Results are taken as 16-bit signed
// values; handles are 32-bit with 0 as the null handle.
class VellApi
{
public:
    virtual ~VellApi() = default;

    virtual uint32_t acceptExt(const QByteArray &commandLine) = 0;
    virtual int16_t listen(uint32_t connection) = 0;
    // nameBuffer holds 256 bytes.
    virtual int16_t getName(uint32_t connection, char *nameBuffer) = 0;
    virtual uint32_t allocParamSpace(int32_t exporting, int32_t importing, int32_t tables) = 0;
    virtual int16_t addTable(uint32_t space, int32_t index, const char *name, int32_t nameLength,
                             int32_t lineType, int32_t lineLength, uint32_t table) = 0;
    virtual int16_t getDataExt(uint32_t connection, uint32_t space) = 0;
    virtual uint32_t getTableHandle(uint32_t space, int32_t index) = 0;
    virtual const char *itGetLine(uint32_t table, int32_t line) = 0;
    virtual char *itGupLine(uint32_t table, int32_t line) = 0;
    virtual int16_t sendDataExt(uint32_t connection, uint32_t space) = 0;
    virtual int16_t freeParamSpace(uint32_t space) = 0;
    virtual int16_t close(uint32_t connection) = 0;

    // The descriptor to sleep on until the connection has something; -1
    // when the library does not offer one (then the caller naps briefly).
    virtual int socketDescriptor(uint32_t connection) = 0;

    // While a call is open and the server waits for something else: reads
    // what has arrived without taking a call. 0: the caller is there; 7:
    // it is, but the descriptor may stay readable (do not sleep on it);
    // kCannotTell: the library offers no such check; any other value: the
    // caller has gone, and the connection is unusable.
    static constexpr int16_t kCannotTell = -1;
    virtual int16_t checkConnection(uint32_t connection) = 0;
};

} // namespace gravlink
