/*
 * Reads records by a configured format: the text is cut into fields, and weight, unit and
 * stability are taken from them by number. The constructor checks the format once and keeps the
 * problem found, and decode refuses each record while there is one. That check matters, since
 * field numbers become list indexes without another test. split fills up to MaxFields, so a valid
 * number finds its field even in a short record.
 */
#include "GenericDecoder.h"

#include "CommandEscapes.h"
#include "DecodeSupport.h"

namespace gravlink::gravwedge::detail {

// m_format must stay declared before m_problem: members are initialized in that order, and
// validate() needs the format already moved in.
GenericDecoder::GenericDecoder(GenericFormat format)
    : m_format(std::move(format)), m_problem(m_format.validate())
{
}

QStringList GenericDecoder::split(const QString &text) const
{
    QStringList fields;
    if (m_format.split == GenericFormat::Split::Columns) {
        for (const GenericFormat::Column &c : m_format.columns) {
            // Start 3 with width 4 takes the characters at indexes 2 to 5. A column past the end
            // of the text gives an empty field, so the later ones keep their numbers.
            const qsizetype start = c.start - 1;
            fields.append(start < text.size() ? text.mid(start, c.width) : QString());
        }
    } else {
        // With blanks collapsed, "  12.5   kg" gives fields 1 "12.5" and 2 "kg". Without
        // collapsing, each empty part keeps its own number.
        const QChar d = QChar::fromLatin1(m_format.delimiter);
        fields =
            text.split(d, m_format.collapseDelimiters ? Qt::SkipEmptyParts : Qt::KeepEmptyParts);
    }
    while (fields.size() > MaxFields)
        fields.removeLast();
    while (fields.size() < MaxFields)
        fields.append(QString());
    return fields;
}

ScaleReading GenericDecoder::decode(const QByteArray &record) const
{
    if (!m_problem.isEmpty()) {
        ScaleReading r = unreadable(
            QStringLiteral("the generic format is not usable: %1").arg(m_problem), record);
        return r;
    }
    // Generic scales may print letters of their own character set, but never control
    // characters. CR and LF alone are no noise but a line end inside the record: the record
    // end configured (a silence gap, another character) does not match the scale's lines.
    bool lineEnd = false;
    for (const char c : record) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r' || b == '\n') {
            lineEnd = true;
            continue;
        }
        // A tab passes, so it can serve as the delimiter.
        if ((b < 0x20 && b != '\t') || (b >= 0x7F && b < 0xA0))
            return unreadable(QStringLiteral("binary noise (check baud rate, data bits and "
                                             "parity)"),
                              record);
    }
    // Told only after the whole record was looked at, so other control bytes are reported first,
    // even when they come after the CR or LF.
    if (lineEnd)
        return unreadable(QStringLiteral("a CR or LF inside the record (the scale ends its lines "
                                         "so: set record-end to cr, lf or crlf)"),
                          record);
    const QString text = QString::fromLatin1(record);
    ScaleReading r;
    r.fields = split(text);

    QString number;
    QString unit;
    splitNumberAndUnit(r.fields[m_format.weightField - 1], number, unit);
    // A configured unit field replaces the text found after the number, even when that field is
    // empty.
    if (m_format.unitField > 0)
        unit = r.fields[m_format.unitField - 1].trimmed();
    const auto weight = normalizeWeight(number);
    if (!weight) {
        ScaleReading bad = unreadable(
            QStringLiteral("no readable weight in field %1").arg(m_format.weightField), record);
        // Replaces the preset layout from unreadable(), so the reading shows how the record was
        // cut.
        bad.fields = r.fields;
        return bad;
    }
    // The comparison minds case. A field the record does not reach is empty and gives Dynamic,
    // because validate() refuses a blank stable text.
    bool stable = true;
    if (m_format.stabilityField > 0)
        stable = r.fields[m_format.stabilityField - 1].trimmed() == m_format.stableText.trimmed();
    setWeightStatus(r, stable ? ScaleReading::Status::Stable : ScaleReading::Status::Dynamic);
    r.weight = *weight;
    r.unit = unit;
    return r;
}

} // namespace gravlink::gravwedge::detail
