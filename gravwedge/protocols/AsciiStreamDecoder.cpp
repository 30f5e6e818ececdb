/*
 * Turns one comma-separated line into a reading: a status word, an optional gross/net mark, then
 * number and unit. The status is settled first, and overload, underload and marks other than gross
 * or net return before a number is parsed. A line that does not fit comes back as an error reading
 * from unreadable(). decode keeps nothing between records.
 */
#include "AsciiStreamDecoder.h"

#include "DecodeSupport.h"

namespace gravlink::gravwedge::detail {

ScaleReading AsciiStreamDecoder::decode(const QByteArray &record) const
{
    if (hasBinaryNoise(record))
        return unreadable(QStringLiteral("binary noise (check baud rate, data bits and parity)"),
                          record);
    const QString text = QString::fromLatin1(record);
    const qsizetype comma = text.indexOf(u',');
    if (comma < 0)
        return unreadable(QStringLiteral("no status field before a comma"), record);
    const QString header = text.first(comma).trimmed();
    QString rest = text.sliced(comma + 1);

    // The gross/net field is there when the next field is two letters and a comma.
    QString mark;
    const qsizetype comma2 = rest.indexOf(u',');
    // In "GS,+  1.234kg" the comma is at index 2 and "GS" becomes the mark. In " 1.234,kg" it is
    // at index 6, so the number is left alone.
    if (comma2 >= 1 && comma2 <= 3) {
        const QString candidate = rest.first(comma2).trimmed();
        bool letters = !candidate.isEmpty();
        // A short number before a comma, as in "12,kg", fails this test and stays in the weight
        // part.
        for (const QChar c : candidate)
            letters = letters && c.isLetter();
        if (letters) {
            mark = candidate;
            rest = rest.sliced(comma2 + 1);
        }
    }
    // Some indicators put a comma between value and unit.
    rest.replace(u',', u' ');

    // "OL" alone does not tell the direction: a rest that begins with "-" makes it an underload,
    // any other rest an overload.
    ScaleReading::Status status;
    if (header == u"ST" || header == u"QT")
        status = ScaleReading::Status::Stable;
    else if (header == u"US")
        status = ScaleReading::Status::Dynamic;
    else if (header == u"OL")
        status = rest.trimmed().startsWith(u'-') ? ScaleReading::Status::Underload
                                                 : ScaleReading::Status::Overload;
    else
        return unreadable(QStringLiteral("unknown status \"%1\"").arg(header), record);

    // A missing mark counts as gross.
    const bool gross = mark.isEmpty() || mark == u"GS" || mark == u"G";
    const bool net = mark == u"NT" || mark == u"N";
    ScaleReading r;
    // The weight part may hold only a sign here; parsed as a number, "+      " would have no
    // digits and the record would end as unreadable.
    if (status == ScaleReading::Status::Overload || status == ScaleReading::Status::Underload) {
        setWeightStatus(r, status);
        r.net = net;
        r.fields = presetFields(header, header, mark, {}, {}, record);
        return r;
    }
    if (!gross && !net) {
        // A tare record ("TR") and the like carry no gross or net weight.
        r.kind = ScaleReading::Kind::Weight;
        // Set by hand, because statusText names the mark here instead of the general "no weight".
        r.status = ScaleReading::Status::NoWeight;
        r.statusText = mark == u"TR" ? QStringLiteral("tare") : mark;
        r.errorText = QStringLiteral("a \"%1\" record carries no gross or net weight").arg(mark);
        r.fields = presetFields(header, header, mark, {}, {}, record);
        return r;
    }

    QString number;
    QString unit;
    splitNumberAndUnit(rest, number, unit);
    const auto weight = normalizeWeight(number);
    if (!weight)
        return unreadable(QStringLiteral("no readable weight"), record);
    setWeightStatus(r, status);
    r.weight = *weight;
    r.unit = unit;
    r.net = net;
    r.fields = presetFields(header, header, mark, *weight, unit, record);
    return r;
}

} // namespace gravlink::gravwedge::detail
