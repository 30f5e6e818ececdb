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

// A field of line 1 in the line's bytes: where it starts and how wide it is.
struct WeightLineField
{
    int offset;
    int width;
};
inline constexpr WeightLineField kGrossWeightField{0, 15};
inline constexpr WeightLineField kWeightUnitField{15, 3};
inline constexpr WeightLineField kReservedField{18, 20};
inline constexpr WeightLineField kScaleIdField{38, 20};
inline constexpr WeightLineField kRunningNumberField{58, 20};
inline constexpr WeightLineField kScaleNameField{78, 10};

// Writes `text` into its field of the line's bytes, in place: the same
// bytes as FixedText::store and WeightLineToBytes give (blanks after it or
// its first characters, '?' for a character Latin-1 cannot hold); the
// other fields keep theirs. For the reply's path, which writes four fields
// of a line it received and need not turn all six into text and back.
void StoreField(char *line, WeightLineField field, const QString &text);
// Whether the field holds exactly `text` (blanks included), one byte per
// character in Latin-1; without making a text of the bytes.
bool FieldEquals(const char *line, WeightLineField field, const QString &text);

} // namespace gravlink
