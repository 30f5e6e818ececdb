/*
 * Assembles one framed record of the pending file in m_buffer. begin() lays down the magic, four
 * bytes kept free for the length and the array's head; the add functions append CBOR items and
 * count them; finish() checks count and size, writes the length into its place and appends the
 * CRC. A record takes one begin() and one finish(), as finish() measures the payload from the
 * buffer's current end.
 */
#include "PendingRecordWriter.h"

#include "PendingRecord.h"

#include <QString>
#include <QtEndian>

#include <zlib.h>

#include <bit>

namespace gravlink::journal {

namespace {

constexpr qsizetype kPayloadStart = 8; // after the magic and the length

} // namespace

void PendingRecordWriter::begin(qsizetype values)
{
    m_buffer.assign(kPendingRecordMagic.data(), size_t(kPendingRecordMagic.size()));
    m_buffer.append(4, '\0'); // the length, once known
    m_expected = values;
    m_added = -1; // the array's head is not a value
    head(4, quint64(values));
}

// The head of a CBOR item (RFC 8949, 3.): its major type and its argument
// in the shortest form.
void PendingRecordWriter::head(unsigned major, quint64 argument)
{
    ++m_added;
    const auto type = char(major << 5);
    char bytes[9];
    // An array of 14 values gets the single byte 0x8e; the integer 300 gets 0x19 0x01 0x2c.
    if (argument < 24) {
        m_buffer.push_back(char(type | char(argument)));
    } else if (argument <= 0xff) {
        bytes[0] = char(type | 24);
        bytes[1] = char(argument);
        m_buffer.append(bytes, 2);
    } else if (argument <= 0xffff) {
        bytes[0] = char(type | 25);
        qToBigEndian(quint16(argument), bytes + 1);
        m_buffer.append(bytes, 3);
    } else if (argument <= 0xffffffffU) {
        bytes[0] = char(type | 26);
        qToBigEndian(quint32(argument), bytes + 1);
        m_buffer.append(bytes, 5);
    } else {
        bytes[0] = char(type | 27);
        qToBigEndian(argument, bytes + 1);
        m_buffer.append(bytes, 9);
    }
}

void PendingRecordWriter::addInteger(qint64 value)
{
    // The complement also holds for the lowest qint64, where a negation would overflow. -500
    // becomes 499, written 0x39 0x01 0xf3.
    if (value >= 0)
        head(0, quint64(value));
    else
        head(1, ~quint64(value)); // -1 - value
}

void PendingRecordWriter::addDouble(double value)
{
    // Counted here, since these bytes do not pass through head().
    ++m_added;
    char bytes[9];
    bytes[0] = char(0xfb);
    qToBigEndian(std::bit_cast<quint64>(value), bytes + 1);
    m_buffer.append(bytes, 9);
}

void PendingRecordWriter::addNull()
{
    ++m_added;
    m_buffer.push_back(char(0xf6));
}

void PendingRecordWriter::addUtf8(QByteArrayView utf8)
{
    head(3, quint64(utf8.size()));
    m_buffer.append(utf8.data(), size_t(utf8.size()));
}

void PendingRecordWriter::addLatin1(QByteArrayView latin1)
{
    // The head stands before the text and needs its UTF-8 length, so the bytes from 0x80 up, which
    // take two bytes each, are counted first: 0xe9 becomes 0xc3 0xa9.
    qsizetype high = 0;
    for (const char c : latin1)
        high += (uchar(c) >> 7);
    head(3, quint64(latin1.size() + high));
    if (high == 0) {
        m_buffer.append(latin1.data(), size_t(latin1.size()));
        return;
    }
    for (const char c : latin1) {
        const auto u = uchar(c);
        if (u < 0x80) {
            m_buffer.push_back(c);
        } else {
            m_buffer.push_back(char(0xc0 | (u >> 6)));
            m_buffer.push_back(char(0x80 | (u & 0x3f)));
        }
    }
}

void PendingRecordWriter::addText(QStringView text)
{
    if (text.isEmpty()) {
        head(3, 0);
        return;
    }
    addUtf8(text.toUtf8());
}

void PendingRecordWriter::addBytes(QByteArrayView bytes)
{
    head(2, quint64(bytes.size()));
    m_buffer.append(bytes.data(), size_t(bytes.size()));
}

QByteArrayView PendingRecordWriter::finish()
{
    const qsizetype payload = qsizetype(m_buffer.size()) - kPayloadStart;
    if (m_added != m_expected || m_expected > kPendingMaxValues ||
        payload > qsizetype(kPendingMaxPayload))
        return {};
    qToLittleEndian(quint32(payload), m_buffer.data() + kPendingRecordMagic.size());
    // zlib's crc32() takes a uInt length: the payload's bound keeps within it.
    const auto *checked = reinterpret_cast<const Bytef *>(m_buffer.data() + 4);
    // The length has to be in place by now, as the CRC runs over it too.
    const auto crc = quint32(::crc32(::crc32(0L, Z_NULL, 0), checked, uInt(payload + 4)));
    char bytes[4];
    qToLittleEndian(crc, bytes);
    m_buffer.append(bytes, 4);
    return QByteArrayView(m_buffer.data(), qsizetype(m_buffer.size()));
}

} // namespace gravlink::journal
