#include "LinkFrame.h"

#include <QStringDecoder>

#include <algorithm>

namespace gravlink::linkproto {

namespace {

bool travelsRaw(unsigned char c)
{
    return c >= 0x20 && c <= 0x7E && c != '%' && c != ',';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One field of a frame (the bytes between its commas): false when it holds
// a byte that may not travel raw, a broken escape or bytes that are no UTF-8.
bool decodeField(QByteArrayView raw, QString *text)
{
    qsizetype firstEscape = -1;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c == '%') {
            firstEscape = i;
            break;
        }
        if (!travelsRaw(c))
            return false;
    }
    if (firstEscape < 0 && !raw.isEmpty()) {
        *text = QString::fromLatin1(raw);
        return true;
    }
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c == '%') {
            const int hi = i + 2 < raw.size() ? hexValue(raw[i + 1]) : -1;
            const int lo = i + 2 < raw.size() ? hexValue(raw[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            bytes.append(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (travelsRaw(c)) {
            bytes.append(static_cast<char>(c));
        } else {
            return false;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

QByteArray encodeFrame(const QStringList &fields)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    // Every character takes at least one byte: a frame of more characters
    // cannot fit, and the room reserved below stays bounded.
    // The separators and the line feed: one each but for the first field,
    // and one line feed for a frame without any.
    qsizetype characters = qMax<qsizetype>(fields.size(), 1);
    for (const QString &field : fields)
        characters += field.size();
    if (characters > MaxFrameBytes)
        return {};
    // Written through a pointer into room for the worst case (a UTF-16 unit
    // is at most three bytes of UTF-8, each at most three escaped), then cut
    // to what it took: one allocation, no capacity check per byte.
    QByteArray out(9 * characters, Qt::Uninitialized);
    char *p = out.data();
    const auto put = [&p](unsigned char c) {
        if (travelsRaw(c)) {
            *p++ = static_cast<char>(c);
        } else {
            *p++ = '%';
            *p++ = hex[c >> 4];
            *p++ = hex[c & 0x0F];
        }
    };
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            *p++ = ',';
        const QString &field = fields.at(i);
        const bool ascii =
            std::all_of(field.cbegin(), field.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            for (const QChar c : field)
                put(static_cast<unsigned char>(c.unicode()));
        } else {
            for (const char ch : field.toUtf8())
                put(static_cast<unsigned char>(ch));
        }
    }
    *p++ = '\n';
    out.truncate(p - out.constData());
    if (out.size() > MaxFrameBytes)
        return {};
    return out;
}

DecodeResult decodeFrame(QByteArrayView input)
{
    DecodeResult result;
    const qsizetype limit = qMin(input.size(), MaxFrameBytes);
    qsizetype end = -1;
    for (qsizetype i = 0; i < limit; ++i) {
        if (input[i] == '\n') {
            end = i;
            break;
        }
    }
    if (end < 0) {
        result.status =
            input.size() >= MaxFrameBytes ? DecodeStatus::Oversized : DecodeStatus::NeedMore;
        return result;
    }

    // Field by field: one of printable ASCII without escapes (the usual
    // one: verbs, item names, numbers) is its text as it stands, since those
    // bytes are the same in Latin-1 and UTF-8; any other is unescaped and
    // checked as UTF-8.
    QStringList fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= end; ++i) {
        if (i < end && input[i] != ',')
            continue;
        QString text;
        if (!decodeField(input.sliced(start, i - start), &text)) {
            result.status = DecodeStatus::Malformed;
            return result;
        }
        fields.append(std::move(text));
        start = i + 1;
    }
    result.status = DecodeStatus::Frame;
    result.fields = std::move(fields);
    result.consumed = end + 1;
    return result;
}

DecodeStatus FrameReader::next(QStringList &fields)
{
    if (failed())
        return m_failed;
    DecodeResult r = decodeFrame(QByteArrayView(m_buffer).sliced(m_start));
    switch (r.status) {
    case DecodeStatus::Frame:
        m_start += r.consumed;
        // Drop what has been read once it makes up most of the buffer, so a
        // long-lived link does not grow without bound.
        if (m_start > 4096 && m_start * 2 > m_buffer.size()) {
            m_buffer.remove(0, m_start);
            m_start = 0;
        }
        fields = std::move(r.fields);
        return DecodeStatus::Frame;
    case DecodeStatus::NeedMore:
        return DecodeStatus::NeedMore;
    case DecodeStatus::Malformed:
    case DecodeStatus::Oversized:
        m_failed = r.status;
        m_buffer.clear();
        m_start = 0;
        return m_failed;
    }
    return DecodeStatus::Malformed;
}

} // namespace gravlink::linkproto
