#include "HuDataStructures.h"

#include <cstring>

namespace gravlink {

template <int Width> void FixedText<Width>::store(const QString &text)
{
    // Pads with blanks or keeps the first Width characters.
    m_text = text.leftJustified(Width, QLatin1Char(' '), /*truncate=*/true);
}

template class FixedText<3>;
template class FixedText<10>;
template class FixedText<15>;
template class FixedText<20>;

namespace {

// Each field on its own, so a field's bytes never bleed into its neighbour.
template <int Width> void readField(FixedText<Width> &field, const char *&bytes)
{
    // Latin-1 maps every byte, NUL and bytes above 0x7F included, to exactly
    // one character, so the text has the field's width.
    field.store(QString::fromLatin1(bytes, Width));
    bytes += Width;
}

template <int Width> void writeField(const FixedText<Width> &field, char *&bytes)
{
    // toLatin1 gives one byte per character and '?' for what Latin-1 cannot
    // hold (each half of a surrogate pair included), so the width holds.
    const QByteArray encoded = field.read().toLatin1();
    Q_ASSERT(encoded.size() == Width);
    std::memcpy(bytes, encoded.constData(), Width);
    bytes += Width;
}

} // namespace

WeightLine WeightLineFromBytes(const char *bytes)
{
    WeightLine line;
    readField(line.GrossWeight, bytes);
    readField(line.WeightUnit, bytes);
    readField(line.Reserved, bytes);
    readField(line.ScaleId, bytes);
    readField(line.RunningNumber, bytes);
    readField(line.ScaleName, bytes);
    return line;
}

void WeightLineToBytes(const WeightLine &line, char *bytes)
{
    writeField(line.GrossWeight, bytes);
    writeField(line.WeightUnit, bytes);
    writeField(line.Reserved, bytes);
    writeField(line.ScaleId, bytes);
    writeField(line.RunningNumber, bytes);
    writeField(line.ScaleName, bytes);
}

static_assert(15 + 3 + 20 + 20 + 20 + 10 == kWeightLineLength);
static_assert(kScaleNameField.offset + kScaleNameField.width == kWeightLineLength);

void StoreField(char *line, WeightLineField field, const QString &text)
{
    char *out = line + field.offset;
    const qsizetype size = text.size();
    const QChar *chars = text.constData();
    for (int i = 0; i < field.width; ++i) {
        if (i >= size) {
            out[i] = ' ';
            continue;
        }
        // One byte per UTF-16 unit, as toLatin1() gives: each half of a
        // surrogate pair is a '?' of its own.
        const char16_t unit = chars[i].unicode();
        out[i] = unit < 0x100 ? char(unit) : '?';
    }
}

bool FieldEquals(const char *line, WeightLineField field, const QString &text)
{
    return text.size() == field.width &&
           QLatin1StringView(line + field.offset, field.width) == text;
}

} // namespace gravlink
