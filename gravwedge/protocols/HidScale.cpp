/*
 * Recognises weighing devices from their HID report descriptor and turns their fixed-size data
 * reports into ScaleReading values. The two entry points are independent and keep nothing between
 * calls: one walks the descriptor to its end, the other checks size and report id, maps the status
 * byte, and uses unit, exponent and value only for statuses that carry a weight. Failed report
 * checks leave through one error builder, which quotes the report in hex.
 */
#include "HidScale.h"

#include "DecodeSupport.h"

namespace gravlink::gravwedge {

namespace {

constexpr quint32 WeighingDevicesPage = 0x8D;
constexpr unsigned char LongItemPrefix = 0xFE;
constexpr int TypeGlobal = 1;
constexpr int TypeLocal = 2;
constexpr int TagUsagePage = 0; // global
constexpr int TagUsage = 0;     // local

// Unit codes of the scale data report, 1-based as the descriptor's logical minimum 1 counts
// them: the weight unit selectors of the weighing-devices page in order.
constexpr const char *unitNames[] = {
    "mg", "g", "kg", "ct", "tael", "gr", "dwt", "t", "ton", "ozt", "oz", "lb",
};

QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ')).toUpper();
}

// Builds the reading for a report that cannot be decoded. The bytes go into the error text and the
// sixth field as hex, since a binary report is not presentable as text.
ScaleReading hidError(const QString &why, const QByteArray &report)
{
    ScaleReading r;
    r.kind = ScaleReading::Kind::Error;
    r.status = ScaleReading::Status::NoWeight;
    r.statusText = QStringLiteral("unreadable");
    r.errorText = QStringLiteral("unreadable HID report: %1: %2").arg(why, hexBytes(report));
    r.fields = detail::presetFields({}, {}, {}, {}, {}, {});
    r.fields[5] = hexBytes(report);
    return r;
}

// value x 10^exponent as plain decimal text: 1250, -3 -> "1.250"; 5, 2 -> "500".
QString scaled(quint32 value, int exponent)
{
    // Works on the digits as text, so there is no rounding or overflow even at exponent 127. Zero
    // stays a single 0 for exponents from 0 up instead of becoming a row of zeros.
    QString digits = QString::number(value);
    if (exponent >= 0)
        return value == 0 ? digits : digits + QString(exponent, u'0');
    const int decimals = -exponent;
    // Pads so that one digit is left before the point: 5 with exponent -2 becomes 005, then 0.05.
    if (digits.size() <= decimals)
        digits = QString(decimals - digits.size() + 1, u'0') + digits;
    return digits.first(digits.size() - decimals) + u'.' + digits.last(decimals);
}

} // namespace

bool isHidScaleDescriptor(const QByteArray &reportDescriptor)
{
    const auto *d = reinterpret_cast<const unsigned char *>(reportDescriptor.constData());
    const qsizetype n = reportDescriptor.size();
    bool found = false;
    qsizetype i = 0;
    while (i < n) {
        const unsigned char prefix = d[i];
        // Must be tested before the short-item decoding, which would take 0xFE for an item with
        // two data bytes.
        if (prefix == LongItemPrefix) {
            // Long item: prefix, data size, tag, then the data. Nothing we look for.
            if (i + 2 >= n)
                return false;
            const qsizetype size = d[i + 1];
            i += 3 + size;
            if (i > n)
                return false;
            continue;
        }
        // The prefix packs the size in bits 0 and 1, the type in bits 2 and 3, and the tag above
        // them. 05 8D gives one data byte, global type, tag 0 and value 0x8D, which matches. Size
        // code 3 means four bytes.
        const int sizeCode = prefix & 0x03;
        const qsizetype size = sizeCode == 3 ? 4 : sizeCode;
        const int type = (prefix >> 2) & 0x03;
        const int tag = prefix >> 4;
        if (i + 1 + size > n)
            return false;
        quint32 value = 0;
        for (qsizetype k = 0; k < size; ++k)
            value |= quint32(d[i + 1 + k]) << (8 * k);
        if (type == TypeGlobal && tag == TagUsagePage && size > 0 && value == WeighingDevicesPage)
            found = true;
        // A 4-byte usage names its page in the upper half.
        if (type == TypeLocal && tag == TagUsage && size == 4 &&
            (value >> 16) == WeighingDevicesPage)
            found = true;
        i += 1 + size;
    }
    // Returned only after the whole walk, so an item cut off later in the descriptor still gives
    // false after a match. An empty descriptor gives false too.
    return found;
}

ScaleReading decodeHidScaleReport(const QByteArray &report)
{
    if (report.size() != HidScaleReportSize)
        return hidError(QStringLiteral("%1 bytes, a scale data report has %2")
                            .arg(report.size())
                            .arg(HidScaleReportSize),
                        report);
    const auto *b = reinterpret_cast<const unsigned char *>(report.constData());
    if (b[0] != HidScaleDataReportId)
        return hidError(QStringLiteral("report id %1, the scale data report is %2")
                            .arg(b[0])
                            .arg(HidScaleDataReportId),
                        report);
    const int statusCode = b[1];
    const int unitCode = b[2];
    // The byte is a two's complement number, so 0xFD is -3. The report 03 04 03 FD E2 04 has value
    // 0x04E2 = 1250 and decodes to 1.250 kg.
    const int exponent = static_cast<signed char>(b[3]);
    const quint32 value = quint32(b[4]) | (quint32(b[5]) << 8);

    ScaleReading r;
    r.kind = ScaleReading::Kind::Weight;
    auto noWeight = [&](const QString &statusText, const QString &why) {
        r.status = ScaleReading::Status::NoWeight;
        r.statusText = statusText;
        r.errorText = why;
    };
    // Stays false for the fault, underload, overload, calibration and re-zeroing statuses: their
    // unit and exponent bytes are not checked, and no weight or unit is set.
    bool weighs = false;
    switch (statusCode) {
    case 1:
        noWeight(QStringLiteral("fault"), QStringLiteral("the scale reports a fault"));
        break;
    case 2: // stable at the center of zero
    case 4:
        detail::setWeightStatus(r, ScaleReading::Status::Stable);
        weighs = true;
        break;
    case 3:
        detail::setWeightStatus(r, ScaleReading::Status::Dynamic);
        weighs = true;
        break;
    case 5:
        detail::setWeightStatus(r, ScaleReading::Status::Underload);
        break;
    case 6:
        detail::setWeightStatus(r, ScaleReading::Status::Overload);
        break;
    case 7:
        noWeight(QStringLiteral("needs calibration"),
                 QStringLiteral("the scale needs calibration"));
        break;
    case 8:
        noWeight(QStringLiteral("needs re-zeroing"), QStringLiteral("the scale needs re-zeroing"));
        break;
    default:
        return hidError(QStringLiteral("unknown status %1").arg(statusCode), report);
    }
    if (weighs) {
        if (unitCode < 1 || unitCode > int(std::size(unitNames)))
            return hidError(QStringLiteral("unknown weight unit %1").arg(unitCode), report);
        // The data scaling is a base-ten exponent from -127 to 127.
        if (exponent < -127)
            return hidError(QStringLiteral("exponent %1 out of range").arg(exponent), report);
        r.weight = scaled(value, exponent);
        // Code 1 is index 0; the range check above keeps the index inside the table.
        r.unit = QString::fromLatin1(unitNames[unitCode - 1]);
    }
    r.fields = detail::presetFields(QString::number(b[0]), QString::number(statusCode), {},
                                    r.weight, r.unit, {});
    r.fields[5] = hexBytes(report);
    return r;
}

} // namespace gravlink::gravwedge
