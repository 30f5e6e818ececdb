/*
 * Shapes text for fixed-width, 8-bit output; each function leaves its argument unchanged and keeps
 * no state between calls.
 */
#include "TextFit.h"

namespace gravlink {

QString CommaToPoint(const QString &text)
{
    QString result = text;
    const qsizetype comma = result.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        result[comma] = QLatin1Char('.');
    }
    return result;
}

QString FitToWidth(const QString &text, int width)
{
    if (width <= 0) {
        return QString();
    }
    if (text.size() < width) {
        return text + QString(width - text.size(), QLatin1Char(' '));
    }
    return text.left(width);
}

QString TrimBlanks(const QString &text)
{
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && text.at(first) == QLatin1Char(' ')) {
        ++first;
    }
    // Bounded by first, so a text of blanks alone ends with both indexes equal and gives the empty
    // text.
    while (end > first && text.at(end - 1) == QLatin1Char(' ')) {
        --end;
    }
    return text.mid(first, end - first);
}

bool OnlyBlanks(const QString &text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' '))
            return false;
    }
    return true;
}

QString UpperCaseForLine(const QString &text)
{
    QString upper = text;
    for (QChar &c : upper) {
        // Converted as a string, because QChar::toUpper maps one character to one and would not
        // reveal that sharp s becomes two.
        const QString capital = QString(c).toUpper();
        if (capital.size() == 1 && capital.at(0).unicode() <= 0xFF) {
            c = capital.at(0);
        }
    }
    return upper;
}

} // namespace gravlink
