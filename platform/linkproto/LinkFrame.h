#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace gravlink::linkproto {

// One frame is one line: fields separated by commas, ended by a line feed.
// Inside a field every byte outside the printable ASCII range, and the
// comma and the percent sign themselves, travel as %XX (two hex digits), so
// a value may hold CR, LF, commas, NUL and any UTF-8 text and still arrives
// exactly as it was sent.
inline constexpr qsizetype MaxFrameBytes = 65536; // the line feed included

// Encodes the fields (verb first) into one frame, line feed included.
// Returns an empty array when the encoded frame would exceed MaxFrameBytes;
// the caller must not send anything then.
QByteArray encodeFrame(const QStringList &fields);

enum class DecodeStatus
{
    Frame,     // one frame decoded; `consumed` bytes belong to it
    NeedMore,  // no line feed yet and still within the limit
    Malformed, // a raw byte that must be escaped, a bad escape, bad UTF-8
    Oversized, // no line feed within MaxFrameBytes
};

struct DecodeResult
{
    DecodeStatus status = DecodeStatus::NeedMore;
    QStringList fields;
    qsizetype consumed = 0;
};

// Decodes the first frame at the start of `input`. Any thread may call it;
// it keeps no state.
DecodeResult decodeFrame(QByteArrayView input);

// Collects the bytes of a stream and hands out its frames in order. Once
// it has seen a malformed or oversized frame it stays in that state: the
// stream cannot be resynchronised and the peer is to be dropped.
class FrameReader
{
public:
    void append(QByteArrayView bytes) { m_buffer.append(bytes.data(), bytes.size()); }
    // Frame (fields filled), NeedMore, Malformed or Oversized.
    DecodeStatus next(QStringList &fields);
    bool failed() const { return m_failed != DecodeStatus::NeedMore; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
    DecodeStatus m_failed = DecodeStatus::NeedMore;
};

} // namespace gravlink::linkproto
