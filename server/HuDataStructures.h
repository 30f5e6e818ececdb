#pragma once

#include <QString>

#include <cstddef>
#include <cstring>

namespace gravlink {

// Length in bytes of one line of the ET_WEIGHT table.
inline constexpr int kWeightLineLength = 88;

// A text field of fixed width: it always holds exactly Width characters,
// as the line's bytes hold them, one byte per character in Latin-1 (every
// byte is one character, so a field the server does not write returns byte
// for byte). Storing pads with blanks on the right or keeps the first Width
// characters; a character that Latin-1 cannot hold (each half of a
// surrogate pair included) is stored as '?'.
template <int Width> class FixedText
{
public:
    static constexpr int width = Width;

    FixedText() { std::memset(m_bytes, ' ', Width); }

    void store(const QString &text);
    // All Width characters, trailing blanks included.
    QString read() const { return QString::fromLatin1(m_bytes, Width); }
    // Whether read() would equal `text`, without making a text of the field.
    bool holds(const QString &text) const
    {
        return text.size() == Width && QLatin1StringView(m_bytes, Width) == text;
    }

    void fromBytes(const char *bytes) { std::memcpy(m_bytes, bytes, Width); }
    void toBytes(char *bytes) const { std::memcpy(bytes, m_bytes, Width); }

private:
    char m_bytes[Width];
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

// A field of line 1 in the line's bytes: where it starts and how wide it is,
// for a reader of the bytes (the call journal) and for the copies below.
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

// Copies of the line's 88 bytes into the fields and back, field by field;
// the fields hold the bytes as they are, so the fields the server does not
// write return byte for byte.
WeightLine WeightLineFromBytes(const char *bytes);
void WeightLineToBytes(const WeightLine &line, char *bytes);

} // namespace gravlink
