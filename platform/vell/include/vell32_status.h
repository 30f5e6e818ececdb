/*
 * Status codes of libvell32. 0 is success and 7 means that no call waits
 * yet; every other value is an error. The same numbers travel in error
 * frames on the wire (docs/remote-call-protocol.md), so a caller sees the
 * server side's reason unchanged.
 */
#ifndef VELL32_STATUS_H
#define VELL32_STATUS_H

enum
{
    /* 0 and 7 are declared in vell32.h: VELL_OK, VELL_NOTHING_WAITING. */
    VELL_E_BAD_HANDLE = 1,   /* null or unknown handle, or a handle of the wrong kind */
    VELL_E_NO_CALL = 2,      /* no call waits that this operation could act on */
    VELL_E_BAD_ARGUMENT = 3, /* an argument is out of range (index, length, type, pointer) */
    VELL_E_NO_MEMORY = 4,    /* memory for a table or buffer could not be had */
    VELL_E_CLOSED = 5,       /* the peer closed the connection between two frames */
    VELL_E_IO = 6,           /* a socket operation failed */
    /* 7 = VELL_NOTHING_WAITING */
    VELL_E_PROTOCOL = 8,        /* a frame of a type that is not allowed here */
    VELL_E_FRAME_TOO_LARGE = 9, /* a frame's length field is over the maximum */
    VELL_E_MALFORMED = 10,      /* a count or length does not fit the frame */
    VELL_E_TABLE_MISSING = 11,  /* a declared table is missing from the call */
    VELL_E_LINE_LENGTH = 12,    /* a table's line length differs from the declared one */
    VELL_E_TABLE_NAME = 13,     /* a table's name differs from the declared one */
    VELL_E_TIMEOUT = 14,        /* the peer did not answer or read within the time-out */
    VELL_E_NOT_SERVED = 15,     /* the server did not answer the call ("function not served") */
    VELL_E_TRUNCATED = 16,      /* the peer closed the connection in the middle of a frame */
    VELL_E_TABLE_COUNT = 17,    /* the call carries more tables than were declared */
    VELL_E_BAD_REPLY = 18,      /* a reply is malformed or does not match the call's tables */
    VELL_E_DROPPED = 19 /* the server received the call, then ended or dropped it unanswered */
};

#endif /* VELL32_STATUS_H */
