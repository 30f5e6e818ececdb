#include "ConfigFile.h"

#include "CommandEscapes.h"
#include "SettingsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace gravlink::gravwedge {

namespace {

// QSettings says only that a file is not in its format, passes over a line without "=" in
// silence, so that "baud 4800" would leave the preset's rate in force unsaid, and merges two
// sections of one name into one scale (two pasted --probe sections are both "[scale1]"). This
// names the lines, by number, that a header without its "]" spoils or that are dropped, and the
// sections whose name comes twice.
struct LineScan
{
    QStringList problems;
    QStringList repeatedSections;
};

LineScan scanLines(const QString &path)
{
    LineScan scan;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return scan;
    QMap<QString, int> headerLine; // section name -> line of its first header
    int number = 0;
    bool continued = false; // the line before ended in a backslash: this one goes on its value
    while (!f.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const bool wasContinued = continued;
        continued = line.endsWith(u'\\');
        if (wasContinued || line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            if (close < 0) {
                scan.problems << QStringLiteral("line %1: \"%2\" is a section header without its "
                                                "closing \"]\"")
                                     .arg(number)
                                     .arg(line);
                continue;
            }
            const QString name = line.mid(1, close - 1);
            if (headerLine.contains(name)) {
                scan.problems << QStringLiteral("line %1: [%2] comes a second time (first at line "
                                                "%3): give each scale a name of its own; the "
                                                "section is left out")
                                     .arg(number)
                                     .arg(name)
                                     .arg(headerLine.value(name));
                if (!scan.repeatedSections.contains(name))
                    scan.repeatedSections << name;
            } else {
                headerLine.insert(name, number);
            }
        } else if (!line.contains(u'=')) {
            scan.problems << QStringLiteral("line %1: \"%2\" is no key = value line and is "
                                            "ignored")
                                 .arg(number)
                                 .arg(line);
        }
    }
    return scan;
}

const QStringList &keyList()
{
    static const QStringList keys = {
        QStringLiteral("protocol"),
        QStringLiteral("device"),
        QStringLiteral("host"),
        QStringLiteral("port"),
        QStringLiteral("baud"),
        QStringLiteral("data-bits"),
        QStringLiteral("parity"),
        QStringLiteral("stop-bits"),
        QStringLiteral("flow-control"),
        QStringLiteral("service"),
        QStringLiteral("topic"),
        QStringLiteral("poll"),
        QStringLiteral("poll-interval-ms"),
        QStringLiteral("start"),
        QStringLiteral("weigh"),
        QStringLiteral("tare"),
        QStringLiteral("zero"),
        QStringLiteral("unit"),
        QStringLiteral("max-age-ms"),
        QStringLiteral("command-timeout-ms"),
        QStringLiteral("register-delay-ms"),
        QStringLiteral("max-record-length"),
        QStringLiteral("record-end"),
        QStringLiteral("delimiter"),
        QStringLiteral("collapse-delimiters"),
        QStringLiteral("columns"),
        QStringLiteral("weight-field"),
        QStringLiteral("unit-field"),
        QStringLiteral("stability-field"),
        QStringLiteral("stable-text"),
    };
    return keys;
}

bool parseInt(const QString &text, int min, int max, int *out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool parseBool(const QString &text, bool *out)
{
    const QString t = text.trimmed().toLower();
    if (t == u"yes" || t == u"true" || t == u"1" || t == u"on")
        *out = true;
    else if (t == u"no" || t == u"false" || t == u"0" || t == u"off")
        *out = false;
    else
        return false;
    return true;
}

bool parseRecordEnd(const QString &text, RecordEnd *out, QString *error)
{
    const QString t = text.trimmed();
    const QString lower = t.toLower();
    if (lower == u"cr")
        *out = {RecordEnd::Kind::Cr};
    else if (lower == u"lf")
        *out = {RecordEnd::Kind::Lf};
    else if (lower == u"crlf")
        *out = {RecordEnd::Kind::CrLf};
    else if (lower.startsWith(u"silence:")) {
        int ms = 0;
        if (!parseInt(t.mid(8), 1, 60000, &ms)) {
            *error = QStringLiteral("record-end silence:<ms> needs 1 to 60000 ms");
            return false;
        }
        *out = {RecordEnd::Kind::Silence, '\0', ms};
    } else if (lower.startsWith(u"char:")) {
        QString why;
        const QByteArray c = unescapeCommand(t.mid(5), &why);
        if (c.size() != 1) {
            *error = why.isEmpty() ? QStringLiteral("record-end char: needs exactly one character")
                                   : QStringLiteral("record-end: %1").arg(why);
            return false;
        }
        *out = {RecordEnd::Kind::Character, c.at(0), 0};
    } else {
        *error =
            QStringLiteral("record-end \"%1\": use cr, lf, crlf, char:<c> or silence:<ms>").arg(t);
        return false;
    }
    return true;
}

bool parseColumns(const QString &text, QList<GenericFormat::Column> *out, QString *error)
{
    QList<GenericFormat::Column> cols;
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    for (const QString &p : parts) {
        const QStringList sw = p.split(u':');
        int start = 0;
        int width = 0;
        if (sw.size() != 2 || !parseInt(sw[0], 1, 4096, &start) ||
            !parseInt(sw[1], 1, 4096, &width)) {
            *error = QStringLiteral("columns: \"%1\" is not start:width").arg(p);
            return false;
        }
        cols.append({start, width});
    }
    *out = cols;
    return true;
}

bool parseBytes(const QString &key, const QString &text, QByteArray *out, QString *error)
{
    QString why;
    const QByteArray bytes = unescapeCommand(text, &why);
    if (!why.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(key, why);
        return false;
    }
    *out = bytes;
    return true;
}

QString protocolNames()
{
    QStringList names;
    for (ProtocolId id : allProtocols())
        names << protocolName(id);
    names << QStringLiteral("hid");
    return names.join(QStringLiteral(", "));
}

// The file writes control characters with the names of unescapeCommand;
// these are the bytes back in that form.
QString showBytes(const QByteArray &bytes)
{
    return showControlCharacters(bytes);
}

} // namespace

QStringList knownKeys()
{
    return keyList();
}

QString defaultConfigPath()
{
    return QFileInfo(settings::SettingsFile::defaultPath()).absolutePath() +
           QStringLiteral("/gravwedge.conf");
}

std::optional<ScaleConfig> scaleFromKeys(const QString &name, const QMap<QString, QString> &keys,
                                         QString *error)
{
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        if (!keyList().contains(it.key())) {
            *error = QStringLiteral("unknown key \"%1\"").arg(it.key());
            return std::nullopt;
        }
    }
    const QString protocolText = keys.value(QStringLiteral("protocol")).trimmed();
    if (protocolText.isEmpty()) {
        *error = QStringLiteral("no protocol (one of %1)").arg(protocolNames());
        return std::nullopt;
    }
    ScaleConfig c;
    if (protocolText == u"hid") {
        c.way = ScaleConfig::Way::Hid;
        c.commandsAcknowledged = false;
    } else {
        const std::optional<ProtocolId> id = protocolFromName(protocolText);
        if (!id) {
            *error = QStringLiteral("unknown protocol \"%1\" (one of %2)")
                         .arg(protocolText, protocolNames());
            return std::nullopt;
        }
        c = presetConfig(*id);
    }
    c.name = name;

    auto has = [&](const char *k) { return keys.contains(QLatin1StringView(k)); };
    auto val = [&](const char *k) { return keys.value(QLatin1StringView(k)); };
    auto bad = [&](const char *k, const QString &hint) {
        *error = QStringLiteral("%1 = \"%2\": %3").arg(QLatin1StringView(k), val(k), hint);
        return std::nullopt;
    };

    c.device = val("device").trimmed();
    c.host = val("host").trimmed();
    if (has("port")) {
        int p = 0;
        if (!parseInt(val("port"), 1, 65535, &p))
            return bad("port", QStringLiteral("a TCP port number 1..65535"));
        c.port = quint16(p);
    }
    if (c.way != ScaleConfig::Way::Hid) {
        if (!c.host.isEmpty() && !c.device.isEmpty()) {
            *error = QStringLiteral("both device and host: a scale has one way");
            return std::nullopt;
        }
        if (!c.host.isEmpty()) {
            c.way = ScaleConfig::Way::Tcp;
            if (c.port == 0) {
                *error = QStringLiteral("host %1 without port").arg(c.host);
                return std::nullopt;
            }
        } else if (c.device.isEmpty()) {
            *error = QStringLiteral("no device (a serial port such as /dev/serial/by-id/...) "
                                    "and no host");
            return std::nullopt;
        }
    } else if (!c.host.isEmpty() || has("port")) {
        // Left as it was, the host would be dropped and the first HID scale served instead.
        *error = QStringLiteral("a hid scale is on USB: give device (a hidraw node, or auto), "
                                "not host and port");
        return std::nullopt;
    } else if (c.device == u"auto") {
        c.device.clear();
    }

    if (c.way != ScaleConfig::Way::Serial) {
        // Taken in silence, a line setting meant for the scale would look as if it were in force.
        QStringList lineKeys;
        for (const char *k : {"baud", "data-bits", "parity", "stop-bits", "flow-control"}) {
            if (has(k))
                lineKeys << QLatin1StringView(k);
        }
        if (!lineKeys.isEmpty()) {
            *error = QStringLiteral("%1: the line settings belong to a serial scale (device), "
                                    "not to a %2 scale")
                         .arg(lineKeys.join(QStringLiteral(", ")), c.way == ScaleConfig::Way::Hid
                                                                       ? QStringLiteral("hid")
                                                                       : QStringLiteral("network"));
            return std::nullopt;
        }
    }
    if (has("baud")) {
        int b = 0;
        if (!parseInt(val("baud"), 50, 4000000, &b))
            return bad("baud", QStringLiteral("a baud rate such as 9600"));
        c.serial.baud = b;
    }
    if (has("data-bits") && !parseDataBits(val("data-bits"), &c.serial.dataBits))
        return bad("data-bits", QStringLiteral("5, 6, 7 or 8"));
    if (has("parity") && !parseParity(val("parity"), &c.serial.parity))
        return bad("parity", QStringLiteral("none, even, odd, mark or space"));
    if (has("stop-bits") && !parseStopBits(val("stop-bits"), &c.serial.stopBits))
        return bad("stop-bits", QStringLiteral("1, 1.5 or 2"));
    if (has("flow-control") && !parseFlowControl(val("flow-control"), &c.serial.flowControl))
        return bad("flow-control", QStringLiteral("none, hardware or software"));

    if (has("service"))
        c.service = val("service").trimmed();
    if (has("topic"))
        c.topic = val("topic").trimmed();
    if (c.service.isEmpty() || c.topic.isEmpty()) {
        *error = QStringLiteral("service and topic must not be empty");
        return std::nullopt;
    }

    if (has("poll") && !parseBytes(QStringLiteral("poll"), val("poll"), &c.pollRequest, error))
        return std::nullopt;
    if (has("poll-interval-ms") &&
        !parseInt(val("poll-interval-ms"), 50, 3600000, &c.pollIntervalMs))
        return bad("poll-interval-ms", QStringLiteral("50 to 3600000"));
    if (!c.pollRequest.isEmpty() && c.pollIntervalMs == 0)
        c.pollIntervalMs = 500;
    if (has("start") &&
        !parseBytes(QStringLiteral("start"), val("start"), &c.continuousStart, error))
        return std::nullopt;
    if (has("weigh") && !parseBytes(QStringLiteral("weigh"), val("weigh"), &c.weighCommand, error))
        return std::nullopt;
    if (has("tare") && !parseBytes(QStringLiteral("tare"), val("tare"), &c.tareCommand, error))
        return std::nullopt;
    if (has("zero") && !parseBytes(QStringLiteral("zero"), val("zero"), &c.zeroCommand, error))
        return std::nullopt;
    c.unit = val("unit").trimmed();
    if (has("max-age-ms") && !parseInt(val("max-age-ms"), 100, 3600000, &c.maxAgeMs))
        return bad("max-age-ms", QStringLiteral("100 to 3600000"));
    if (c.pollIntervalMs > 0 && c.maxAgeMs <= c.pollIntervalMs) {
        *error = QStringLiteral("max-age-ms %1 must be longer than poll-interval-ms %2")
                     .arg(c.maxAgeMs)
                     .arg(c.pollIntervalMs);
        return std::nullopt;
    }
    if (has("command-timeout-ms") &&
        !parseInt(val("command-timeout-ms"), 50, 60000, &c.commandTimeoutMs))
        return bad("command-timeout-ms", QStringLiteral("50 to 60000"));

    if (has("register-delay-ms") &&
        !parseInt(val("register-delay-ms"), 0, 10000, &c.registerDelayMs))
        return bad("register-delay-ms", QStringLiteral("0 to 10000"));

    GenericFormat &f = c.format;
    if (has("max-record-length") &&
        !parseInt(val("max-record-length"), 1, 65536, &f.maxRecordLength))
        return bad("max-record-length", QStringLiteral("1 to 65536"));
    if (has("record-end") && !parseRecordEnd(val("record-end"), &f.recordEnd, error))
        return std::nullopt;
    const bool genericKey = has("delimiter") || has("collapse-delimiters") || has("columns") ||
                            has("weight-field") || has("unit-field") || has("stability-field") ||
                            has("stable-text");
    if (genericKey && (c.way == ScaleConfig::Way::Hid || c.protocol != ProtocolId::Generic)) {
        *error = QStringLiteral("the field keys (delimiter, columns, weight-field, ...) belong "
                                "to protocol generic");
        return std::nullopt;
    }
    if (has("delimiter")) {
        QByteArray d;
        if (!parseBytes(QStringLiteral("delimiter"), val("delimiter"), &d, error))
            return std::nullopt;
        if (d.size() != 1)
            return bad("delimiter", QStringLiteral("exactly one character"));
        f.delimiter = d.at(0);
        f.split = GenericFormat::Split::Delimiter;
    }
    if (has("collapse-delimiters") && !parseBool(val("collapse-delimiters"), &f.collapseDelimiters))
        return bad("collapse-delimiters", QStringLiteral("yes or no"));
    if (has("columns")) {
        if (has("delimiter")) {
            *error = QStringLiteral("both delimiter and columns: choose one");
            return std::nullopt;
        }
        if (!parseColumns(val("columns"), &f.columns, error))
            return std::nullopt;
        f.split = GenericFormat::Split::Columns;
    }
    if (has("weight-field") && !parseInt(val("weight-field"), 1, MaxFields, &f.weightField))
        return bad("weight-field", QStringLiteral("1 to 8"));
    if (has("unit-field") && !parseInt(val("unit-field"), 0, MaxFields, &f.unitField))
        return bad("unit-field", QStringLiteral("0 to 8"));
    if (has("stability-field") &&
        !parseInt(val("stability-field"), 0, MaxFields, &f.stabilityField))
        return bad("stability-field", QStringLiteral("0 to 8"));
    if (has("stable-text"))
        f.stableText = val("stable-text");
    if (c.way != ScaleConfig::Way::Hid && c.protocol == ProtocolId::Generic) {
        const QString problem = f.validate();
        if (!problem.isEmpty()) {
            *error = problem;
            return std::nullopt;
        }
    }
    return c;
}

LoadedConfig loadConfigFile(const QString &path)
{
    LoadedConfig out;
    if (!QFileInfo::exists(path)) {
        out.missing = true;
        out.errors << QStringLiteral("%1: no such file").arg(path);
        return out;
    }
    if (!QFileInfo(path).isReadable()) {
        out.errors << QStringLiteral("%1: cannot be read").arg(path);
        return out;
    }
    QSettings file(path, QSettings::IniFormat);
    const LineScan scan = scanLines(path);
    if (file.status() != QSettings::NoError) {
        out.errors << (scan.problems.isEmpty()
                           ? QStringLiteral("%1: not in the INI format").arg(path)
                           : QStringLiteral("%1: not in the INI format: %2")
                                 .arg(path, scan.problems.first()));
        return out;
    }
    for (const QString &problem : scan.problems)
        out.errors << QStringLiteral("%1: %2").arg(path, problem);
    if (!file.childKeys().isEmpty())
        out.errors << QStringLiteral("%1: keys before the first [section] are ignored: %2")
                          .arg(path, file.childKeys().join(QStringLiteral(", ")));
    QStringList seenLinks;
    const QStringList sections = file.childGroups();
    for (const QString &section : sections) {
        // Its keys are a mix of two scales'.
        if (scan.repeatedSections.contains(section))
            continue;
        file.beginGroup(section);
        QMap<QString, QString> keys;
        // Lower-case keys only, so that "Baud" is reported instead of
        // silently meaning something else or nothing.
        for (const QString &k : file.childKeys()) {
            const QVariant v = file.value(k);
            // An unquoted comma makes a list of the value; its parts
            // joined again are what the operator wrote.
            keys.insert(k, v.userType() == QMetaType::QStringList ? v.toStringList().join(u',')
                                                                  : v.toString());
        }
        const QStringList nested = file.childGroups();
        file.endGroup();
        if (!nested.isEmpty()) {
            out.errors << QStringLiteral("%1 [%2]: a section name must not contain \"/\"")
                              .arg(path, section);
            continue;
        }
        QString why;
        std::optional<ScaleConfig> c = scaleFromKeys(section, keys, &why);
        if (!c) {
            out.errors << QStringLiteral("%1 [%2]: %3").arg(path, section, why);
            continue;
        }
        const QString link = (c->service + u'|' + c->topic).toLower();
        if (seenLinks.contains(link)) {
            out.errors << QStringLiteral("%1 [%2]: %3|%4 is served by an earlier section already")
                              .arg(path, section, c->service, c->topic);
            continue;
        }
        seenLinks << link;
        out.scales.append(*c);
    }
    if (sections.isEmpty())
        out.errors << QStringLiteral("%1: no [section] of a scale").arg(path);
    return out;
}

QString configSection(const QString &name, const ScaleConfig &c)
{
    QStringList lines;
    lines << QStringLiteral("[%1]").arg(name);
    lines << QStringLiteral("protocol = %1")
                 .arg(c.way == ScaleConfig::Way::Hid ? QStringLiteral("hid")
                                                     : protocolName(c.protocol));
    if (c.way == ScaleConfig::Way::Tcp) {
        lines << QStringLiteral("host = %1").arg(c.host);
        lines << QStringLiteral("port = %1").arg(c.port);
    } else {
        lines << QStringLiteral("device = %1")
                     .arg(c.device.isEmpty() ? QStringLiteral("auto") : c.device);
    }
    if (c.way == ScaleConfig::Way::Serial) {
        lines << QStringLiteral("baud = %1").arg(c.serial.baud);
        lines << QStringLiteral("data-bits = %1").arg(int(c.serial.dataBits));
        lines << QStringLiteral("parity = %1").arg(parityName(c.serial.parity));
        lines << QStringLiteral("stop-bits = %1").arg(stopBitsName(c.serial.stopBits));
        lines << QStringLiteral("flow-control = %1").arg(flowControlName(c.serial.flowControl));
    }
    if (c.way != ScaleConfig::Way::Hid && !c.pollRequest.isEmpty()) {
        lines << QStringLiteral("poll = \"%1\"").arg(showBytes(c.pollRequest));
        lines << QStringLiteral("poll-interval-ms = %1").arg(c.pollIntervalMs);
    }
    lines << QStringLiteral("service = %1").arg(c.service);
    lines << QStringLiteral("topic = %1").arg(c.topic);
    lines << QStringLiteral("max-age-ms = %1").arg(c.maxAgeMs);
    return lines.join(u'\n') + u'\n';
}

} // namespace gravlink::gravwedge
