#pragma once

#include "ConfigEntry.h"
#include "ScaleConfig.h"
#include "StationSettings.h"

#include <QList>
#include <QString>

#include <optional>

namespace gravlink::gravwedge {

// What a key's value must be. Bytes are text with the command escapes (<ESC>, \xHH, ...),
// applied once when the key is read.
enum class KeyType
{
    Text,
    Bytes,
    Integer,
    Number, // an integer or a number with a point (stop-bits = 1.5)
    Boolean,
    TextList,
    Columns, // a list of [start, width] pairs
};

// Which scales take a key; the others refuse it. The station's keys are Station.
enum class TakenBy
{
    Every,
    Serial,  // the line settings
    Network, // host and port
    Generic, // the field keys
    Station,
};

// One key of the configuration: the one description that parsing, --check, --help and
// --probe's section are made from.
struct ConfigKey
{
    const char *table; // "scale" (each [scale.NAME]), "http" or "journal"
    const char *name;
    KeyType type;
    qint64 min = 0; // Integer: the range
    qint64 max = 0;
    const char *defaultText; // for --help and the documents
    TakenBy takenBy;
    const char *help;
    // Puts the value, already of the right type and range, into the scale or the station;
    // false with *error on a value the type cannot refuse (an unknown parity). One of the two
    // is set. `folder` is the configuration file's folder, for relative paths.
    bool (*applyScale)(ScaleConfig &, const ConfigEntry &, QString *error) = nullptr;
    bool (*applyStation)(StationSettings &, const ConfigEntry &, const QString &folder,
                         QString *error) = nullptr;
    // The value as it is written in the file, for --probe's section; empty: not written.
    QString (*show)(const ScaleConfig &) = nullptr;
};

// Every key, per table in the order --help and --probe give them.
const QList<ConfigKey> &configKeys();
const ConfigKey *findConfigKey(QStringView table, QStringView name);
QStringList keyNames(QStringView table);

// Whether the value has the key's type and range; otherwise the reason, without the key.
std::optional<QString> typeProblem(const ConfigKey &key, const ConfigEntry &value);

// The keys of every table with their values, defaults and meaning, for --help.
QString keysHelp();

// The value of a key as the command line gives it (--set KEY=VALUE): text and bytes as
// they stand (the shell has taken the quotes), any other type written as in the file.
std::optional<ConfigEntry> entryFromCommandLine(const ConfigKey &key, const QString &text);

// "ADDRESS:PORT" ("127.0.0.1:47310", "[::1]:0") or "off", the value of [http] listen and
// --http. false with *error otherwise; `out` is left unchanged then.
bool parseHttpListen(const QString &text, HttpSettings *out, QString *error);

// A web page's origin as a browser sends it: scheme://host[:port], lower case, without the
// scheme's default port. std::nullopt with *error for anything else (a path, a "*").
std::optional<QString> normalizedOrigin(const QString &text, QString *error);

// Bytes as a TOML literal string that reads back as the same bytes.
QString bytesLiteral(const QByteArray &bytes);

} // namespace gravlink::gravwedge
