/*
 * Decodes one text answer of a balance by splitting it at spaces and judging the tokens from left
 * to right: command name, status, then value and unit. One-word errors and the refusals shared by
 * all commands are settled first, then weight answers, then tare and zero, then the rest. That
 * order decides what a status such as + means. Nothing is kept from one record to the next.
 */
#include "MtSicsDecoder.h"

#include "DecodeSupport.h"

#include <QStringList>

namespace gravlink::gravwedge::detail {

namespace {

// Accepts a command name of one to six letters, digits or signs, so that a line starting with
// other text is rejected before its second token is taken for a status.
bool isToken(QStringView t)
{
    if (t.isEmpty() || t.size() > 6)
        return false;
    for (const QChar c : t) {
        if (!(c.isLetterOrNumber() || c == u'+' || c == u'-'))
            return false;
    }
    return true;
}

// Carries the reason in errorText and the command name in answerTo; status is empty for the
// one-word error answers, which have none.
ScaleReading refused(const QString &id, const QString &status, const QString &why,
                     const QByteArray &record)
{
    ScaleReading r;
    r.kind = ScaleReading::Kind::CommandRefused;
    r.status = ScaleReading::Status::NoWeight;
    r.statusText = QStringLiteral("refused");
    r.errorText = why;
    r.answerTo = id;
    r.fields = presetFields(id, status, {}, {}, {}, record);
    return r;
}

// Counterpart of refused() without an error text. The status is NoWeight even when the balance
// answered S or D, so an acknowledgement does not pass for a live weight.
ScaleReading accepted(const QString &id, const QString &status, const QByteArray &record)
{
    ScaleReading r;
    r.kind = ScaleReading::Kind::CommandAccepted;
    r.status = ScaleReading::Status::NoWeight;
    r.statusText = QStringLiteral("accepted");
    r.answerTo = id;
    r.fields = presetFields(id, status, {}, {}, {}, record);
    return r;
}

// The value and unit after "ID status": the unit is the last token when it is not a number.
bool splitValue(const QStringList &rest, QString &weight, QString &unit)
{
    if (rest.isEmpty())
        return false;
    QStringList numberPart = rest;
    unit.clear();
    const QString &last = rest.back();
    if (!normalizeWeight(last)) {
        unit = last;
        numberPart.removeLast();
    }
    // Joining the remaining tokens closes a gap between sign and digits: "- 1.5 kg" yields unit kg
    // and the number text -1.5. On failure the unit may already have changed, so callers use the
    // outputs only on true.
    const auto w = normalizeWeight(numberPart.join(QString()));
    if (!w)
        return false;
    weight = *w;
    return true;
}

} // namespace

ScaleReading MtSicsDecoder::decode(const QByteArray &record) const
{
    if (hasBinaryNoise(record))
        return unreadable(QStringLiteral("binary noise (check baud rate, data bits and parity)"),
                          record);
    const QString text = QString::fromLatin1(record);
    // Skipping empty parts removes the padding: "S S     12.345 kg" becomes S, S, 12.345 and kg.
    const QStringList tokens = text.split(u' ', Qt::SkipEmptyParts);
    if (tokens.isEmpty())
        return unreadable(QStringLiteral("blank record"), record);

    const QString &id = tokens[0];
    if (!isToken(id))
        return unreadable(QStringLiteral("no command name at the start"), record);

    // A lone token is valid only as one of three general error answers. Any other name needs a
    // status, so tokens[1] exists below this block.
    if (tokens.size() == 1) {
        if (id == u"ES")
            return refused(id, {},
                           QStringLiteral("syntax error: the scale did not recognise "
                                          "the command"),
                           record);
        if (id == u"ET")
            return refused(id, {},
                           QStringLiteral("transmission error: the scale received a garbled "
                                          "command (check baud rate and parity)"),
                           record);
        if (id == u"EL")
            return refused(id, {},
                           QStringLiteral("logical error: the scale cannot execute the command"),
                           record);
        return unreadable(QStringLiteral("answer without a status"), record);
    }

    const QString &status = tokens[1];
    const QStringList rest = tokens.mid(2);

    if (status == u"I")
        return refused(id, status, QStringLiteral("command not executable now"), record);
    if (status == u"L")
        return refused(id, status,
                       QStringLiteral("command understood but not executable (wrong parameter)"),
                       record);

    // Any name beginning with S counts as a weight answer, so S, SI and SIR share this path.
    if (id.startsWith(u'S')) {
        ScaleReading r;
        r.answerTo = id;
        if (status == u"+" || status == u"-") {
            setWeightStatus(r, status == u"+" ? ScaleReading::Status::Overload
                                              : ScaleReading::Status::Underload);
            r.fields = presetFields(id, status, {}, {}, {}, record);
            return r;
        }
        if (status != u"S" && status != u"D")
            return unreadable(QStringLiteral("unknown weight status \"%1\"").arg(status), record);
        QString weight;
        QString unit;
        if (!splitValue(rest, weight, unit))
            return unreadable(QStringLiteral("no readable weight"), record);
        setWeightStatus(r, status == u"S" ? ScaleReading::Status::Stable
                                          : ScaleReading::Status::Dynamic);
        r.weight = weight;
        r.unit = unit;
        r.fields = presetFields(id, status, {}, weight, unit, record);
        return r;
    }

    if (id == u"T" || id == u"TI" || id == u"Z" || id == u"ZI") {
        const bool tare = id.startsWith(u'T');
        if (status == u"+" || status == u"-")
            return refused(id, status,
                           tare ? QStringLiteral("tare refused: outside the taring range")
                                : QStringLiteral("zero refused: outside the zero setting range"),
                           record);
        if (status != u"A" && status != u"S" && status != u"D")
            return unreadable(QStringLiteral("unknown status \"%1\"").arg(status), record);
        ScaleReading r = accepted(id, status, record);
        // A tare answer carries the tare weight: useful to show, never a gross weight.
        QString weight;
        QString unit;
        // A missing value is no error here: "Z A" stays a plain acceptance, while "T S 1.500 kg"
        // adds the weight and unit.
        if (splitValue(rest, weight, unit)) {
            r.weight = weight;
            r.unit = unit;
        }
        return r;
    }

    // Other commands need only A to count as accepted; what follows it, such as the text of an I4
    // answer, is not examined.
    if (status == u"A")
        return accepted(id, status, record);
    if (status == u"+" || status == u"-")
        return refused(id, status, QStringLiteral("command refused: value out of range"), record);
    return unreadable(QStringLiteral("unknown answer \"%1 %2\"").arg(id, status), record);
}

} // namespace gravlink::gravwedge::detail
