/*
 * Decodes printed balance lines by column position, with 14 characters for the value part and an
 * optional 6-character identifier in front. Tests run from special to general: noise, length, tare
 * identifier, codes in place of a value, status lines, and only then sign, number and unit. Moving
 * the number parsing forward would make code and status lines come out as unreadable.
 */
#include "SbiDecoder.h"

#include "DecodeSupport.h"

namespace gravlink::gravwedge::detail {

namespace {

constexpr qsizetype BodyLength = 14; // the 16-character line without CR LF
constexpr qsizetype IdLength = 6;

// A well-formed line that holds no weight stays of kind Weight with status NoWeight; the reason
// goes into errorText.
ScaleReading noWeight(const QString &id, const QString &code, const QString &statusText,
                      const QString &why, const QByteArray &record)
{
    ScaleReading r;
    r.kind = ScaleReading::Kind::Weight;
    r.status = ScaleReading::Status::NoWeight;
    r.statusText = statusText;
    r.errorText = why;
    r.fields = presetFields(id, code, {}, {}, {}, record);
    return r;
}

} // namespace

ScaleReading SbiDecoder::decode(const QByteArray &record) const
{
    if (hasBinaryNoise(record))
        return unreadable(QStringLiteral("binary noise (check baud rate, data bits and parity)"),
                          record);
    // The length alone tells whether an identifier is present, and it guarantees the fixed offsets
    // used below.
    if (record.size() != BodyLength && record.size() != BodyLength + IdLength)
        return unreadable(
            QStringLiteral("a line of %1 characters, not 14 or 20 before CR LF").arg(record.size()),
            record);

    const QString text = QString::fromLatin1(record);
    const QString id = text.size() > BodyLength ? text.first(IdLength).trimmed() : QString();
    const QString body = text.last(BodyLength);
    const QString code = body.trimmed();

    // Gross and net identifiers; a tare memory is a value of its own, never a weight.
    QString mark;
    if (id.startsWith(u'N'))
        mark = id;
    else if (id.startsWith(u'G'))
        mark = id;
    // Checked before the number is parsed, because a tare line can have the same layout as a
    // weight and would otherwise decode as one.
    if (id.startsWith(u'T'))
        return noWeight(id, {}, QStringLiteral("tare"),
                        QStringLiteral("a tare value, not a weight"), record);

    // Special codes stand where the value would be.
    if (code == u"H" || code == u"HH" || code == u"L" || code == u"LL") {
        ScaleReading r;
        setWeightStatus(r, code.startsWith(u'H') ? ScaleReading::Status::Overload
                                                 : ScaleReading::Status::Underload);
        r.fields = presetFields(id, code, mark, {}, {}, record);
        return r;
    }
    if (code == u"C")
        return noWeight(id, code, QStringLiteral("adjusting"),
                        QStringLiteral("the balance is calibrating or adjusting"), record);
    // "Err 54" is reported as error 54.
    if (code.startsWith(u"Err"))
        return noWeight(
            id, code, QStringLiteral("error"),
            QStringLiteral("the balance reports error %1").arg(code.sliced(3).trimmed()), record);
    if (code.isEmpty() || code == u"--" || code == u"- -")
        return noWeight(id, code, QStringLiteral("no weight"),
                        QStringLiteral("the balance shows no weight"), record);
    if (id == u"Stat")
        return noWeight(id, code, QStringLiteral("status"),
                        QStringLiteral("the balance reports status %1").arg(code), record);

    // Position 1 the sign, 2 to 11 the value (brackets mark digits not verified), 12 to 14
    // the unit.
    const QChar sign = body[0];
    if (sign != u'+' && sign != u'-' && sign != u' ')
        return unreadable(QStringLiteral("no sign in position 1"), record);
    // Takes the ten characters after the sign: "+    12.345kg " has 12.345 within indexes 1 to 10
    // and the unit from index 11.
    const auto value = normalizeWeight(body.sliced(1, 10));
    if (!value)
        return unreadable(QStringLiteral("no readable weight"), record);
    const QString unit = body.sliced(11).trimmed();
    QString weight = *value;
    // The sign column was left out of the number text, so a minus is put back here, without
    // doubling one already in the value.
    if (sign == u'-' && !weight.startsWith(u'-'))
        weight.prepend(u'-');

    ScaleReading r;
    // These balances leave the unit out while the weight is still moving.
    setWeightStatus(r,
                    unit.isEmpty() ? ScaleReading::Status::Dynamic : ScaleReading::Status::Stable);
    r.weight = weight;
    r.unit = unit;
    // Net is set only by an N identifier; a 14-character line has no identifier, so net is false
    // and the mark is empty.
    r.net = id.startsWith(u'N');
    r.fields = presetFields(id, {}, mark, weight, unit, record);
    return r;
}

} // namespace gravlink::gravwedge::detail
