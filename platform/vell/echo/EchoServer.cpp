/*
 * Serves one connection in a loop: poll the library, sleep on the socket while nothing waits, and
 * send the tables of the one known function straight back.
 */
#include "EchoServer.h"

#include "vell32.h"
#include "vell32_status.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace vell {

namespace {

constexpr char kFunction[] = "HU_GET_VELL_DATA";
constexpr char kTable[] = "ET_WEIGHT";
constexpr int32_t kLineLength = 88;

// Only a failed send ends the server; a call that could not be received was
// already answered with an error by the library.
VellStatus serveOne(VellHandle connection)
{
    const VellHandle space = VellAllocParamSpace(0, 0, 1);
    // Any status but VELL_OK makes the caller end its loop, here with result 2.
    if (space == 0)
        return 1;
    // The name length leaves out the NUL, so 9 bytes. Table handle 0 lets the library supply the
    // table.
    VellAddTable(space, 0, kTable, int32_t(sizeof kTable - 1), 0, kLineLength, 0);
    VellStatus status = VellGetDataExt(connection, space);
    if (status == VELL_OK)
        status = VellSendDataExt(connection, space);
    else
        status = VELL_OK;
    VellFreeParamSpace(space);
    return status;
}

} // namespace

int runEchoServer(const std::string &acceptText)
{
    const VellHandle connection = VellAcceptExt(acceptText.c_str());
    if (connection == 0)
        return 1;
    const int fd = VellGetSocket(connection);
    char name[VELL_NAME_BUFFER_SIZE];
    // Stays 2 for every way out of the loop except a clean close by the peer.
    int result = 2;
    for (;;) {
        const VellStatus s = VellListen(connection);
        if (s == VELL_NOTHING_WAITING) {
            pollfd p{fd, POLLIN, 0};
            // A signal only interrupts the sleep; the loop then polls the library again.
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                break;
            continue;
        }
        if (s != VELL_OK) {
            if (s == VELL_E_CLOSED)
                result = 0;
            break;
        }
        // A 256-byte name comes without a NUL, so the comparison below is bounded by the buffer
        // size.
        std::memset(name, 0, sizeof name);
        if (VellGetName(connection, name) != VELL_OK)
            break;
        if (std::strncmp(name, kFunction, sizeof name) != 0)
            continue;
        if (serveOne(connection) != VELL_OK)
            break;
    }
    VellClose(connection);
    return result;
}

} // namespace vell
