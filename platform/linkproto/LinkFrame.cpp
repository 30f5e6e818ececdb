#include "LinkFrame.h"

#include <QStringDecoder>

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

} // namespace

QByteArray encodeFrame(const QStringList &fields)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out.append(',');
        const QByteArray utf8 = fields.at(i).toUtf8();
        for (const char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            if (travelsRaw(c)) {
                out.append(ch);
            } else {
                out.append('%');
                out.append(hex[c >> 4]);
                out.append(hex[c & 0x0F]);
            }
        }
        if (out.size() >= MaxFrameBytes)
            return {};
    }
    out.append('\n');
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

    QByteArray field;
    QStringList fields;
    auto finishField = [&]() {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(field);
        if (decoder.hasError())
            return false;
        fields.append(std::move(text));
        field.clear();
        return true;
    };
    for (qsizetype i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c == ',') {
            if (!finishField()) {
                result.status = DecodeStatus::Malformed;
                return result;
            }
        } else if (c == '%') {
            const int hi = i + 2 < end ? hexValue(input[i + 1]) : -1;
            const int lo = i + 2 < end ? hexValue(input[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                result.status = DecodeStatus::Malformed;
                return result;
            }
            field.append(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (travelsRaw(c)) {
            field.append(static_cast<char>(c));
        } else {
            result.status = DecodeStatus::Malformed;
            return result;
        }
    }
    if (!finishField()) {
        result.status = DecodeStatus::Malformed;
        return result;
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
