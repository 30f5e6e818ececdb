#include "Weight8217Decoder.h"

#include "DecodeSupport.h"

namespace gravlink::gravwedge::detail {

namespace {

constexpr char Stx = '\x02';

// Status byte bits; bits 5 and 6 are always set, bit 7 is the parity bit on 8-bit lines.
constexpr unsigned MotionBit = 0x01;
constexpr unsigned OverCapacityBit = 0x02;
constexpr unsigned UnderZeroBit = 0x04;
constexpr unsigned ZeroRangeBit = 0x08; // outside the zero capture range
constexpr unsigned CenterOfZeroBit = 0x10;
constexpr unsigned FixedBits = 0x60;

} // namespace

ScaleReading Weight8217Decoder::decode(const QByteArray &record) const
{
    // A record starts at its STX; a cut answer before it (its CR lost) is no part of this one.
    const qsizetype stx = record.lastIndexOf(Stx);
    if (stx < 0)
        return unreadable(QStringLiteral("no STX at the start (check baud rate, 7 data bits "
                                         "and even parity)"),
                          record);
    const QByteArray body = record.sliced(stx + 1);

    if (body.startsWith('?')) {
        const QByteArray status = body.sliced(1);
        if (status.isEmpty() || status.size() > 2)
            return unreadable(QStringLiteral("status answer without one status byte"), record);
        const auto byte = static_cast<unsigned char>(status[0]) & 0x7Fu;
        if ((byte & FixedBits) != FixedBits)
            return unreadable(QStringLiteral("status byte 0x%1 is not one (bits 5 and 6 unset)")
                                  .arg(byte, 2, 16, QChar(u'0')),
                              record);
        const QString code = QStringLiteral("0x%1").arg(byte, 2, 16, QChar(u'0'));
        ScaleReading r;
        if (byte & OverCapacityBit) {
            setWeightStatus(r, ScaleReading::Status::Overload);
        } else if (byte & UnderZeroBit) {
            setWeightStatus(r, ScaleReading::Status::Underload);
        } else if (byte & ZeroRangeBit) {
            setWeightStatus(r, ScaleReading::Status::NoWeight);
            r.statusText = QStringLiteral("zero error");
            r.errorText = QStringLiteral("outside the zero capture range: re-zero the scale");
        } else if (byte & MotionBit) {
            // The scale sends no weight while it moves.
            setWeightStatus(r, ScaleReading::Status::Dynamic);
            r.errorText = QStringLiteral("weight in motion");
        } else {
            // Nothing wrong and no weight: the answer to Z (or to a command it ignores).
            r.kind = ScaleReading::Kind::CommandAccepted;
            r.status = ScaleReading::Status::NoWeight;
            r.statusText =
                byte & CenterOfZeroBit ? QStringLiteral("at zero") : QStringLiteral("ready");
        }
        r.fields = presetFields({}, code, {}, {}, {}, record);
        return r;
    }

    if (hasBinaryNoise(body))
        return unreadable(QStringLiteral("binary noise (check baud rate, 7 data bits and even "
                                         "parity)"),
                          record);
    QString number;
    QString unit;
    splitNumberAndUnit(QString::fromLatin1(body), number, unit);
    const auto weight = normalizeWeight(number);
    if (!weight || (!unit.isEmpty() && unit.size() > 3))
        return unreadable(QStringLiteral("no readable weight"), record);
    ScaleReading r;
    setWeightStatus(r, ScaleReading::Status::Stable);
    r.weight = *weight;
    r.unit = unit;
    r.fields = presetFields({}, {}, {}, *weight, unit, record);
    return r;
}

} // namespace gravlink::gravwedge::detail
