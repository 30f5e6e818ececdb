#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace gravlink::gravwedge {

// The bytes of a command text as an execute gives it. Escapes for control characters:
//   \r \n \t \e (ESC) \\ \< and \xHH (exactly two hex digits),
//   <NUL> <STX> <ETX> <ENQ> <ACK> <BEL> <TAB> <LF> <CR> <DC1> <DC2> <DC3> <DC4> <NAK> <ESC>
//   (in any case: "<esc>" is ESC too).
// Any other "<" is taken literally, except one that opens a name of letters and digits
// closed by ">" ("<FOO>"): that is an unknown name and an error (write "\<" for a literal
// "<" there). Any other backslash escape, a cut escape, or a character outside
// Latin-1 is an error too: the result is then empty and `*error` says which escape at which
// position; on success `*error` is cleared. `error` may be null. Any thread may call it.
QByteArray unescapeCommand(QStringView text, QString *error);

// The text that unescapeCommand turns back into exactly these bytes: printable ASCII only,
// control characters by name, "\\" and "\<" for a backslash and a "<", and "\xHH" for any
// other byte and for "'", so that it can stand in a TOML literal string. Any thread may call
// it.
QString escapeCommand(QByteArrayView bytes);

// The bytes of a record as readable text: printable Latin-1 as it stands, the control
// characters above as their <NAME>, any other byte below 0x20 or from 0x7F to 0x9F as
// <xHH>. For field 6 and for error messages. Any thread may call it.
QString showControlCharacters(QByteArrayView bytes);

} // namespace gravlink::gravwedge
