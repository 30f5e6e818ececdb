/*
 * Turns rows into framed records and back, and writes and reads the file header that carries the
 * generation. A record is the magic, a little-endian 32-bit length, a CBOR array of the row's
 * values, and a CRC-32. Encoding hands the values one by one to a PendingRecordWriter; scanning
 * tries recordAt() at a position, which checks the frame before decodePayload() sees the payload,
 * and searches for the next valid record where that fails. Nothing here touches a file or keeps
 * state between calls: the caller brings the bytes and resumes at the consumed count it gets back.
 */
#include "PendingRecord.h"

#include "PendingRecordWriter.h"

#include <QCborStreamReader>
#include <QtEndian>

#include <zlib.h>

#include <limits>

namespace gravlink::journal {

namespace {

quint32 crc32Of(QByteArrayView bytes)
{
    // zlib's crc32() takes a uInt length: the payload's bound keeps within it.
    return quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()),
                           uInt(bytes.size())));
}

// The scan acts on Record alone. Whether other bytes are damage or a record on its way is settled
// by what follows them and by atEnd.
enum class Found
{
    Record,
    Incomplete, // a well-formed start whose end is beyond the data
    Damaged,
};

// A string or byte string, chunked or not.
template <typename Read, typename Out> bool readChunks(Read read, Out *out)
{
    auto chunk = read();
    while (chunk.status == QCborStreamReader::Ok) {
        *out += chunk.data;
        chunk = read();
    }
    // Reading EndOfString also moves the reader on to the next element, so the string branches
    // below must not call next(): it would skip a value.
    return chunk.status == QCborStreamReader::EndOfString;
}

// Writes *values only on success; a failure at any value gives up the whole row.
bool decodePayload(QByteArrayView payload, QVariantList *values)
{
    QCborStreamReader reader(reinterpret_cast<const quint8 *>(payload.data()), payload.size());
    // The count is bounded before reserve(), so that a wrong one cannot ask for a huge allocation.
    // An array of indefinite length is refused too.
    if (!reader.isArray() || !reader.isLengthKnown() || reader.length() > kPendingMaxValues)
        return false;
    const auto count = qsizetype(reader.length());
    if (!reader.enterContainer())
        return false;
    QVariantList row;
    row.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        if (reader.isUnsignedInteger()) {
            const quint64 value = quint64(reader.toUnsignedInteger());
            if (value > quint64(std::numeric_limits<qint64>::max()))
                return false;
            row << QVariant::fromValue(qint64(value));
            reader.next();
        } else if (reader.isNegativeInteger()) {
            // -1 - n; n beyond qint64's range does not fit. (Qt gives n + 1,
            // the number's absolute value, which wraps for the last n.)
            const quint64 n = quint64(reader.toNegativeInteger()) - 1;
            // For -1 Qt gives 1, so n is 0 and the result -1 - 0. The largest n let through, 2^63
            // - 1, gives the lowest qint64.
            if (n > quint64(std::numeric_limits<qint64>::max()))
                return false;
            row << QVariant::fromValue(qint64(-1) - qint64(n));
            reader.next();
        } else if (reader.isDouble()) {
            // Each float width widens to double without loss, so a row holds one floating type.
            row << reader.toDouble();
            reader.next();
        } else if (reader.isFloat()) {
            row << double(reader.toFloat());
            reader.next();
        } else if (reader.isFloat16()) {
            row << double(float(reader.toFloat16()));
            reader.next();
        } else if (reader.isNull()) {
            row << QVariant();
            reader.next();
        } else if (reader.isString()) {
            QString text;
            if (!readChunks([&] { return reader.readString(); }, &text))
                return false;
            row << text;
        } else if (reader.isByteArray()) {
            QByteArray bytes;
            if (!readChunks([&] { return reader.readByteArray(); }, &bytes))
                return false;
            row << bytes;
        } else {
            // Booleans, tags and nested containers end here; encodePendingRecord() stores a bool
            // as an integer.
            return false;
        }
        if (reader.lastError() != QCborError::NoError)
            return false;
    }
    if (!reader.leaveContainer() || reader.lastError() != QCborError::NoError)
        return false;
    // One array, and nothing after it.
    if (reader.currentOffset() != payload.size())
        return false;
    *values = std::move(row);
    return true;
}

Found recordAt(QByteArrayView data, qsizetype pos, qsizetype *size, QVariantList *values)
{
    // A tail shorter than the magic is Incomplete only if it matches the magic's first bytes.
    const qsizetype left = data.size() - pos;
    const qsizetype magic = kPendingRecordMagic.size();
    if (left < magic)
        return kPendingRecordMagic.startsWith(data.sliced(pos)) ? Found::Incomplete
                                                                : Found::Damaged;
    if (data.sliced(pos, magic) != kPendingRecordMagic)
        return Found::Damaged;
    if (left < magic + 4)
        return Found::Incomplete;
    const quint32 length = qFromLittleEndian<quint32>(data.data() + pos + magic);
    // Tested before the wait for more data: no further bytes could make such a length valid.
    if (length > kPendingMaxPayload)
        return Found::Damaged;
    const qsizetype total = kPendingRecordOverhead + qsizetype(length);
    if (left < total)
        return Found::Incomplete;
    // The CRC covers the length and the payload, not the magic. With a length of 10, 14 bytes are
    // checked and the CRC follows them.
    const QByteArrayView checked = data.sliced(pos + magic, 4 + qsizetype(length));
    const quint32 crc = qFromLittleEndian<quint32>(data.data() + pos + magic + 4 + length);
    if (crc != crc32Of(checked) || !decodePayload(checked.sliced(4), values))
        return Found::Damaged;
    *size = total;
    return Found::Record;
}

// The start of the next valid record after `pos`, or -1.
qsizetype nextRecord(QByteArrayView data, qsizetype pos)
{
    // The magic can also occur inside a payload, so each hit must pass the full check. The search
    // resumes one byte after a failed hit, as a real record may start within the bytes it claimed.
    for (qsizetype at = data.indexOf(kPendingRecordMagic, pos + 1); at >= 0;
         at = data.indexOf(kPendingRecordMagic, at + 1)) {
        qsizetype size = 0;
        QVariantList ignored;
        if (recordAt(data, at, &size, &ignored) == Found::Record)
            return at;
    }
    return -1;
}

} // namespace

QByteArray encodePendingRecord(const QVariantList &values)
{
    // An empty result means too many values for one record; decodePayload() would refuse such a
    // row.
    if (values.size() > kPendingMaxValues)
        return {};
    PendingRecordWriter writer;
    writer.begin(values.size());
    for (const QVariant &value : values) {
        if (value.isNull()) {
            writer.addNull();
            continue;
        }
        // Types narrow here: true comes back as the qint64 1, a float as a double, and a type
        // without a case of its own as text.
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::ULongLong:
            // ULongLong as SQLite would store it: the same 64 bits, signed.
            writer.addInteger(value.typeId() == QMetaType::ULongLong ? qint64(value.toULongLong())
                                                                     : value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            writer.addDouble(value.toDouble());
            break;
        case QMetaType::QByteArray:
            writer.addBytes(value.toByteArray());
            break;
        default:
            writer.addText(value.toString());
            break;
        }
    }
    return writer.finish().toByteArray();
}

// PendingFile sets the lowest bit of each generation it passes, which leaves 0 to mean a file
// without a header.
QByteArray pendingFileHeader(quint64 generation)
{
    QByteArray header(kPendingFileMagic.data(), kPendingFileMagic.size());
    char bytes[8];
    qToLittleEndian(generation, bytes);
    header.append(bytes, 8);
    return header;
}

bool readPendingFileHeader(QByteArrayView data, quint64 *generation)
{
    // Only the leading bytes count, so data may run on into the records. On false *generation is
    // left as it was.
    if (data.size() < kPendingHeaderSize || !data.startsWith(kPendingFileMagic))
        return false;
    *generation = qFromLittleEndian<quint64>(data.data() + kPendingFileMagic.size());
    return true;
}

// A limit of 0 or less means no limit. Take a 40-byte record and 10 torn bytes: with atEnd false,
// consumed is 40 and damaged 0, so the tail is read again later; with atEnd true, they are 50 and
// 1.
PendingScan scanPendingRecords(QByteArrayView data, int limit, bool atEnd)
{
    PendingScan scan;
    qsizetype pos = 0;
    bool inDamage = false;
    while (pos < data.size() && (limit <= 0 || scan.rows.size() < limit)) {
        qsizetype size = 0;
        QVariantList values;
        const Found found = recordAt(data, pos, &size, &values);
        if (found == Found::Record) {
            scan.rows << std::move(values);
            pos += size;
            // Set only past a whole record, so damage before it is consumed along with it.
            scan.consumed = pos;
            inDamage = false;
            continue;
        }
        // A valid record further on tells that this one is damaged (a
        // record on its way is always the last); without one, the rest is
        // damaged only when nothing more is coming.
        const qsizetype next = nextRecord(data, pos);
        if (!inDamage && (next >= 0 || atEnd))
            ++scan.damaged;
        inDamage = true;
        // The jump lands on a record already found valid, so a damaged stretch counts once,
        // whatever its length.
        if (next >= 0) {
            pos = next;
            continue;
        }
        if (atEnd)
            scan.consumed = data.size();
        break;
    }
    return scan;
}

} // namespace gravlink::journal
