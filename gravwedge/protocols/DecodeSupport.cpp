/*
 * Shared steps for turning record text into a reading. A decoder splits the number from its unit,
 * normalizes the number and sets status and fields; where it cannot, it returns unreadable(),
 * which builds a whole error reading. Weights stay text throughout, so the decimals a scale
 * printed, trailing zeros included, are kept without rounding.
 */
#include "DecodeSupport.h"

#include "CommandEscapes.h"
#include "GenericFormat.h"

namespace gravlink::gravwedge::detail {

// Tab, CR and LF count as noise here too, so a record must come without its line end.
bool hasBinaryNoise(QByteArrayView record)
{
    for (const char c : record) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F)
            return true;
    }
    return false;
}

std::optional<QString> normalizeWeight(QStringView text)
{
    QString s;
    s.reserve(text.size());
    // Blanks go wherever they stand, so a sign set apart from its digits still comes first. Commas
    // become points before points are counted, so "1,234.5" has two and is refused.
    for (const QChar c : text) {
        if (c == u' ' || c == u'[' || c == u']' || c == u'\t')
            continue;
        s.append(c == u',' ? QChar(u'.') : c);
    }
    // Only one sign is taken off; in "+-5" the second one fails the digit check below.
    bool negative = false;
    if (s.startsWith(u'+') || s.startsWith(u'-')) {
        negative = s.front() == u'-';
        s.remove(0, 1);
    }
    qsizetype digits = 0;
    qsizetype points = 0;
    for (const QChar c : s) {
        if (c == u'.')
            ++points;
        else if (c >= u'0' && c <= u'9')
            ++digits;
        else
            return std::nullopt;
    }
    // Refuses empty text, a lone sign and a lone point.
    if (digits == 0 || points > 1)
        return std::nullopt;
    if (s.endsWith(u'.'))
        s.chop(1);
    if (s.startsWith(u'.'))
        s.prepend(u'0');
    // Runs after the sign is off and a leading point has its zero. "0012.5" becomes "12.5", "0.5"
    // keeps its zero because a point follows, and "000" ends as "0".
    while (s.size() > 1 && s.front() == u'0' && s.at(1) != u'.')
        s.remove(0, 1);
    // The sign comes back for zero as well: "-0000.50" gives "-0.50" and "-0.00" stays as it is.
    if (negative)
        s.prepend(u'-');
    return s;
}

void splitNumberAndUnit(QStringView text, QString &number, QString &unit)
{
    // Signs, brackets and other symbols stay in the number part, where normalizeWeight accepts or
    // refuses them.
    qsizetype i = 0;
    while (i < text.size() && !text[i].isLetter() && text[i] != u'%')
        ++i;
    number = text.first(i).trimmed().toString();
    unit = text.sliced(i).trimmed().toString();
}

ScaleReading unreadable(const QString &why, QByteArrayView record, const QString &what)
{
    ScaleReading r;
    r.kind = ScaleReading::Kind::Error;
    r.status = ScaleReading::Status::NoWeight;
    r.statusText = QStringLiteral("unreadable");
    QString shown = showControlCharacters(record);
    // 57 characters and three dots make 60. The shown text is measured, where a CR counts as the
    // four characters of <CR>; the fields below keep the record uncut.
    if (shown.size() > 60)
        shown = shown.first(57) + QStringLiteral("...");
    r.errorText = QStringLiteral("%1: %2: \"%3\"").arg(what, why, shown);
    r.fields = presetFields({}, {}, {}, {}, {}, record);
    return r;
}

QStringList presetFields(const QString &header, const QString &status, const QString &mark,
                         const QString &weight, const QString &unit, QByteArrayView record)
{
    QStringList f{header, status, mark, weight, unit, showControlCharacters(record)};
    while (f.size() < MaxFields)
        f.append(QString());
    return f;
}

// Stable, Dynamic and NoWeight leave errorText alone, so start from a fresh reading: one used for
// an overload before would keep that text.
void setWeightStatus(ScaleReading &reading, ScaleReading::Status status)
{
    reading.kind = ScaleReading::Kind::Weight;
    reading.status = status;
    switch (status) {
    case ScaleReading::Status::Stable:
        reading.statusText = QStringLiteral("stable");
        break;
    case ScaleReading::Status::Dynamic:
        reading.statusText = QStringLiteral("dynamic");
        break;
    case ScaleReading::Status::Overload:
        reading.statusText = QStringLiteral("overload");
        reading.errorText = QStringLiteral("overload");
        break;
    case ScaleReading::Status::Underload:
        reading.statusText = QStringLiteral("under zero");
        reading.errorText = QStringLiteral("under zero");
        break;
    case ScaleReading::Status::NoWeight:
        reading.statusText = QStringLiteral("no weight");
        break;
    }
}

} // namespace gravlink::gravwedge::detail
