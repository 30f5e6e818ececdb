/*
 * Turns the bytes of a settings file into a list of lines, finds and stores values in it, and
 * writes it back. parse() classifies and decodes each line and fills two hashes that map folded
 * names to line indexes; find() and set() go through these hashes instead of searching the lines.
 * Each line keeps its raw text beside the decoded key and value, and serialize() uses only the raw
 * text, so a change must update both. Inserting a line shifts the indexes after it, so set() then
 * rebuilds the hashes.
 */
#include "SettingsDocument.h"

#include "SettingsEscaping.h"

#include <QHashFunctions>
#include <QStringDecoder>

namespace gravlink::settings::detail {

size_t qHash(const NameKey &k, size_t seed) noexcept
{
    // Must cover the same fields as operator==, so that equal keys hash alike. Both work on the
    // text as given, so a key that was not folded misses its entry.
    return qHashMulti(seed, k.application, k.section, k.key);
}

size_t qHash(const SectionKey &k, size_t seed) noexcept
{
    return qHashMulti(seed, k.application, k.section);
}

// Code point by code point and without context, so that a name folds the
// same wherever it stands and whatever stands next to it (QString's own
// folding treats a lone surrogate half differently by context).
QString foldName(const QString &name)
{
    const qsizetype size = name.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(name.utf16());
    qsizetype ascii = 0;
    // If this scan reaches the end, the name is pure ASCII and needs no Unicode folding.
    while (ascii < size && units[ascii] < 0x80)
        ++ascii;
    if (ascii == size) {
        // The common case, without the per-character appends below; a name
        // that is already folded is shared rather than copied.
        qsizetype upper = 0;
        while (upper < size && !(units[upper] >= u'A' && units[upper] <= u'Z'))
            ++upper;
        if (upper == size)
            return name;
        // The buffer starts uninitialised, so the loop has to write each of the size units.
        QString out(size, Qt::Uninitialized);
        char16_t *to = reinterpret_cast<char16_t *>(out.data());
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t u = units[i];
            // In ASCII a small letter lies 32 above its capital: "A" is 65 and "a" is 97.
            to[i] = u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
        }
        return out;
    }
    QString out;
    out.reserve(size);
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = name[i].unicode();
        if (unit < 0x80) {
            out += QChar(unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit);
            continue;
        }
        char32_t cp = unit;
        // A valid pair is joined into one code point, and ++i steps over its second half. A lone
        // half stays as it is and is folded as a code point of its own.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && name[i + 1].isLowSurrogate())
            cp = QChar::surrogateToUcs4(unit, name[++i].unicode());
        const char32_t folded = QChar::toCaseFolded(cp);
        if (QChar::requiresSurrogates(folded)) {
            out += QChar(QChar::highSurrogate(folded));
            out += QChar(QChar::lowSurrogate(folded));
        } else {
            out += QChar(char16_t(folded));
        }
    }
    return out;
}

namespace {

bool isBlank(QChar c)
{
    // Only these two count as padding. Other Unicode spaces, such as U+00A0, remain part of a name
    // or value.
    return c == u' ' || c == u'\t';
}

QStringView trimBlanks(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

// Position of the first `stop` that no backslash escapes, from `from` on;
// -1 when there is none.
qsizetype findUnescaped(QStringView s, qsizetype from, QChar stop)
{
    // A backslash skips the character after it, whatever that is. In "a\=b = c" the one at index 1
    // hides the "=" at index 2, so a search for "=" returns 5.
    for (qsizetype i = from; i < s.size(); ++i) {
        if (s[i] == u'\\')
            ++i;
        else if (s[i] == stop)
            return i;
    }
    return -1;
}

bool decodeField(QStringView raw, QString *out, QString *reason)
{
    // Trimming comes before decoding, so a blank written as \s at either end survives while plain
    // padding is dropped.
    return unescapeText(trimBlanks(raw), out, reason);
}

// "[application][section]", blanks allowed around and between the brackets.
bool parseHeader(QStringView line, QString *application, QString *section, QString *reason)
{
    qsizetype pos = 0;
    QString *targets[2] = {application, section};
    // The first round fills the application, the second the section. "[A\]B][C]" gives "A]B" and
    // "C"; empty brackets are accepted and give an empty name.
    for (QString *target : targets) {
        while (pos < line.size() && isBlank(line[pos]))
            ++pos;
        if (pos >= line.size() || line[pos] != u'[') {
            *reason = QStringLiteral("a header must read [application][section]");
            return false;
        }
        const qsizetype close = findUnescaped(line, pos + 1, QLatin1Char(']'));
        if (close < 0) {
            *reason = QStringLiteral("a header must read [application][section]; a ] is "
                                     "missing (write \\] for a ] inside a name)");
            return false;
        }
        if (!decodeField(line.sliced(pos + 1, close - pos - 1), target, reason))
            return false;
        pos = close + 1;
    }
    if (!trimBlanks(line.sliced(pos)).isEmpty()) {
        *reason = QStringLiteral("text after the header [application][section]");
        return false;
    }
    return true;
}

QString controlCharacterReason(QChar c)
{
    // Padded to four digits: the character 7 is reported as U+0007.
    return QStringLiteral("control character U+%1 in the file; write it as an escape")
        .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

QString entryText(const QString &key, const QString &value)
{
    return escapeText(key, TextKind::Name) + QLatin1String(" = ") +
           escapeText(value, TextKind::Value);
}

QString headerText(const QString &application, const QString &section)
{
    return QLatin1Char('[') + escapeText(application, TextKind::Name) + QLatin1String("][") +
           escapeText(section, TextKind::Name) + QLatin1Char(']');
}

} // namespace

std::optional<SettingsDocument> SettingsDocument::parse(QByteArrayView bytes, ParseError *error)
{
    SettingsDocument doc;
    // The mark is cut off before decoding and remembered, so that serialize() can put it back.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes = bytes.sliced(3);
        doc.m_byteOrderMark = true;
    }

    // The initial-BOM flag keeps a U+FEFF after the one cut off above as
    // text: a value may well begin with one.
    const auto flags =
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decoder(QStringConverter::Utf8, flags);
    const QString all = decoder.decode(bytes);
    if (decoder.hasError()) {
        // Rare: decode line by line to name the first bad one.
        int lineNumber = 0;
        // Line breaks are searched in the raw bytes and each line gets a fresh decoder, so an
        // error belongs to the line just counted.
        for (qsizetype start = 0; start <= bytes.size();) {
            ++lineNumber;
            qsizetype end = bytes.indexOf('\n', start);
            if (end < 0)
                end = bytes.size();
            QStringDecoder lineDecoder(QStringConverter::Utf8, flags);
            const QString decoded = lineDecoder.decode(bytes.sliced(start, end - start));
            if (lineDecoder.hasError())
                break;
            start = end + 1;
        }
        if (error)
            *error = ParseError{lineNumber, QStringLiteral("the line is not valid UTF-8")};
        return std::nullopt;
    }

    doc.m_lines.reserve(all.count(u'\n') + 1);
    bool haveSection = false;
    SectionKey current;
    int lineNumber = 0;
    qsizetype start = 0;
    const QStringView whole(all);
    // A line break at the very end opens no further line: "a=1\n" is one line, not two. Empty
    // input skips the loop and gives an empty document without an error.
    while (start < whole.size()) {
        ++lineNumber;
        // LF never occurs inside a multi-byte sequence, so the decoded
        // text splits into the same lines as the bytes.
        qsizetype end = whole.indexOf(u'\n', start);
        const qsizetype next = end < 0 ? whole.size() : end + 1;
        if (end < 0)
            end = whole.size();
        QStringView raw = whole.sliced(start, end - start);
        start = next;
        // Only one CR is taken as part of the line end; a second one before it is refused below as
        // a control character.
        if (raw.endsWith(u'\r'))
            raw.chop(1);

        auto fail = [&](QString reason) {
            if (error)
                *error = ParseError{lineNumber, std::move(reason)};
            return std::nullopt;
        };

        // This runs before the line is classified, so a control character is refused in a comment
        // too.
        for (const QChar c : raw) {
            if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F)
                return fail(controlCharacterReason(c));
        }
        QString text = raw.toString();

        Line line;
        const QStringView body = trimBlanks(text);
        QString reason;
        // Only an unescaped mark makes a comment: a key that begins with "#" is written as "\#",
        // so its line begins with a backslash.
        if (body.isEmpty() || body.startsWith(u'#') || body.startsWith(u';')) {
            line.kind = Kind::Other;
        } else if (body.startsWith(u'[')) {
            QString application;
            QString section;
            if (!parseHeader(body, &application, &section, &reason))
                return fail(reason);
            line.kind = Kind::Header;
            // Later entries belong to this section until the next header. A header may come again
            // further down, since only repeated keys are refused.
            current = SectionKey{foldName(application), foldName(section)};
            line.section = current;
            haveSection = true;
        } else {
            // The first unescaped "=" divides the line, so a value may hold more of them: "a =
            // b=c" stores "b=c" under "a".
            const qsizetype eq = findUnescaped(body, 0, QLatin1Char('='));
            if (eq < 0)
                return fail(QStringLiteral("expected key = value, a header "
                                           "[application][section] or a comment"));
            if (!haveSection)
                return fail(QStringLiteral("key = value before the first header "
                                           "[application][section]"));
            if (!decodeField(body.first(eq), &line.key, &reason) ||
                !decodeField(body.sliced(eq + 1), &line.value, &reason))
                return fail(reason);
            line.kind = Kind::Entry;
            line.section = current;
            // The key is folded only for the address; line.key keeps the case written in the file.
            const NameKey address{current.application, current.section, foldName(line.key)};
            const auto earlier = doc.m_entries.constFind(address);
            if (earlier != doc.m_entries.constEnd()) {
                // Taking either one would silently drop the other at the next write.
                return fail(QStringLiteral("the key is set twice in its section (first on line %1)")
                                .arg(*earlier + 1));
            }
            // The line is appended further down, so the present size is the index it will get.
            doc.m_entries.insert(address, doc.m_lines.size());
        }
        line.text = std::move(text);
        // insert() replaces an earlier index, which leaves the section's last header or entry.
        // Comments and blank lines do not move it.
        if (line.kind != Kind::Other)
            doc.m_sectionEnd.insert(current, doc.m_lines.size());
        doc.m_lines.append(std::move(line));
    }
    return doc;
}

const QString *SettingsDocument::find(const QString &application, const QString &section,
                                      const QString &key) const
{
    return findFolded(NameKey{foldName(application), foldName(section), foldName(key)});
}

const QString *SettingsDocument::findFolded(const NameKey &address) const
{
    const auto it = m_entries.constFind(address);
    if (it == m_entries.constEnd())
        return nullptr;
    // Points into m_lines, so inserting a line or changing this value can invalidate it.
    return &m_lines[*it].value;
}

bool SettingsDocument::set(const QString &application, const QString &section, const QString &key,
                           const QString &value)
{
    const SectionKey sectionKey{foldName(application), foldName(section)};
    const NameKey address{sectionKey.application, sectionKey.section, foldName(key)};
    const auto it = m_entries.constFind(address);
    if (it != m_entries.constEnd()) {
        Line &line = m_lines[*it];
        // The comparison is exact, unlike that of names. The false result lets the caller skip
        // rewriting the file.
        if (line.value == value)
            return false;
        // Value and text change together, because find() reads the one and serialize() the other.
        // No line moves, so the hashes stay right without a rebuild.
        line.value = value;
        line.text = entryText(line.key, value);
        return true;
    }

    Line entry;
    entry.kind = Kind::Entry;
    entry.section = sectionKey;
    entry.key = key;
    entry.value = value;
    entry.text = entryText(key, value);

    const auto end = m_sectionEnd.constFind(sectionKey);
    if (end != m_sectionEnd.constEnd()) {
        // Right after the section's last key (or its header), not after the
        // comments or blank lines that may introduce the next section.
        m_lines.insert(*end + 1, std::move(entry));
    } else {
        // Sets the new section off with a blank line, unless the document is empty or already ends
        // in one.
        if (!m_lines.isEmpty() && !trimBlanks(m_lines.constLast().text).isEmpty())
            m_lines.append(Line{});
        Line header;
        header.kind = Kind::Header;
        header.section = sectionKey;
        // A new header takes the names as the caller wrote them; the folded ones in sectionKey
        // serve only for lookup.
        header.text = headerText(application, section);
        m_lines.append(std::move(header));
        m_lines.append(std::move(entry));
    }
    // With a header at 0, its entry at 1 and the next header at 3, a new entry goes to 2 and
    // pushes that header to 4. Any index kept from before would then name the wrong line.
    rebuildIndex();
    return true;
}

void SettingsDocument::rebuildIndex()
{
    m_entries.clear();
    m_sectionEnd.clear();
    // Has to give the same hashes as parse(). Going upwards matters, since the last insert for a
    // section must be its lowest line in the file.
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        if (line.kind == Kind::Other)
            continue;
        if (line.kind == Kind::Entry)
            m_entries.insert(
                NameKey{line.section.application, line.section.section, foldName(line.key)}, i);
        m_sectionEnd.insert(line.section, i);
    }
}

QByteArray SettingsDocument::serialize() const
{
    QString out;
    // Starts at 1 to leave room for the byte order mark; each line adds one for its LF.
    qsizetype total = 1;
    for (const Line &line : m_lines)
        total += line.text.size() + 1;
    out.reserve(total);
    if (m_byteOrderMark)
        out += QChar(0xFEFF);
    // The last line gets an LF as well, even if the file was read without one.
    for (const Line &line : m_lines) {
        out += line.text;
        out += QLatin1Char('\n');
    }
    // UTF-8 turns U+FEFF into the three bytes EF BB BF that parse() looks for.
    return out.toUtf8();
}

} // namespace gravlink::settings::detail
