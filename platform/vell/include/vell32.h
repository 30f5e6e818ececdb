/*
 * libvell32: the remote-call library between the business system and a
 * server program. This header is the server side's C ABI; the calling side
 * has its own header, vellclient.h.
 *
 * Handles are 32-bit; 0 is the null handle. Status results are 16-bit
 * signed: 0 is success, 7 (VELL_NOTHING_WAITING) means that no call waits
 * yet; every other value is an error listed in vell32_status.h.
 *
 * Texts are NUL-terminated 8-bit strings in buffers that the caller owns.
 * All functions are for one thread: the one that accepted the connection.
 */
#ifndef VELL32_H
#define VELL32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELL_API __attribute__((visibility("default")))
#else
#define VELL_API
#endif

typedef uint32_t VellHandle;
typedef int16_t VellStatus;

enum
{
    VELL_OK = 0,
    VELL_NOTHING_WAITING = 7,
    VELL_NAME_BUFFER_SIZE = 256
};

/* Listens as the command-line text says (see docs/remote-call-protocol.md),
 * accepts exactly one connection and returns its handle; 0 on failure. */
VELL_API VellHandle VellAcceptExt(const char *commandLine);

/* Returns at once: VELL_OK when a call waits, VELL_NOTHING_WAITING when none
 * does yet, another value when the connection is unusable (always on the
 * null handle). */
VELL_API VellStatus VellListen(VellHandle connection);

/* Writes the waiting call's function name into nameBuffer, which must hold
 * VELL_NAME_BUFFER_SIZE bytes; NUL-terminated unless it is 256 bytes long. */
VELL_API VellStatus VellGetName(VellHandle connection, char *nameBuffer);

/* A parameter space for the given numbers of parameters; 0 on failure. */
VELL_API VellHandle VellAllocParamSpace(int32_t exporting, int32_t importing, int32_t tables);

/* Declares table `index` of the space: its name (nameLength bytes), line
 * type (0 = lines of characters) and line length in bytes. A table handle of
 * 0 lets the library provide the table when the call's data arrive. */
VELL_API VellStatus VellAddTable(VellHandle space, int32_t index, const char *name,
                                 int32_t nameLength, int32_t lineType, int32_t lineLength,
                                 VellHandle table);

/* Receives the waiting call's tables into the space. */
VELL_API VellStatus VellGetDataExt(VellHandle connection, VellHandle space);

/* The handle of table `index` of the space; 0 when there is none. */
VELL_API VellHandle VellGetTableHandle(VellHandle space, int32_t index);

/* Address of line `line` (counted from 1) for reading or for changing in
 * place; the line has the table's line length. Null when there is no such
 * line. Valid until the space is freed. */
VELL_API const void *ItGetLine(VellHandle table, int32_t line);
VELL_API void *ItGupLine(VellHandle table, int32_t line);

/* Sends the reply to the waiting call with the space's tables as they are. */
VELL_API VellStatus VellSendDataExt(VellHandle connection, VellHandle space);

/* Frees the space and its tables. */
VELL_API VellStatus VellFreeParamSpace(VellHandle space);

/* Closes the connection; the null handle is accepted and does nothing. */
VELL_API VellStatus VellClose(VellHandle connection);

/* Not one of the classic operations: the file descriptor that becomes
 * readable when something arrives on the connection, so that a server can
 * sleep instead of polling; -1 on the null or an unknown handle. A server
 * must keep working with a library that lacks this symbol. */
VELL_API int32_t VellGetSocket(VellHandle connection);

/* Not one of the classic operations: for a server that waits, with a call
 * open, for something other than the connection. Reads what the socket
 * holds without waiting and without taking a call, and tells whether the
 * caller is still there: VELL_OK while it is; VELL_NOTHING_WAITING while it
 * is but has sent so far ahead that nothing more is read now (the socket
 * may then stay readable, so do not sleep on it); VELL_E_CLOSED,
 * VELL_E_TRUNCATED or VELL_E_IO once it has gone (the connection is then
 * unusable, as after a failed poll); VELL_E_BAD_HANDLE. */
VELL_API VellStatus VellCheckConnection(VellHandle connection);

#ifdef __cplusplus
}
#endif

#endif /* VELL32_H */
