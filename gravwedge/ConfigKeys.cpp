/*
 * Builds one table that describes the keys of the configuration file, and answers questions from
 * it: which keys a table has, whether a value fits its key, and what the help says. A table entry
 * also carries the functions that store a value in the settings and, for some scale keys, print it
 * back. A value from the file or from the command line takes the same form, must pass typeProblem,
 * and only then goes to its key's storing function, which converts without checking the kind
 * again. The protocol key has to be applied before a scale's other keys, because it replaces the
 * whole scale. The table is built on first use and shared from then on.
 */
#include "ConfigKeys.h"

#include "CommandEscapes.h"
#include "TomlReading.h"

#include <QDir>
#include <QHostAddress>
#include <QUrl>

namespace gravlink::gravwedge {

namespace {

// Checks no kind: the entry must already have been accepted by typeProblem as text.
QString text(const ConfigEntry &e)
{
    return e.value.toString();
}

// The narrowing to int loses nothing once typeProblem has checked the range, since the highest
// limit in the table, 4000000, fits an int. Without that check a large value would wrap to a
// plausible small one.
int integer(const ConfigEntry &e)
{
    return int(e.value.toLongLong());
}

// Returns false so that a caller can set its message and give up in one return statement. It
// writes through the pointer, so error must not be null.
bool fail(QString *error, const QString &why)
{
    *error = why;
    return false;
}

// Stores the bytes only when the whole text was readable, so a bad escape leaves what the preset
// had put there.
bool bytes(const ConfigEntry &e, QByteArray *out, QString *error)
{
    // Failure is told by the message, not by an empty result, because empty is a valid value: poll
    // = '' means that nothing is sent.
    QString why;
    const QByteArray b = unescapeCommand(text(e), &why);
    if (!why.isEmpty())
        return fail(error, why);
    *out = b;
    return true;
}

// The names for the message about an unknown protocol, put together from the list of protocols so
// that a new one appears by itself.
QString protocolNames()
{
    QStringList names;
    for (ProtocolId id : allProtocols())
        names << protocolName(id);
    // "hid" is a way of connecting and has no ProtocolId, so the loop above cannot supply it.
    names << QStringLiteral("hid");
    return names.join(QStringLiteral(", "));
}

// Both good cases assign a complete ScaleConfig, so whatever other keys had stored before, service
// and topic included, is lost. That is why this key must come first. An unknown name leaves the
// scale as it was.
bool applyProtocol(ScaleConfig &c, const ConfigEntry &e, QString *error)
{
    const QString name = text(e).trimmed();
    if (name == u"hid") {
        // Starts from the defaults, so that no serial or format setting of an earlier protocol
        // stays behind.
        c = ScaleConfig();
        c.way = ScaleConfig::Way::Hid;
        return true;
    }
    const std::optional<ProtocolId> id = protocolFromName(name);
    if (!id)
        return fail(
            error,
            QStringLiteral("unknown protocol \"%1\" (one of %2)").arg(name, protocolNames()));
    // The preset fills in the line settings, commands and record format that the keys applied
    // after this one may then override one by one.
    c = presetConfig(*id);
    return true;
}

// Reads the keyword without regard to case, but takes what follows it from the unchanged text:
// "CHAR:X" means a capital X, not x. The result is written only on success, so a bad value leaves
// the preset's record end in place.
bool parseRecordEnd(const QString &value, RecordEnd *out, QString *error)
{
    const QString t = value.trimmed();
    const QString lower = t.toLower();
    if (lower == u"cr") {
        *out = {RecordEnd::Kind::Cr};
    } else if (lower == u"lf") {
        *out = {RecordEnd::Kind::Lf};
    } else if (lower == u"crlf") {
        *out = {RecordEnd::Kind::CrLf};
    } else if (lower.startsWith(u"silence:")) {
        bool ok = false;
        // The 8 is the length of "silence:". With "silence: 50" the rest is " 50", which trims to
        // 50 ms. Blank text, letters and a number too big for an int leave ok false and get the
        // same message as one out of range.
        const int ms = t.mid(8).trimmed().toInt(&ok);
        if (!ok || ms < 1 || ms > 60000)
            return fail(error, QStringLiteral("silence:<ms> needs 1 to 60000 ms"));
        *out = {RecordEnd::Kind::Silence, '\0', ms};
    } else if (lower.startsWith(u"char:")) {
        QString why;
        const QByteArray c = unescapeCommand(t.mid(5), &why);
        if (!why.isEmpty())
            return fail(error, why);
        // The size is taken after unescaping, so "char:<ETX>" counts as one character although it
        // is written with five, while "char:ab" gives two and is refused.
        if (c.size() != 1)
            return fail(error, QStringLiteral("char: needs exactly one character"));
        *out = {RecordEnd::Kind::Character, c.at(0), 0};
    } else {
        return fail(error, QStringLiteral("use 'cr', 'lf', 'crlf', 'char:<c>' or 'silence:<ms>'"));
    }
    return true;
}

// The reverse of parseRecordEnd: what it returns can be read back there, as a silence of 50 ms
// becomes "silence:50". A new kind of record end has to be added to both.
QString recordEndText(const RecordEnd &end)
{
    switch (end.kind) {
    case RecordEnd::Kind::Cr:
        return QStringLiteral("cr");
    case RecordEnd::Kind::Lf:
        return QStringLiteral("lf");
    case RecordEnd::Kind::CrLf:
        return QStringLiteral("crlf");
    case RecordEnd::Kind::Character:
        return QStringLiteral("char:") + escapeCommand(QByteArrayView(&end.character, 1));
    case RecordEnd::Kind::Silence:
        // Silence is handled after the switch, so the function has a return on each path, even for
        // a value outside the enum.
        break;
    }
    return QStringLiteral("silence:%1").arg(end.silenceMs);
}

// A path in the file is taken from the file's folder, as a shell would from the folder it
// is in; the station's working folder is no part of its configuration.
QString pathFrom(const QString &folder, const ConfigEntry &e)
{
    // An empty path stays empty, meaning none; joined to the folder it would become the folder
    // itself. An absolute path passes through absoluteFilePath unchanged, and without a folder the
    // path stays as written.
    const QString p = text(e).trimmed();
    return p.isEmpty() || folder.isEmpty() ? p : QDir(folder).absoluteFilePath(p);
}

// A text value as TOML writes it: a literal string where it can be one.
QString tomlText(const QString &value)
{
    // A TOML literal string knows no escapes, so it cannot hold an apostrophe or a line break. Its
    // gain is that backslashes stand for themselves. A text with an apostrophe or any control
    // character takes the double-quoted form below.
    bool literal = !value.contains(u'\'');
    for (const QChar ch : value)
        literal = literal && ch.unicode() >= 0x20 && ch.unicode() != 0x7F;
    if (literal)
        return u'\'' + value + u'\'';
    QString out = QStringLiteral("\"");
    for (const QChar ch : value) {
        if (ch == u'"' || ch == u'\\')
            out += u'\\' + QString(ch);
        else if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            out += QStringLiteral("\\u%1").arg(int(ch.unicode()), 4, 16, QChar(u'0'));
        else
            out += ch;
    }
    return out + u'"';
}

bool isSerial(const ScaleConfig &c)
{
    return c.way == ScaleConfig::Way::Serial;
}

constexpr TakenBy Every = TakenBy::Every;
constexpr TakenBy SerialOnly = TakenBy::Serial;
constexpr TakenBy NetworkOnly = TakenBy::Network;
constexpr TakenBy GenericOnly = TakenBy::Generic;

// The initializers go by position: table, name, type, lower and upper limit, default for the help,
// who takes the key, help, the function storing into a ScaleConfig, the one storing into
// StationSettings, and the one printing the value. A scale key has no station function and the
// reverse. Limits of 0, 0 stand where typeProblem reads none. Keep the keys of one table together,
// because keysHelp starts a new heading whenever the table changes.
QList<ConfigKey> makeKeys()
{
    using E = const ConfigEntry &;
    using C = const ScaleConfig &;
    QList<ConfigKey> k;
    // The scales.
    k.append({"scale", "protocol", KeyType::Text, 0, 0, "required", Every,
              "mt-sics, sbi, 8217, ascii-stream, generic or hid", applyProtocol, nullptr, [](C c) {
                  // With hid the way decides and c.protocol is not looked at, since no ProtocolId
                  // stands for it. tomlText quotes even an empty text, so an empty result from a
                  // printing function cannot be confused with the value ''.
                  return tomlText(c.way == ScaleConfig::Way::Hid ? QStringLiteral("hid")
                                                                 : protocolName(c.protocol));
              }});
    k.append({"scale", "device", KeyType::Text, 0, 0, "required for serial; 'auto' for hid", Every,
              "serial device (/dev/serial/by-id/...) or hidraw node; 'auto' with hid: the first "
              "HID scale found",
              [](ScaleConfig &c, E e, QString *) {
                  c.device = text(e).trimmed();
                  return true;
              },
              nullptr,
              [](C c) {
                  // A network scale has no device, so nothing is printed for it. An empty device
                  // is written out as 'auto', which makes the choice visible in the file.
                  return c.way == ScaleConfig::Way::Tcp
                             ? QString()
                             : tomlText(c.device.isEmpty() ? QStringLiteral("auto") : c.device);
              }});
    k.append({"scale", "host", KeyType::Text, 0, 0, "", NetworkOnly,
              "host name or address of a network scale (instead of device)",
              [](ScaleConfig &c, E e, QString *) {
                  c.host = text(e).trimmed();
                  return true;
              },
              nullptr,
              [](C c) { return c.way == ScaleConfig::Way::Tcp ? tomlText(c.host) : QString(); }});
    k.append(
        {"scale", "port", KeyType::Integer, 1, 65535, "", NetworkOnly,
         "TCP port of the network scale",
         [](ScaleConfig &c, E e, QString *) {
             // The limits 1 to 65535 make this cast exact.
             c.port = quint16(integer(e));
             return true;
         },
         nullptr,
         [](C c) { return c.way == ScaleConfig::Way::Tcp ? QString::number(c.port) : QString(); }});
    k.append({"scale", "baud", KeyType::Integer, 50, 4000000, "preset", SerialOnly,
              "the line's baud rate",
              [](ScaleConfig &c, E e, QString *) {
                  c.serial.baud = integer(e);
                  return true;
              },
              nullptr,
              [](C c) { return isSerial(c) ? QString::number(c.serial.baud) : QString(); }});
    k.append(
        {"scale", "data-bits", KeyType::Integer, 5, 8, "preset", SerialOnly, "5, 6, 7 or 8",
         [](ScaleConfig &c, E e, QString *) {
             // The limits 5 to 8 in this entry are what refuse a wrong number with a message; this
             // function sets no message of its own. Whoever widens the limits must add one here.
             return parseDataBits(QString::number(integer(e)), &c.serial.dataBits);
         },
         nullptr,
         [](C c) { return isSerial(c) ? QString::number(int(c.serial.dataBits)) : QString(); }});
    k.append({"scale", "parity", KeyType::Text, 0, 0, "preset", SerialOnly,
              "'none', 'even', 'odd', 'mark' or 'space'",
              [](ScaleConfig &c, E e, QString *error) {
                  return parseParity(text(e), &c.serial.parity) ||
                         fail(error, QStringLiteral("'none', 'even', 'odd', 'mark' or 'space'"));
              },
              nullptr,
              [](C c) { return isSerial(c) ? tomlText(parityName(c.serial.parity)) : QString(); }});
    k.append({"scale", "stop-bits", KeyType::Number, 0, 0, "preset", SerialOnly, "1, 1.5 or 2",
              [](ScaleConfig &c, E e, QString *error) {
                  // The key takes 1 as well as 1.0. Going through double gives both the text "1",
                  // and 1.5 gives "1.5", so parseStopBits sees one spelling for each value.
                  return parseStopBits(QString::number(e.value.toDouble()), &c.serial.stopBits) ||
                         fail(error, QStringLiteral("1, 1.5 or 2"));
              },
              nullptr,
              [](C c) { return isSerial(c) ? stopBitsName(c.serial.stopBits) : QString(); }});
    k.append({"scale", "flow-control", KeyType::Text, 0, 0, "preset", SerialOnly,
              "'none', 'hardware' (RTS/CTS) or 'software' (XON/XOFF)",
              [](ScaleConfig &c, E e, QString *error) {
                  return parseFlowControl(text(e), &c.serial.flowControl) ||
                         fail(error, QStringLiteral("'none', 'hardware' or 'software'"));
              },
              nullptr,
              [](C c) {
                  return isSerial(c) ? tomlText(flowControlName(c.serial.flowControl)) : QString();
              }});
    k.append({"scale", "service", KeyType::Text, 0, 0, DefaultService, Every,
              "the link service its items are served under",
              [](ScaleConfig &c, E e, QString *) {
                  c.service = text(e).trimmed();
                  return true;
              },
              nullptr, [](C c) { return tomlText(c.service); }});
    k.append({"scale", "topic", KeyType::Text, 0, 0, DefaultTopic, Every,
              "the link topic its items are served under",
              [](ScaleConfig &c, E e, QString *) {
                  c.topic = text(e).trimmed();
                  return true;
              },
              nullptr, [](C c) { return tomlText(c.topic); }});
    k.append({"scale", "poll", KeyType::Bytes, 0, 0, "preset", Every,
              "bytes sent every poll-interval-ms; '': the scale sends unasked",
              [](ScaleConfig &c, E e, QString *error) { return bytes(e, &c.pollRequest, error); },
              nullptr,
              [](C c) {
                  // Without a request there is no poll to describe, and a hid scale gets no poll
                  // line in any case.
                  return c.way == ScaleConfig::Way::Hid || c.pollRequest.isEmpty()
                             ? QString()
                             : bytesLiteral(c.pollRequest);
              }});
    k.append({"scale", "poll-interval-ms", KeyType::Integer, 50, 3600000, "preset (500)", Every,
              "how often the poll is sent",
              [](ScaleConfig &c, E e, QString *) {
                  c.pollIntervalMs = integer(e);
                  return true;
              },
              nullptr,
              [](C c) {
                  // The interval is printed only along with a poll request. An interval of 0 is
                  // left out too, as it lies below this key's lower limit of 50 and would be
                  // refused on reading back.
                  return c.way == ScaleConfig::Way::Hid || c.pollRequest.isEmpty() ||
                                 c.pollIntervalMs == 0
                             ? QString()
                             : QString::number(c.pollIntervalMs);
              }});
    k.append(
        {"scale", "start", KeyType::Bytes, 0, 0, "none", Every,
         "bytes sent once after each open, to start a stream",
         [](ScaleConfig &c, E e, QString *error) { return bytes(e, &c.continuousStart, error); }});
    k.append(
        {"scale", "weigh", KeyType::Bytes, 0, 0, "preset", Every, "the bytes of the weigh command",
         [](ScaleConfig &c, E e, QString *error) { return bytes(e, &c.weighCommand, error); }});
    k.append({"scale", "tare", KeyType::Bytes, 0, 0, "preset", Every,
              "the bytes of the tare command",
              [](ScaleConfig &c, E e, QString *error) { return bytes(e, &c.tareCommand, error); }});
    k.append({"scale", "zero", KeyType::Bytes, 0, 0, "preset", Every,
              "the bytes of the zero command",
              [](ScaleConfig &c, E e, QString *error) { return bytes(e, &c.zeroCommand, error); }});
    k.append({"scale", "unit", KeyType::Text, 0, 0, "none", Every,
              "the unit served when a record carries none ('kg'); a unit the scale sends wins",
              [](ScaleConfig &c, E e, QString *) {
                  c.unit = text(e).trimmed();
                  return true;
              }});
    k.append({"scale", "max-age-ms", KeyType::Integer, 100, 3600000, "2000", Every,
              "a weight older than this is not served; longer than poll-interval-ms",
              [](ScaleConfig &c, E e, QString *) {
                  c.maxAgeMs = integer(e);
                  return true;
              },
              nullptr, [](C c) { return QString::number(c.maxAgeMs); }});
    k.append({"scale", "serve-moving", KeyType::Boolean, 0, 0, "false", Every,
              "true: field(4) and field(5) carry a weight while it still moves",
              [](ScaleConfig &c, E e, QString *) {
                  c.serveMoving = e.value.toBool();
                  return true;
              }});
    k.append({"scale", "command-timeout-ms", KeyType::Integer, 50, 60000, "2000", Every,
              "how long an execute waits for the scale's answer",
              [](ScaleConfig &c, E e, QString *) {
                  c.commandTimeoutMs = integer(e);
                  return true;
              }});
    k.append({"scale", "register-delay-ms", KeyType::Integer, 0, 10000, "300", Every,
              "a weighing registered while an execute waited is published at the latest this "
              "long after its answer (at once behind the station's notify advise of RecordNumber)",
              [](ScaleConfig &c, E e, QString *) {
                  c.registerDelayMs = integer(e);
                  return true;
              }});
    k.append({"scale", "max-record-length", KeyType::Integer, 1, 65536, "preset", Every,
              "a longer record is unreadable", [](ScaleConfig &c, E e, QString *) {
                  c.format.maxRecordLength = integer(e);
                  return true;
              }});
    k.append({"scale", "record-end", KeyType::Text, 0, 0, "preset", Every,
              "'cr', 'lf', 'crlf', 'char:<c>' (one character: 'char:<ETX>') or 'silence:<ms>'",
              [](ScaleConfig &c, E e, QString *error) {
                  return parseRecordEnd(text(e), &c.format.recordEnd, error);
              },
              nullptr,
              [](C c) {
                  return c.way != ScaleConfig::Way::Hid && c.protocol == ProtocolId::Generic
                             ? tomlText(recordEndText(c.format.recordEnd))
                             : QString();
              }});
    k.append({"scale", "delimiter", KeyType::Bytes, 0, 0, "','", GenericOnly,
              "the one character between fields", [](ScaleConfig &c, E e, QString *error) {
                  // Read into a local first, so that a text of the wrong length leaves the
                  // delimiter as it was. The length counts bytes after unescaping.
                  QByteArray d;
                  if (!bytes(e, &d, error))
                      return false;
                  if (d.size() != 1)
                      return fail(error, QStringLiteral("exactly one character"));
                  c.format.delimiter = d.at(0);
                  // Giving a delimiter also chooses the way of splitting, and the columns key
                  // chooses the other way. If both are applied to one scale, the later one
                  // decides.
                  c.format.split = GenericFormat::Split::Delimiter;
                  return true;
              }});
    k.append({"scale", "collapse-delimiters", KeyType::Boolean, 0, 0, "false", GenericOnly,
              "true: a run of delimiters is one, and delimiters at both ends are ignored",
              [](ScaleConfig &c, E e, QString *) {
                  c.format.collapseDelimiters = e.value.toBool();
                  return true;
              }});
    k.append({"scale", "columns", KeyType::Columns, 1, 4096, "", GenericOnly,
              "instead of delimiter: fixed columns as [start, width] pairs, 1-based, at most 8",
              [](ScaleConfig &c, E e, QString *error) {
                  // at(0) and at(1) rely on typeProblem having refused anything but pairs of
                  // integers. [[1, 2], [5, 7]] gives a column at 1 of width 2 and one at 5 of
                  // width 7.
                  QList<GenericFormat::Column> cols;
                  for (const ConfigEntry &pair : e.children)
                      cols.append({integer(pair.children.at(0)), integer(pair.children.at(1))});
                  // typeProblem checks the shape and each number but not how many pairs there are,
                  // so the count is limited here.
                  if (cols.size() > MaxFields)
                      return fail(error, QStringLiteral("at most %1 columns").arg(MaxFields));
                  c.format.columns = cols;
                  c.format.split = GenericFormat::Split::Columns;
                  return true;
              }});
    // The lower limit is 1, while unit-field and stability-field start at 0: for those 0 means
    // that the record has no such field, but the weight cannot be left out. Fields are counted
    // from 1.
    k.append({"scale", "weight-field", KeyType::Integer, 1, MaxFields, "1", GenericOnly,
              "the field with the weight; a unit right after the number is its unit when "
              "unit-field is 0",
              [](ScaleConfig &c, E e, QString *) {
                  c.format.weightField = integer(e);
                  return true;
              }});
    k.append({"scale", "unit-field", KeyType::Integer, 0, MaxFields, "0", GenericOnly,
              "the field with the unit; 0: none", [](ScaleConfig &c, E e, QString *) {
                  c.format.unitField = integer(e);
                  return true;
              }});
    k.append({"scale", "stability-field", KeyType::Integer, 0, MaxFields, "0", GenericOnly,
              "the field that says stable; 0: every weight counts as stable",
              [](ScaleConfig &c, E e, QString *) {
                  c.format.stabilityField = integer(e);
                  return true;
              }});
    k.append({"scale", "stable-text", KeyType::Text, 0, 0, "''", GenericOnly,
              "the text of the stability field that means stable",
              [](ScaleConfig &c, E e, QString *) {
                  // Not trimmed, unlike unit, service or topic, so blanks at either end stay part
                  // of the text.
                  c.format.stableText = text(e);
                  return true;
              }});

    // The station's web face.
    k.append({"http", "listen", KeyType::Text, 0, 0, "'127.0.0.1:47310'", TakenBy::Station,
              "'ADDRESS:PORT' of the HTTP and WebSocket face (port 0: any free one), or 'off'",
              nullptr, [](StationSettings &s, E e, const QString &, QString *error) {
                  return parseHttpListen(text(e), &s.http, error);
              }});
    k.append({"http", "allow-origin", KeyType::TextList, 0, 0, "[]", TakenBy::Station,
              "the web pages (origins such as 'https://erp.example.com') that may use it", nullptr,
              [](StationSettings &s, E e, const QString &, QString *error) {
                  // The list is gathered first and stored only when each origin was good; one bad
                  // origin refuses the key and keeps the earlier list. Duplicates are found after
                  // normalizing, so one https host written in capitals and again with port 443 is
                  // kept once.
                  QStringList origins;
                  for (const ConfigEntry &o : e.children) {
                      const std::optional<QString> origin = normalizedOrigin(text(o), error);
                      if (!origin)
                          return false;
                      if (!origins.contains(*origin))
                          origins << *origin;
                  }
                  s.http.allowOrigins = origins;
                  return true;
              }});
    k.append({"http", "allow-commands", KeyType::Boolean, 0, 0, "true", TakenBy::Station,
              "false: the web face reads the scales but sends them no command", nullptr,
              [](StationSettings &s, E e, const QString &, QString *) {
                  s.http.allowCommands = e.value.toBool();
                  return true;
              }});
    k.append({"http", "token-file", KeyType::Text, 0, 0, "none", TakenBy::Station,
              "a file only the user can read that holds the token a client beyond loopback "
              "must send",
              nullptr, [](StationSettings &s, E e, const QString &folder, QString *) {
                  // Only the path is stored. The file is not opened here, so one that is not there
                  // goes unnoticed at this point. The same holds for the certificate, the key and
                  // the journal.
                  s.http.tokenFile = pathFrom(folder, e);
                  return true;
              }});
    k.append({"http", "certificate", KeyType::Text, 0, 0, "none", TakenBy::Station,
              "the TLS certificate (PEM) for listening beyond loopback", nullptr,
              [](StationSettings &s, E e, const QString &folder, QString *) {
                  s.http.certificateFile = pathFrom(folder, e);
                  return true;
              }});
    k.append({"http", "key", KeyType::Text, 0, 0, "none", TakenBy::Station,
              "the private key (PEM) of the certificate", nullptr,
              [](StationSettings &s, E e, const QString &folder, QString *) {
                  s.http.keyFile = pathFrom(folder, e);
                  return true;
              }});
    // The station's journal of weighings.
    k.append({"journal", "enabled", KeyType::Boolean, 0, 0, "true", TakenBy::Station,
              "false: no journal of weighings is kept", nullptr,
              [](StationSettings &s, E e, const QString &, QString *) {
                  s.journal.enabled = e.value.toBool();
                  return true;
              }});
    k.append({"journal", "keep-days", KeyType::Integer, 1, 36500, "400", TakenBy::Station,
              "weighings older than this many days are pruned", nullptr,
              [](StationSettings &s, E e, const QString &, QString *) {
                  s.journal.keepDays = integer(e);
                  return true;
              }});
    k.append({"journal", "path", KeyType::Text, 0, 0, "beside the station's state",
              TakenBy::Station, "the journal's file", nullptr,
              [](StationSettings &s, E e, const QString &folder, QString *) {
                  s.journal.path = pathFrom(folder, e);
                  return true;
              }});
    return k;
}

// What the help shows as a key's type. An integer shows its limits instead of a word, so port
// reads "1..65535".
QString typeName(const ConfigKey &key)
{
    switch (key.type) {
    case KeyType::Text:
        return QStringLiteral("text");
    case KeyType::Bytes:
        return QStringLiteral("bytes");
    case KeyType::Integer:
        return QStringLiteral("%1..%2").arg(key.min).arg(key.max);
    case KeyType::Number:
        return QStringLiteral("number");
    case KeyType::Boolean:
        return QStringLiteral("true/false");
    case KeyType::TextList:
        return QStringLiteral("list of text");
    case KeyType::Columns:
        break;
    }
    return QStringLiteral("list of [start, width]");
}

} // namespace

// The list is built on the first call, which C++ guarantees to happen once even with several
// threads, and is constant afterwards. Pointers to its entries therefore stay valid while the
// program runs.
const QList<ConfigKey> &configKeys()
{
    static const QList<ConfigKey> keys = makeKeys();
    return keys;
}

// Both names must match exactly, case included. Returns null for an unknown key; otherwise a
// pointer into the shared list, which the caller must not delete.
const ConfigKey *findConfigKey(QStringView table, QStringView name)
{
    for (const ConfigKey &k : configKeys()) {
        if (table == QLatin1StringView(k.table) && name == QLatin1StringView(k.name))
            return &k;
    }
    return nullptr;
}

// The names come in the order of the list. A table that does not exist gives an empty list.
QStringList keyNames(QStringView table)
{
    QStringList names;
    for (const ConfigKey &k : configKeys()) {
        if (table == QLatin1StringView(k.table))
            names << QLatin1StringView(k.name);
    }
    return names;
}

// Returns nothing when the value fits the key, otherwise the message for the user. This has to run
// before the key's storing function: that one narrows integers and indexes into pairs on the
// strength of what was checked here.
std::optional<QString> typeProblem(const ConfigKey &key, const ConfigEntry &value)
{
    using Kind = ConfigEntry::Kind;
    // Builds messages such as "baud is an integer, not ...", ending with the kind that was found.
    const auto want = [&](const QString &what) {
        return QStringLiteral("%1 is %2, not %3").arg(key.name, what, kindName(value.kind));
    };
    switch (key.type) {
    case KeyType::Text:
    case KeyType::Bytes:
        if (value.kind != Kind::Text)
            return want(QStringLiteral("text in quotes"));
        return std::nullopt;
    case KeyType::Integer: {
        if (value.kind != Kind::Integer)
            return want(QStringLiteral("an integer"));
        // Compared in 64 bits, before anything is cut down to int. 4294967297 as a port would
        // become 1 in a 32-bit int and look valid.
        const qint64 v = value.value.toLongLong();
        if (v < key.min || v > key.max)
            return QStringLiteral("%1 = %2 is out of range %3..%4")
                .arg(key.name)
                .arg(v)
                .arg(key.min)
                .arg(key.max);
        return std::nullopt;
    }
    case KeyType::Number:
        // TOML keeps integers and floats apart, so both are accepted; otherwise stop-bits = 1
        // would have to be written 1.0.
        if (value.kind != Kind::Integer && value.kind != Kind::Float)
            return want(QStringLiteral("a number"));
        return std::nullopt;
    case KeyType::Boolean:
        if (value.kind != Kind::Boolean)
            return want(QStringLiteral("true or false"));
        return std::nullopt;
    case KeyType::TextList:
        if (value.kind != Kind::Array)
            return want(QStringLiteral("a list of text (['a', 'b'])"));
        // One element that is not text refuses the whole list. An empty list passes, which is how
        // "no origins" is written.
        for (const ConfigEntry &e : value.children) {
            if (e.kind != Kind::Text)
                return want(QStringLiteral("a list of text (['a', 'b'])"));
        }
        return std::nullopt;
    case KeyType::Columns:
        break;
    }
    // Columns come here from the switch, as their check goes two levels deep. [[1, 2], [5, 7]]
    // passes; [[1, 2, 3]] fails for its shape; [[0, 2]] has the right shape but gives "columns: 0
    // is out of range 1..4096". The same limits hold for start and width.
    const QString shape = QStringLiteral("a list of [start, width] pairs ([[1, 2], [5, 7]])");
    if (value.kind != Kind::Array)
        return want(shape);
    for (const ConfigEntry &pair : value.children) {
        if (pair.kind != Kind::Array || pair.children.size() != 2)
            return want(shape);
        for (const ConfigEntry &n : pair.children) {
            if (n.kind != Kind::Integer)
                return want(shape);
            const qint64 v = n.value.toLongLong();
            if (v < key.min || v > key.max)
                return QStringLiteral("%1: %2 is out of range %3..%4")
                    .arg(key.name)
                    .arg(v)
                    .arg(key.min)
                    .arg(key.max);
        }
    }
    return std::nullopt;
}

// Writes one line per key in list order. For port the parts are "  port (1..65535", no default, ";
// network scales" and then "): " with the help text.
QString keysHelp()
{
    QString out;
    QString table;
    for (const ConfigKey &k : configKeys()) {
        // table starts out empty, so the first key also gets a heading. Comparing with the
        // previous key alone is enough as long as the list keeps the keys of a table together.
        if (table != QLatin1StringView(k.table)) {
            table = QLatin1StringView(k.table);
            out += table == u"scale" ? QStringLiteral("Keys of each [scale.NAME] table (and of "
                                                      "--set):\n")
                                     : QStringLiteral("Keys of the [%1] table:\n").arg(table);
        }
        QString line = QStringLiteral("  %1 (%2").arg(QLatin1StringView(k.name), typeName(k));
        // Tests the first character, so "" means that no default is shown. The pointer itself must
        // not be null.
        if (*k.defaultText)
            line += QStringLiteral("; default %1").arg(QLatin1StringView(k.defaultText));
        if (k.takenBy == TakenBy::Serial)
            line += QStringLiteral("; serial scales");
        else if (k.takenBy == TakenBy::Network)
            line += QStringLiteral("; network scales");
        else if (k.takenBy == TakenBy::Generic)
            line += QStringLiteral("; generic");
        // arg works on the closing piece alone, not on the line joined before it, so a percent
        // sign in a name or default would not be taken for a placeholder.
        out += line + QStringLiteral("): %1\n").arg(QLatin1StringView(k.help));
    }
    return out;
}

// Makes a command-line value look like one read from the file, so the same check and storing
// function serve both. Returns nothing when the value is not readable TOML. A readable one can
// still be of the wrong kind: "true" for baud gets through here and is for typeProblem to refuse.
std::optional<ConfigEntry> entryFromCommandLine(const ConfigKey &key, const QString &value)
{
    std::optional<ConfigEntry> e;
    if (key.type == KeyType::Text || key.type == KeyType::Bytes) {
        // Text and bytes are taken as they stand, so nobody has to put TOML quotes inside shell
        // quotes. Quotes that are given become part of the value.
        e = ConfigEntry{};
        e->kind = ConfigEntry::Kind::Text;
        e->value = value;
    } else {
        e = readTomlValue(value);
        if (!e)
            return std::nullopt;
    }
    // readTomlValue sees only the value, so the name is filled in here for both branches.
    e->key = QLatin1StringView(key.name);
    return e;
}

// Fills *out only after the whole value has proved good, so a refused one changes nothing. "off"
// clears just the enabled flag and leaves address and port as they were.
bool parseHttpListen(const QString &value, HttpSettings *out, QString *error)
{
    const QString t = value.trimmed();
    if (t == u"off") {
        out->enabled = false;
        return true;
    }
    // The last colon is the one before the port, since an IPv6 address has colons of its own.
    // Asking for more than 0 rules out both a value without a colon (-1) and one with nothing
    // before it (0); ok then stays false and the value is refused.
    const qsizetype colon = t.lastIndexOf(u':');
    QString host = colon > 0 ? t.left(colon) : QString();
    const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // toUInt fails on an empty port, on letters and on a minus sign. A number such as 70000 does
    // convert, which is why the range is tested separately below.
    const uint port = colon > 0 ? t.mid(colon + 1).toUInt(&ok) : 0;
    // QHostAddress reads numeric addresses and looks up no names, so "localhost:80" is refused.
    QHostAddress address;
    // An IPv6 address must be in brackets, or its last group would pass for the port.
    if (!ok || port > 65535 || !address.setAddress(host) ||
        (address.protocol() == QAbstractSocket::IPv6Protocol) != bracketed)
        return fail(error, QStringLiteral("\"%1\" is not ADDRESS:PORT (127.0.0.1:47310, "
                                          "[::1]:47310, port 0 for any free one) or off")
                               .arg(value));
    out->enabled = true;
    out->address = address;
    out->port = quint16(port);
    return true;
}

// Brings an origin to the one spelling a browser sends, so that two origins can be compared as
// plain text. Returns nothing, with a message in *error, when the value is more or less than
// scheme, host and optional port.
std::optional<QString> normalizedOrigin(const QString &value, QString *error)
{
    // Strict mode refuses a malformed URL, where the default mode would try to repair it.
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || !(url.path().isEmpty()) || url.hasQuery() ||
        url.hasFragment()) {
        fail(error, QStringLiteral("\"%1\" is no origin: write scheme://host[:port], as "
                                   "https://erp.example.com, without a path or a \"/\" at the end")
                        .arg(value));
        return std::nullopt;
    }
    // A browser leaves out the usual port of the scheme. So https with 443 loses its port, while
    // https with 80 keeps it.
    const int defaultPort = scheme == u"https" ? 443 : 80;
    // As a browser writes it: an IPv6 host in brackets, a name in its ASCII (punycode) form.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    // host() returns an IPv6 address without its brackets. A host name cannot contain a colon, so
    // a colon shows that the brackets have to be put back.
    QString origin =
        scheme + QStringLiteral("://") + (host.contains(u':') ? u'[' + host + u']' : host);
    // port() is -1 when none was written.
    if (url.port() != -1 && url.port() != defaultPort)
        origin += u':' + QString::number(url.port());
    return origin;
}

// Writes bytes as a value for a key of type bytes. TOML leaves the inside of a literal string
// alone, so the escapes reach unescapeCommand just as escapeCommand wrote them.
QString bytesLiteral(const QByteArray &b)
{
    return u'\'' + escapeCommand(b) + u'\'';
}

} // namespace gravlink::gravwedge
