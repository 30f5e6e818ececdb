// The first bytes choose a generic format (split, delimiter, columns, field numbers); the
// rest is one record. Formats that do not validate must still decode every record safely.

#include "FuzzReading.h"
#include "RecordDecoder.h"

using namespace gravlink::gravwedge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 6)
        return 0;
    GenericFormat f;
    f.split = data[0] & 1 ? GenericFormat::Split::Columns : GenericFormat::Split::Delimiter;
    f.collapseDelimiters = data[0] & 2;
    f.delimiter = static_cast<char>(data[1]);
    f.weightField = data[2] % 10;
    f.unitField = data[3] % 10;
    f.stabilityField = data[4] % 10;
    f.stableText = QStringLiteral("ST");
    const int columns = data[5] % 9;
    std::size_t at = 6;
    for (int i = 0; i < columns && at + 1 < size; ++i, at += 2)
        f.columns.append({int(data[at] % 140) - 5, int(data[at + 1] % 40) - 2});
    const auto decoder = RecordDecoder::make(ProtocolId::Generic, f);
    const ScaleReading r = decoder->decode(fuzz::bytesOf(data + at, size - at));
    fuzz::checkReading(r, false);
    if (!f.validate().isEmpty())
        fuzz::check(r.kind == ScaleReading::Kind::Error);
    return 0;
}
