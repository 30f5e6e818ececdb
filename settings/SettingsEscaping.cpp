/*
 * Converts between a text in memory and the escaped form that stands in a settings file. The two
 * public functions are a pair: each escape that escapeText writes must be one that unescapeText
 * decodes, so a new one has to be added to both. The reader accepts more than the writer produces,
 * such as small hexadecimal digits or an escaped delimiter in a value. Neither keeps any state
 * between calls.
 */
#include "SettingsEscaping.h"

namespace gravlink::settings::detail {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendHex(QString &out, char16_t unit, int digits)
{
    // Takes four bits at a time from the top: 0x1B with two digits gives 1 at shift 4, then B at
    // shift 0.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += QLatin1Char(kHexDigits[(unit >> shift) & 0xF]);
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool isNameDelimiter(char16_t u)
{
    // Values leave these plain, because by the time a value is read its line has already been
    // split at the first unescaped "=".
    return u == u'[' || u == u']' || u == u'=' || u == u'#' || u == u';';
}

} // namespace

QString escapeText(QStringView text, TextKind kind)
{
    QString out;
    out.reserve(text.size() + 8);
    // Blanks at either end would be taken for the padding around `=` and
    // inside brackets, so only those are marked; inner blanks stay readable.
    qsizetype first = 0;
    while (first < text.size() && text[first] == u' ')
        ++first;
    qsizetype last = text.size();
    // In a text of blanks only, first has reached the end and this loop stops at once; every blank
    // then lies before first and is escaped. " a b " becomes "\sa b\s".
    while (last > first && text[last - 1] == u' ')
        --last;

    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u == u' ' && (i < first || i >= last)) {
            out += QLatin1String("\\s");
        } else if (u == u'\\') {
            out += QLatin1String("\\\\");
        } else if (u == u'\n') {
            out += QLatin1String("\\n");
        } else if (u == u'\r') {
            out += QLatin1String("\\r");
        } else if (u == u'\t') {
            out += QLatin1String("\\t");
        } else if (u == 0) {
            out += QLatin1String("\\0");
        } else if (u < 0x20 || u == 0x7F) {
            out += QLatin1String("\\x");
            appendHex(out, u, 2);
        } else if (c.isSurrogate()) {
            // A well-formed pair is plain UTF-8; only a lone half, which
            // UTF-8 cannot carry, needs the escape.
            const bool pairStart =
                c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            if (pairStart) {
                out += c;
                // Copies the second half along with the first; left to the next round, it would
                // look like a lone half and be escaped.
                out += text[++i];
            } else {
                out += QLatin1String("\\u");
                appendHex(out, u, 4);
            }
        } else if (kind == TextKind::Name && isNameDelimiter(u)) {
            out += QLatin1Char('\\');
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

bool unescapeText(QStringView raw, QString *out, QString *reason)
{
    // Without a backslash there is nothing to decode, so the text is copied whole.
    if (!raw.contains(u'\\')) {
        *out = raw.toString();
        return true;
    }
    out->clear();
    out->reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c != u'\\') {
            *out += c;
            continue;
        }
        if (i + 1 >= raw.size()) {
            *reason = QStringLiteral("a backslash ends the text; write \\\\ for a backslash");
            // By a failure *out may already hold the part decoded so far, so callers must go by
            // the return value.
            return false;
        }
        const char16_t e = raw[++i].unicode();
        switch (e) {
        case u'\\':
        case u'[':
        case u']':
        case u'=':
        case u'#':
        case u';':
            *out += QChar(e);
            break;
        case u's':
            *out += QLatin1Char(' ');
            break;
        case u't':
            *out += QLatin1Char('\t');
            break;
        case u'n':
            *out += QLatin1Char('\n');
            break;
        case u'r':
            *out += QLatin1Char('\r');
            break;
        case u'0':
            *out += QChar(u'\0');
            break;
        case u'x':
        case u'u': {
            const int digits = e == u'x' ? 2 : 4;
            int value = 0;
            for (int d = 1; d <= digits; ++d) {
                // The bounds check comes before the read, so an escape cut short by the end of the
                // text fails like one with a wrong digit.
                const int h = i + d < raw.size() ? hexValue(raw[i + d]) : -1;
                if (h < 0) {
                    *reason = QStringLiteral("\\%1 needs %2 hexadecimal digits")
                                  .arg(QChar(e))
                                  .arg(digits);
                    return false;
                }
                value = value * 16 + h;
            }
            // Leaves i on the last digit, and the loop's own ++i moves past it. For \x1B the value
            // is 1 * 16 + 11 = 27.
            i += digits;
            *out += QChar(char16_t(value));
            break;
        }
        // Refusing unknown letters keeps a mistyped escape from being stored as something else.
        default:
            *reason = QStringLiteral("unknown escape \\%1").arg(QChar(e));
            return false;
        }
    }
    return true;
}

} // namespace gravlink::settings::detail
