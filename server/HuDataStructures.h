#pragma once

#include <QString>
#include <cstddef>

namespace gravlink {

// Length in bytes of one line of the ET_WEIGHT table.
inline constexpr int kWeightLineLength = 88;

// A text field of fixed width: it always holds exactly Width characters.
// Storing pads with blanks on the right or keeps the first Width characters.
template <int Width> class FixedText
{
public:
    static constexpr int width = Width;

    FixedText() : m_text(Width, QLatin1Char(' ')) {}

    void store(const QString &text);
    // All Width characters, trailing blanks included.
    const QString &read() const { return m_text; }

private:
    QString m_text;
};

// Line 1 of ET_WEIGHT: six fields laid end to end, 88 characters in all.
struct WeightLine
{
    FixedText<15> GrossWeight;
    FixedText<3> WeightUnit;
    FixedText<20> Reserved;
    FixedText<20> ScaleId;
    FixedText<20> RunningNumber;
    FixedText<10> ScaleName;
};

// Conversion from and to the line's 88 bytes, field by field, one character
// per byte in Latin-1, so that every byte maps to one character and back and
// the fields the server does not write return byte for byte.
WeightLine WeightLineFromBytes(const char *bytes);
// A character that Latin-1 cannot hold goes out as '?'.
void WeightLineToBytes(const WeightLine &line, char *bytes);

} // namespace gravlink
