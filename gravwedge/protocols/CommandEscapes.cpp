/*
 * Converts between command text and raw bytes, with one table of control names for both
 * directions. What escapeCommand writes, unescapeCommand reads back. showControlCharacters uses
 * the same names but is for reading only: it leaves "<" as it stands and writes other control
 * bytes like <x7F>, which unescapeCommand refuses as an unknown name.
 */
#include "CommandEscapes.h"

namespace gravlink::gravwedge {

namespace {

// One name and its byte. Names may hold only characters that isNameChar accepts, else
// unescapeCommand could not find them again. Lookups take the first match, so names and bytes must
// both be unique.
struct ControlName
{
    const char *name;
    char byte;
};

// The control characters scale manuals name in their command tables.
constexpr ControlName controlNames[] = {
    {"NUL", '\x00'}, {"STX", '\x02'}, {"ETX", '\x03'}, {"ENQ", '\x05'}, {"ACK", '\x06'},
    {"BEL", '\x07'}, {"TAB", '\x09'}, {"LF", '\x0A'},  {"CR", '\x0D'},  {"DC1", '\x11'},
    {"DC2", '\x12'}, {"DC3", '\x13'}, {"DC4", '\x14'}, {"NAK", '\x15'}, {"ESC", '\x1B'},
};

// The value of one hex digit in either case, or -1 for any other character.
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

// Decides how far a name after "<" reaches. Only ASCII letters and digits count, so "<a b>" is no
// name and stays literal text.
bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

// Sets the message, if one is wanted, and gives the empty result, so that a caller can fail in one
// return statement.
QByteArray fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return QByteArray();
}

} // namespace

QByteArray unescapeCommand(QStringView text, QString *error)
{
    QByteArray out;
    out.reserve(text.size());
    // Each pass takes one escape, one name or one plain character. The branches leave i on the
    // last character they used, and the loop steps past it.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\') {
            if (i + 1 >= text.size())
                return fail(error, QStringLiteral("cut escape \"\\\" at position %1").arg(i + 1));
            // From here i is the index of the character after the backslash, which equals the
            // 1-based position of the backslash itself. That is why the messages below use i
            // without adding 1.
            const QChar e = text[++i];
            switch (e.unicode()) {
            case u'r':
                out.append('\r');
                break;
            case u'n':
                out.append('\n');
                break;
            case u't':
                out.append('\t');
                break;
            case u'e':
                out.append('\x1B');
                break;
            case u'\\':
                out.append('\\');
                break;
            case u'<':
                out.append('<');
                break;
            case u'x': {
                // A missing digit gives -1 just like a wrong one, so "\x4" at the end of the text
                // fails without a read past it. "\x1B" gives 1 * 16 + 11 = 27.
                const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
                const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
                if (hi < 0 || lo < 0)
                    return fail(error, QStringLiteral("escape \"\\x\" at position %1 needs two "
                                                      "hex digits")
                                           .arg(i));
                out.append(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default:
                return fail(error,
                            QStringLiteral("unknown escape \"\\%1\" at position %2").arg(e).arg(i));
            }
            continue;
        }
        if (c == u'<') {
            qsizetype j = i + 1;
            while (j < text.size() && isNameChar(text[j]))
                ++j;
            // Only a closed name of at least one character is looked up. "<CR>" becomes one byte
            // and "<FOO>" fails, while "<>", "< 5" and an unclosed "<CR" go on to the literal
            // append below.
            if (j > i + 1 && j < text.size() && text[j] == u'>') {
                const QStringView name = text.sliced(i + 1, j - i - 1);
                bool found = false;
                for (const ControlName &n : controlNames) {
                    if (name.compare(QLatin1StringView(n.name), Qt::CaseInsensitive) == 0) {
                        out.append(n.byte);
                        found = true;
                        break;
                    }
                }
                if (!found)
                    return fail(error, QStringLiteral("unknown control name \"<%1>\" at position "
                                                      "%2")
                                           .arg(name)
                                           .arg(i + 1));
                i = j;
                continue;
            }
        }
        // A code above 0xFF does not fit into one byte; without this check the cast below would
        // silently send a different character.
        if (c.unicode() > 0xFF)
            return fail(error, QStringLiteral("character \"%1\" at position %2 cannot be sent "
                                              "(only Latin-1)")
                                   .arg(c)
                                   .arg(i + 1));
        out.append(static_cast<char>(c.unicode()));
    }
    if (error)
        error->clear();
    return out;
}

QString escapeCommand(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Unsigned, so that bytes from 0x80 up compare and print as 128 to 255 also where char is
        // signed.
        const auto b = static_cast<unsigned char>(ch);
        // Both characters begin an escape when read back. "<" is escaped even where it would be
        // taken literally, so the bytes after it need not be looked at.
        if (ch == '\\' || ch == '<') {
            out.append(u'\\').append(QChar(b));
            continue;
        }
        // The single quote is kept out here and has no name in the table, so it ends as \x27.
        if (b >= 0x20 && b < 0x7F && ch != '\'') {
            out.append(QChar(b));
            continue;
        }
        bool named = false;
        for (const ControlName &n : controlNames) {
            if (n.byte == ch) {
                out.append(u'<').append(QLatin1StringView(n.name)).append(u'>');
                named = true;
                break;
            }
        }
        // Padded because unescapeCommand wants exactly two digits: byte 1 becomes \x01, not \x1.
        if (!named)
            out.append(QStringLiteral("\\x") +
                       QString::number(b, 16).rightJustified(2, u'0').toUpper());
    }
    return out;
}

QString showControlCharacters(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes from 0xA0 up are printable Latin-1 and pass unchanged, unlike in escapeCommand,
        // which writes them in hex.
        if (b >= 0x20 && b != 0x7F && (b < 0x80 || b > 0x9F)) {
            out.append(QChar(b));
            continue;
        }
        bool named = false;
        for (const ControlName &n : controlNames) {
            if (n.byte == ch) {
                out.append(u'<').append(QLatin1StringView(n.name)).append(u'>');
                named = true;
                break;
            }
        }
        if (!named)
            out.append(QStringLiteral("<x") +
                       QString::number(b, 16).rightJustified(2, u'0').toUpper() + u'>');
    }
    return out;
}

} // namespace gravlink::gravwedge
