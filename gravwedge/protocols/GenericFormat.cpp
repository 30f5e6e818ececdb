/*
 * Checks a generic format before it is used and gives the first problem in words. The record
 * limits come first, then the way of splitting, then the field numbers, whose range depends on the
 * split. Nothing is changed or corrected.
 */
#include "GenericFormat.h"

namespace gravlink::gravwedge {

QString GenericFormat::validate() const
{
    if (recordEnd.kind == RecordEnd::Kind::Silence && recordEnd.silenceMs <= 0)
        return QStringLiteral("a silence gap must be at least 1 ms");
    if (maxRecordLength < 1)
        return QStringLiteral("the maximum record length must be at least 1");
    // Three columns allow field numbers 1 to 3. With a delimiter the number of fields is known
    // only from a record, so the limit is MaxFields.
    const int fieldCount = split == Split::Columns ? int(columns.size()) : MaxFields;
    if (split == Split::Columns) {
        if (columns.isEmpty())
            return QStringLiteral("fixed columns need at least one column");
        if (columns.size() > MaxFields)
            return QStringLiteral("at most %1 columns").arg(MaxFields);
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const Column &c = columns[i];
            if (c.start < 1 || c.width < 1)
                return QStringLiteral("column %1 needs a start and a width of at least 1")
                    .arg(i + 1);
            // No record would be long enough to fill such a column. Only the start is checked:
            // with a maximum of 128, start 120 and width 20 are accepted.
            if (c.start > maxRecordLength)
                return QStringLiteral("column %1 starts beyond the maximum record length %2")
                    .arg(i + 1)
                    .arg(maxRecordLength);
        }
    } else {
        const auto d = static_cast<unsigned char>(delimiter);
        if (d == 0)
            return QStringLiteral("the field delimiter is missing");
    }
    // 0 passes only for an optional field; for the weight it is reported as out of range.
    auto checkField = [&](int number, const char *what, bool required) -> QString {
        if (number == 0 && !required)
            return QString();
        if (number < 1 || number > fieldCount)
            return QStringLiteral("%1 field %2 is out of range 1..%3")
                .arg(QLatin1StringView(what))
                .arg(number)
                .arg(fieldCount);
        return QString();
    };
    // Each further check runs only while no problem is known, so a later one cannot replace the
    // first.
    QString problem = checkField(weightField, "weight", true);
    if (problem.isEmpty())
        problem = checkField(unitField, "unit", false);
    if (problem.isEmpty())
        problem = checkField(stabilityField, "stability", false);
    // A record too short for the stability field leaves it empty; a blank stable text would match
    // that and call the weight stable.
    if (problem.isEmpty() && stabilityField != 0 && stableText.trimmed().isEmpty())
        return QStringLiteral("a stability field needs the text that means stable");
    return problem;
}

} // namespace gravlink::gravwedge
