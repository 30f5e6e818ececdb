#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <string>

namespace gravlink::journal {

// Builds one record of the pending file (PendingRecord.h) value by value,
// into a buffer that is kept from record to record: the writer of a row on
// a call's path gives its values as the bytes it has (the reply line's
// Latin-1 fields, numbers), without a QVariantList or a QString per value.
//
//   writer.begin(14);
//   writer.addInteger(timeMs);
//   writer.addLatin1(line.sliced(78, 10));
//   ...
//   const QByteArrayView record = writer.finish(); // valid until the next begin()
//
// The values make one CBOR array of definite length: begin() takes the
// number of values that follow, and finish() gives an empty view when
// fewer or more were added, or when the payload is beyond
// kPendingMaxPayload. Hand-written rather than QCborStreamWriter: the
// writer's QIODevice costs more than the rest of the record together.
class PendingRecordWriter
{
public:
    void begin(qsizetype values);
    void addInteger(qint64 value);
    void addDouble(double value);
    void addNull();
    // A text string of these UTF-8 bytes (taken as they are).
    void addUtf8(QByteArrayView utf8);
    // A text string of these bytes, one Latin-1 character per byte.
    void addLatin1(QByteArrayView latin1);
    void addText(QStringView text);
    void addBytes(QByteArrayView bytes);
    QByteArrayView finish();

private:
    void head(unsigned major, quint64 argument);

    std::string m_buffer;
    qsizetype m_expected = 0;
    qsizetype m_added = 0;
};

} // namespace gravlink::journal
