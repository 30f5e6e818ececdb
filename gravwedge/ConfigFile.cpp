/*
 * Turns TOML text, or pairs of key and value from the command line, into checked scale and station
 * settings. Both routes build a scale in scaleFromEntries(), which checks each key alone, applies
 * the keys over the protocol's preset and then has combinedProblem() judge and complete the
 * result. Once a file parses, a bad key or table adds a message and reading goes on, so errors and
 * usable scales can come back together; the command line route stops at its first problem. Callers
 * therefore have to look at the errors as well as at the scales.
 */
#include "ConfigFile.h"

#include "ConfigKeys.h"
#include "SettingsFile.h"
#include "TomlReading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace gravlink::gravwedge {

namespace {

// A problem and the place it points at: a key's value, or the scale's table header.
struct Problem
{
    // Empty when the keys came from the command line and the problem belongs to no single one of
    // them.
    QString where;
    QString text;
};

// Compares with ASCII ranges because a quoted TOML key can hold other characters or be empty:
// "bench-1" passes, while a name with a space or an accented letter does not.
bool validScaleName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar ch : name) {
        const char16_t u = ch.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
              u == u'-' || u == u'_'))
            return false;
    }
    return true;
}

// Everything a scale's keys say together, once each key is known good by itself.
std::optional<QString> combinedProblem(ScaleConfig &c, const QStringList &given)
{
    // Asks whether a key was written at all, which `c` cannot tell: a value left at its default
    // looks the same there as one written out. Besides judging, this function completes `c` (way,
    // device, poll interval), so the order of its steps matters.
    const auto has = [&](const char *k) { return given.contains(QLatin1StringView(k)); };
    if (c.way != ScaleConfig::Way::Hid) {
        if (!c.host.isEmpty() && !c.device.isEmpty())
            return QStringLiteral("both device and host: a scale has one way");
        // A host turns the way into Tcp and then needs a port, where 0 counts as none. Without a
        // host there must be a device.
        if (!c.host.isEmpty()) {
            c.way = ScaleConfig::Way::Tcp;
            if (c.port == 0)
                return QStringLiteral("host %1 without port").arg(c.host);
        } else if (c.device.isEmpty()) {
            return QStringLiteral("no device (a serial port such as /dev/serial/by-id/...) and "
                                  "no host");
        }
    } else if (!c.host.isEmpty() || has("port")) {
        // Left as it was, the host would be dropped and the first HID scale served instead.
        return QStringLiteral("a hid scale is on USB: give device (a hidraw node, or 'auto'), "
                              "not host and port");
    } else if (c.device == u"auto") {
        // From here on an empty device stands for "auto", so leaving the key out and writing
        // 'auto' end up the same for a hid scale.
        c.device.clear();
    }
    // Has to follow the block above, since a scale with a host becomes Tcp only there; asked
    // earlier, its line settings could pass unnoticed.
    if (c.way != ScaleConfig::Way::Serial) {
        // Taken in silence, a line setting meant for the scale would look as if it were in force.
        QStringList lineKeys;
        for (const ConfigKey &k : configKeys()) {
            if (k.takenBy == TakenBy::Serial && has(k.name))
                lineKeys << QLatin1StringView(k.name);
        }
        if (!lineKeys.isEmpty())
            return QStringLiteral("%1: the line settings belong to a serial scale (device), not "
                                  "to a %2 scale")
                .arg(lineKeys.join(QStringLiteral(", ")), c.way == ScaleConfig::Way::Hid
                                                              ? QStringLiteral("hid")
                                                              : QStringLiteral("network"));
    }
    if (c.service.isEmpty() || c.topic.isEmpty())
        return QStringLiteral("service and topic must not be empty");
    // Fills in the interval before the age check below, so the default is checked too: a poll
    // request with interval 0 and max-age-ms 400 gets 500 ms and is then refused, as 400 is not
    // longer than 500.
    if (!c.pollRequest.isEmpty() && c.pollIntervalMs == 0)
        c.pollIntervalMs = 500;
    // Equal values are refused as well: with both at 500, a weight would reach its age limit just
    // as the next poll goes out, before an answer could renew it.
    if (c.pollIntervalMs > 0 && c.maxAgeMs <= c.pollIntervalMs)
        return QStringLiteral("max-age-ms %1 must be longer than poll-interval-ms %2")
            .arg(c.maxAgeMs)
            .arg(c.pollIntervalMs);
    // The way is asked along with the protocol, so a hid scale never counts as generic, whatever
    // its protocol field holds.
    const bool generic = c.way != ScaleConfig::Way::Hid && c.protocol == ProtocolId::Generic;
    QStringList fieldKeys;
    for (const ConfigKey &k : configKeys()) {
        if (k.takenBy == TakenBy::Generic && has(k.name))
            fieldKeys << QLatin1StringView(k.name);
    }
    if (!generic && !fieldKeys.isEmpty())
        return QStringLiteral("%1: the field keys belong to protocol generic")
            .arg(fieldKeys.join(QStringLiteral(", ")));
    if (has("delimiter") && has("columns"))
        return QStringLiteral("both delimiter and columns: choose one");
    // The format is validated for generic scales only; other scales skip this check.
    if (generic) {
        const QString problem = c.format.validate();
        if (!problem.isEmpty())
            return problem;
    }
    return std::nullopt;
}

// One scale from its keys: the preset of its protocol, each key over it in the order of the
// key table, then what the keys say together.
std::optional<ScaleConfig> scaleFromEntries(const QString &name, const QString &tableWhere,
                                            const QList<ConfigEntry> &entries, Problem *problem)
{
    // Only its presence matters here. The protocol's value is applied with the other keys in the
    // second pass.
    const ConfigEntry *protocol = nullptr;
    QStringList given;
    // First pass: nothing is applied until every key is known and has passed typeProblem(), so the
    // applyScale functions below only meet entries that were checked. It also means that a
    // misspelt key is reported ahead of a missing protocol.
    for (const ConfigEntry &e : entries) {
        const ConfigKey *key = findConfigKey(u"scale", e.key);
        if (!key) {
            *problem = {
                e.where,
                QStringLiteral("unknown key \"%1\" (gravwedge --help lists the keys)").arg(e.key)};
            return std::nullopt;
        }
        if (const std::optional<QString> why = typeProblem(*key, e)) {
            *problem = {e.where, *why};
            return std::nullopt;
        }
        if (e.key == u"protocol")
            protocol = &e;
        given << e.key;
    }
    if (!protocol) {
        *problem = {tableWhere, QStringLiteral("no protocol (mt-sics, sbi, 8217, ascii-stream, "
                                               "generic or hid)")};
        return std::nullopt;
    }
    ScaleConfig c;
    // The outer loop follows the key table, not the entries, so the order in the file has no
    // effect: a protocol written last does not overwrite settings written above it. This holds
    // only while the table lists protocol before the keys its preset fills.
    for (const ConfigKey &key : configKeys()) {
        if (!key.applyScale)
            continue;
        for (const ConfigEntry &e : entries) {
            if (e.key != QLatin1StringView(key.name))
                continue;
            QString why;
            if (!key.applyScale(c, e, &why)) {
                *problem = {e.where, QStringLiteral("%1: %2").arg(e.key, why)};
                return std::nullopt;
            }
        }
    }
    c.name = name;
    // Points at the table's header because the fault lies in several keys together. It must run
    // before `c` is returned, as it also fills in what the keys imply.
    if (const std::optional<QString> why = combinedProblem(c, given)) {
        *problem = {tableWhere, *why};
        return std::nullopt;
    }
    return c;
}

// Unlike a scale, which is dropped whole at its first problem, a station table loses only its bad
// keys: each adds one message, and the others are still applied.
void readStationTable(const ConfigEntry &table, const QString &path, LoadedConfig *out)
{
    const QString folder = QFileInfo(path).absolutePath();
    for (const ConfigEntry &e : table.children) {
        const ConfigKey *key = findConfigKey(table.key, e.key);
        // A branch that finds a fault leaves its reason here, and only the successful one
        // continues, so the message after the chain is reached for failures alone.
        QString why;
        if (!key)
            why = QStringLiteral("unknown key \"%1\" of [%2] (one of %3)")
                      .arg(e.key, table.key, keyNames(table.key).join(QStringLiteral(", ")));
        else if (const std::optional<QString> problem = typeProblem(*key, e))
            why = *problem;
        else if (!key->applyStation(out->station, e, folder, &why))
            why = QStringLiteral("%1: %2").arg(e.key, why);
        else
            continue;
        out->errors << QStringLiteral("%1:%2: [%3] %4").arg(path, e.where, table.key, why);
    }
}

// Both paths go into the text through one arg() call, which replaces the markers in a single pass,
// so a "%2" within a file name is not taken for a marker.
QString oldFormatMessage(const QString &oldPath, const QString &path)
{
    return QStringLiteral("%1: gravwedge reads %2 now, in TOML, and reads no other file "
                          "beside it: convert this one (each [NAME] becomes [scale.NAME], text "
                          "values go in single quotes, yes/no become true/false, columns "
                          "become [[start, width], ...], \";\" comments become \"#\"; man "
                          "gravwedge, CONVERTING), then remove it")
        .arg(oldPath, path);
}

} // namespace

// Takes only the folder from the settings file's path; the file name there is replaced.
QString defaultConfigPath()
{
    return QFileInfo(settings::SettingsFile::defaultPath()).absolutePath() +
           QStringLiteral("/gravwedge.toml");
}

// The map hands out its keys in sorted order, so with several bad keys the one that sorts first is
// reported, not the one typed first.
std::optional<ScaleConfig> scaleFromKeys(const QString &name, const QMap<QString, QString> &keys,
                                         QString *error)
{
    QList<ConfigEntry> entries;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        const QString where = QStringLiteral("%1=%2").arg(it.key(), it.value());
        const ConfigKey *key = findConfigKey(u"scale", it.key());
        // scaleFromEntries() looks for unknown keys too, but the key is dereferenced just below to
        // read the value's text, so it has to be known here already.
        if (!key) {
            *error = QStringLiteral("%1: unknown key \"%2\" (--help lists the keys)")
                         .arg(where, it.key());
            return std::nullopt;
        }
        std::optional<ConfigEntry> e = entryFromCommandLine(*key, it.value());
        if (!e) {
            *error = QStringLiteral("%1: \"%2\" is no value (write it as in the file: 4800, "
                                    "true, [[1, 2], [5, 7]])")
                         .arg(where, it.value());
            return std::nullopt;
        }
        e->where = where;
        entries.append(*e);
    }
    Problem problem;
    // There is no table header on a command line, hence the empty place. Problems of the keys
    // together come back with it, and the message below then leaves out the prefix instead of
    // starting with a bare colon.
    std::optional<ScaleConfig> c = scaleFromEntries(name, QString(), entries, &problem);
    if (!c)
        *error = problem.where.isEmpty()
                     ? problem.text
                     : QStringLiteral("%1: %2").arg(problem.where, problem.text);
    return c;
}

// Opens no configuration file itself: `path` serves as the prefix of the messages and gives the
// station keys their folder.
LoadedConfig readConfigText(const QByteArray &text, const QString &path)
{
    LoadedConfig out;
    QString syntax;
    const std::optional<ConfigEntry> root = readTomlDocument(text, &syntax);
    // Text that does not parse yields one error and no scales, since there is no tree to go on
    // with.
    if (!root) {
        out.errors << QStringLiteral("%1:%2").arg(path, syntax);
        return out;
    }
    QStringList seenLinks;
    bool anyScale = false;
    for (const ConfigEntry &top : root->children) {
        if (top.key == u"http" || top.key == u"journal") {
            if (top.kind != ConfigEntry::Kind::Table)
                out.errors << QStringLiteral("%1:%2: %3 is a table ([%3] and its keys below "
                                             "it), not %4")
                                  .arg(path, top.where, top.key, kindName(top.kind));
            else
                readStationTable(top, path, &out);
            continue;
        }
        if (top.key != u"scale") {
            // A table that holds a protocol key is taken for a scale whose heading lacks the
            // prefix, so [bench] is answered with the advice to write [scale.bench]. Other
            // strangers get the list of what the file may hold.
            const bool oldScale =
                top.kind == ConfigEntry::Kind::Table &&
                std::any_of(top.children.cbegin(), top.children.cend(),
                            [](const ConfigEntry &e) { return e.key == u"protocol"; });
            out.errors << (oldScale ? QStringLiteral("%1:%2: [%3] is no table of this file: a "
                                                     "scale is [scale.%3]; left out")
                                    : QStringLiteral("%1:%2: \"%3\" is no key or table of this "
                                                     "file (it holds [scale.NAME] tables, "
                                                     "[http] and [journal]); left out"))
                              .arg(path, top.where, top.key);
            continue;
        }
        if (top.kind != ConfigEntry::Kind::Table) {
            out.errors << QStringLiteral("%1:%2: scale is the tables [scale.NAME], one per scale, "
                                         "not %3")
                              .arg(path, top.where, kindName(top.kind));
            continue;
        }
        for (const ConfigEntry &scale : top.children) {
            // Set before the checks, so a scale that is refused still counts as present and the
            // closing message about a missing table is not added.
            anyScale = true;
            const QString section = QStringLiteral("[scale.%1]").arg(scale.key);
            if (scale.kind != ConfigEntry::Kind::Table) {
                out.errors << QStringLiteral("%1:%2: scale.%3 is %4, not a table [scale.%3] "
                                             "of keys")
                                  .arg(path, scale.where, scale.key, kindName(scale.kind));
                continue;
            }
            if (!validScaleName(scale.key)) {
                out.errors << QStringLiteral("%1:%2: %3: a scale's name is letters, digits, "
                                             "\"-\" and \"_\"")
                                  .arg(path, scale.where, section);
                continue;
            }
            Problem problem;
            const std::optional<ScaleConfig> c =
                scaleFromEntries(scale.key, scale.where, scale.children, &problem);
            if (!c) {
                out.errors << QStringLiteral("%1:%2: %3 %4")
                                  .arg(path, problem.where, section, problem.text);
                continue;
            }
            // Lower case makes the comparison ignore case: "Scales|Bench" and "scales|BENCH" are
            // the same link, and the later of the two scales is refused.
            const QString link = (c->service + u'|' + c->topic).toLower();
            if (seenLinks.contains(link)) {
                out.errors << QStringLiteral("%1:%2: %3 %4|%5 is served by an earlier scale "
                                             "already")
                                  .arg(path, scale.where, section, c->service, c->topic);
                continue;
            }
            // Recorded only once the scale has passed its checks, so a refused scale does not take
            // the link away from a later good one.
            seenLinks << link;
            // A note is advice and does not keep the scale from being served.
            if (const QString note = winwedgeFieldsNote(*c); !note.isEmpty())
                out.notes << QStringLiteral("%1:%2: %3 %4").arg(path, scale.where, section, note);
            out.scales.append(*c);
        }
    }
    // Said only when nothing else was wrong. An empty file gets this message, while a file whose
    // only table is [bench] has its own error already and needs no second one.
    if (!anyScale && out.errors.isEmpty())
        out.errors << QStringLiteral("%1: no [scale.NAME] table").arg(path);
    return out;
}

LoadedConfig loadConfigFile(const QString &path)
{
    LoadedConfig out;
    const QFileInfo info(path);
    // Two formats read side by side would leave the station guessing which one is in force.
    const QString oldPath = info.dir().filePath(QStringLiteral("gravwedge.conf"));
    // Asked before the file's existence, so a station that still has only the old file is told to
    // convert it instead of hearing that the new one is absent. An old file beside a good new one
    // stops the reading too.
    if (QFileInfo::exists(oldPath) || info.suffix() == u"conf") {
        out.errors << oldFormatMessage(info.suffix() == u"conf" ? path : oldPath,
                                       info.suffix() == u"conf"
                                           ? info.dir().filePath(QStringLiteral("gravwedge.toml"))
                                           : path);
        return out;
    }
    if (!info.exists()) {
        // Lets the caller tell an absent file from one that is there but cannot be read or is
        // wrong; the error is added all the same.
        out.missing = true;
        out.errors << QStringLiteral("%1: no such file").arg(path);
        return out;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out.errors << QStringLiteral("%1: cannot be read (%2)").arg(path, f.errorString());
        return out;
    }
    return readConfigText(f.readAll(), path);
}

// An empty result means there is nothing to say: the scale is not generic, or its weight and unit
// are already fields 4 and 5.
QString winwedgeFieldsNote(const ScaleConfig &c)
{
    if (c.way == ScaleConfig::Way::Hid || c.protocol != ProtocolId::Generic)
        return QString();
    const GenericFormat &f = c.format;
    if (f.weightField == 4 && f.unitField == 5)
        return QString();
    // Unit field 0 means that the unit follows the number within the weight's own field. With
    // weight field 2 and unit field 0, the text says that the weight is field 2 and its unit is
    // after the weight's number.
    return QStringLiteral("the \"Winwedge\" suggestion reads field(4) as the weight and field(5) "
                          "as the unit, but this scale's weight is field %1 and its unit %2: "
                          "choose delimiter or columns so that they are fields 4 and 5, or have "
                          "the business system read the items Weight and Unit")
        .arg(f.weightField)
        .arg(f.unitField == 0 ? QStringLiteral("is after the weight's number")
                              : QStringLiteral("field %1").arg(f.unitField));
}

// The name is written without quotes, so it should be one that validScaleName() accepts; those
// characters are just the ones TOML allows in a bare key.
QString configSection(const QString &name, const ScaleConfig &c)
{
    QStringList lines;
    lines << QStringLiteral("[scale.%1]").arg(name);
    for (const ConfigKey &k : configKeys()) {
        if (!k.show)
            continue;
        // An empty text from show() leaves the key out of the section; the others follow in the
        // order of the key table.
        const QString value = k.show(c);
        if (!value.isEmpty())
            lines << QStringLiteral("%1 = %2").arg(QLatin1StringView(k.name), value);
    }
    // join() puts line ends only between the lines, so the last one is added here, and a section
    // with nothing but its heading still ends its line.
    return lines.join(u'\n') + u'\n';
}

} // namespace gravlink::gravwedge
