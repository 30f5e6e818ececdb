#include "HuDataStructures.h"

#include <cstring>

namespace gravlink {

// With Width 3, "KG" is held as 'K', 'G', blank, and "12345" as "123". No terminating null is
// written, so the bytes are only readable together with the width.
template <int Width> void FixedText<Width>::store(const QString &text)
{
    const qsizetype size = text.size();
    const QChar *chars = text.constData();
    for (int i = 0; i < Width; ++i) {
        // One byte per UTF-16 unit, as toLatin1() gives it.
        const char16_t unit = i < size ? chars[i].unicode() : u' ';
        // A unit from 0x100 up, such as U+20AC, has no single byte and becomes '?'.
        m_bytes[i] = unit < 0x100 ? char(unit) : '?';
    }
}

// store() is defined in this file, so a field of another width needs its own line here or its
// callers do not link.
template class FixedText<3>;
template class FixedText<10>;
template class FixedText<15>;
template class FixedText<20>;

WeightLine WeightLineFromBytes(const char *bytes)
{
    WeightLine line;
    line.GrossWeight.fromBytes(bytes + kGrossWeightField.offset);
    line.WeightUnit.fromBytes(bytes + kWeightUnitField.offset);
    line.Reserved.fromBytes(bytes + kReservedField.offset);
    line.ScaleId.fromBytes(bytes + kScaleIdField.offset);
    line.RunningNumber.fromBytes(bytes + kRunningNumberField.offset);
    line.ScaleName.fromBytes(bytes + kScaleNameField.offset);
    return line;
}

void WeightLineToBytes(const WeightLine &line, char *bytes)
{
    line.GrossWeight.toBytes(bytes + kGrossWeightField.offset);
    line.WeightUnit.toBytes(bytes + kWeightUnitField.offset);
    line.Reserved.toBytes(bytes + kReservedField.offset);
    line.ScaleId.toBytes(bytes + kScaleIdField.offset);
    line.RunningNumber.toBytes(bytes + kRunningNumberField.offset);
    line.ScaleName.toBytes(bytes + kScaleNameField.offset);
}

static_assert(15 + 3 + 20 + 20 + 20 + 10 == kWeightLineLength);
static_assert(kScaleNameField.offset + kScaleNameField.width == kWeightLineLength);
// Each copy moves the type's own width from the constant's offset, so a width that differs would
// run into the next field or leave bytes uncopied.
static_assert(decltype(WeightLine::GrossWeight)::width == kGrossWeightField.width &&
              decltype(WeightLine::WeightUnit)::width == kWeightUnitField.width &&
              decltype(WeightLine::Reserved)::width == kReservedField.width &&
              decltype(WeightLine::ScaleId)::width == kScaleIdField.width &&
              decltype(WeightLine::RunningNumber)::width == kRunningNumberField.width &&
              decltype(WeightLine::ScaleName)::width == kScaleNameField.width);

} // namespace gravlink
