#pragma once

#include <QString>

namespace gravlink {

// The first comma of the text turned into a point; any later comma stays and
// the length does not change. Accepts any text, the empty one included.
QString CommaToPoint(const QString &text);

// The text padded with blanks on the right, or cut to its first characters,
// so that it holds exactly `width` characters. A width below 1 gives the
// empty text.
QString FitToWidth(const QString &text, int width);

// The text in upper case, as far as the weight line's 8-bit code page
// (Latin-1) can carry it: a letter whose capital lies outside it (the micro
// sign, y with diaeresis) or is more than one character (sharp s) stays as
// it is rather than reaching the business system as '?'. The length never
// changes.
QString UpperCaseForLine(const QString &text);

// The text without the blanks (U+0020) at its start and end; other white
// space stays, as it is part of the text.
QString TrimBlanks(const QString &text);

// True when TrimBlanks(text) is empty, without making it.
bool OnlyBlanks(const QString &text);

} // namespace gravlink
