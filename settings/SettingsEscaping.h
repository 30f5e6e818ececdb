#pragma once

#include <QString>
#include <QStringView>

namespace gravlink::settings::detail {

// What a text stands for in the file: a name (application, section or key)
// also escapes the characters that delimit headers, keys and comments.
enum class TextKind
{
    Name,
    Value
};

// The text as it is written into the file. The result never starts or ends
// with a blank or a tab, holds no line break or other control character, and
// reads back as exactly `text` through unescapeText.
QString escapeText(QStringView text, TextKind kind);

// Decodes one field as found between its delimiters, with the unescaped
// blanks and tabs at both ends already cut off. Returns false and a reason in
// *reason for a backslash that starts no known escape.
bool unescapeText(QStringView raw, QString *out, QString *reason);

} // namespace gravlink::settings::detail
