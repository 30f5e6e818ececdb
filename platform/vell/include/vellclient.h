/*
 * libvell32, the calling side: what a business system does to call a
 * remote function of a server that uses vell32.h.
 *
 * A call's tables are held in a parameter space of vell32.h: allocate it
 * with VellAllocParamSpace, declare each table with VellAddTable (table
 * handle 0), take the table's handle with VellGetTableHandle and append its
 * lines with VellTableAppendLine. VellClientCall sends the tables and, on
 * success, replaces their lines with those of the reply, which are then
 * read with ItGetLine.
 *
 * Each connection is for one thread at a time. Status results are those of
 * vell32_status.h; after a failure VellClientErrorText says why in words.
 */
#ifndef VELLCLIENT_H
#define VELLCLIENT_H

#include "vell32.h"
#include "vell32_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connects to host (a name or a numeric address) and port and makes the
 * version handshake, all within timeoutMs (negative: no limit). Returns the
 * connection handle, or 0 with a NUL-terminated reason in errorText (which
 * may be null; at most errorTextSize bytes are written). */
VELL_API VellHandle VellClientOpen(const char *host, int32_t port, int32_t timeoutMs,
                                   char *errorText, int32_t errorTextSize);

/* Calls functionName (1 to 256 bytes) with the tables of space and waits up
 * to timeoutMs (negative: no limit) for the answer. On VELL_OK the space's
 * tables hold the reply's lines. An error reply of the server gives its
 * status (VELL_E_NOT_SERVED when the server did not answer the call); a
 * reply whose tables do not match the space's gives VELL_E_BAD_REPLY. After
 * a time-out or a broken connection every further call fails. */
VELL_API VellStatus VellClientCall(VellHandle connection, const char *functionName,
                                   VellHandle space, int32_t timeoutMs);

/* The reason of the connection's last failure, "" after a success; the text
 * lives until the next operation on the connection. "" for an unknown
 * handle. */
VELL_API const char *VellClientErrorText(VellHandle connection);

/* Closes the connection; the null handle is accepted and does nothing. */
VELL_API VellStatus VellClientClose(VellHandle connection);

/* Appends one line of the table's line length, copied from line. Addresses
 * from ItGetLine/ItGupLine of this table are invalid afterwards. */
VELL_API VellStatus VellTableAppendLine(VellHandle table, const void *line);

/* The number of lines of the table; -1 for an unknown handle. */
VELL_API int32_t VellTableLineCount(VellHandle table);

/* A short English text for a status code; never null. */
VELL_API const char *VellStatusText(VellStatus status);

#ifdef __cplusplus
}
#endif

#endif /* VELLCLIENT_H */
