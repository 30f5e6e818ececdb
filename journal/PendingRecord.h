#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QVariantList>

namespace gravlink::journal {

// The framing of the rows a staged journal keeps in its pending file until
// they are moved into the database (JournalFile, JournalOptions::staged).
// All numbers little-endian:
//
//   file header (16 bytes): "GLPEND01", then 8 bytes: the file's generation
//     (random, new each time the file is emptied)
//   record: "GLPR" | u32 length | payload (length bytes) | u32 CRC-32
//     payload: one CBOR array (definite length) of the row's values in the
//       order of the schema's columns: integers, floats, text strings, byte
//       strings, null; nothing else
//     CRC-32 (ISO-HDLC, as zlib's crc32()) over the length field and payload
//
// A record is written with one write() to a file opened O_APPEND, so two
// programs' records never interleave; a record torn by a power loss fails
// its length or CRC and is dropped, never read as some other row.
inline constexpr QByteArrayView kPendingFileMagic("GLPEND01");
inline constexpr qsizetype kPendingHeaderSize = 16;
inline constexpr QByteArrayView kPendingRecordMagic("GLPR");
inline constexpr qsizetype kPendingRecordOverhead = 12; // magic, length, CRC
inline constexpr quint32 kPendingMaxPayload = 1024 * 1024;
inline constexpr qsizetype kPendingMaxValues = 256;

// The record of one row. QVariant types as JournalFile::append() takes them
// (bool and integers, double, QString, QByteArray, null; anything else as
// its text). Empty when the row does not fit kPendingMaxPayload.
QByteArray encodePendingRecord(const QVariantList &values);

// The 16-byte header of a file of `generation`.
QByteArray pendingFileHeader(quint64 generation);
// The generation of a file that starts with `data`; false when it does not
// start with a whole, well-formed header.
bool readPendingFileHeader(QByteArrayView data, quint64 *generation);

struct PendingScan
{
    QList<QVariantList> rows; // in file order; QVariant: qint64, double, QString, QByteArray, null
    // Bytes from the start of `data` that are done with: the valid records
    // taken and the damaged bytes between them (and, atEnd, after them).
    qsizetype consumed = 0;
    int damaged = 0; // stretches of damaged bytes skipped
};

// The records that start `data`, at most `limit` of them (0: all). Damaged
// bytes (a torn record, or bytes that are no record) are skipped up to the
// next valid record. With atEnd false a damaged or incomplete tail is left
// unconsumed (a record may still be on its way); with atEnd true (nothing
// more will be written to what `data` holds) it is consumed as damaged.
PendingScan scanPendingRecords(QByteArrayView data, int limit, bool atEnd);

} // namespace gravlink::journal
