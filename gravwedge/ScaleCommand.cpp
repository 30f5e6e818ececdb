/*
 * Turns a client's text into the bytes to send, or into a refusal with its reason. The words
 * weigh, tare and zero, in either case and with blanks around them, pick the configured bytes;
 * other text is unescaped and must end as the scale's own commands do. That line end is worked out
 * from the configuration on each call, so nothing is kept between calls.
 */
#include "ScaleCommand.h"

#include "CommandEscapes.h"

namespace gravlink::gravwedge {

QString commandHeader(const QByteArray &bytes)
{
    qsizetype start = 0;
    // Compared as unsigned, since a byte from 0x80 up would be negative where char is signed and
    // be skipped as a control character.
    while (start < bytes.size() && static_cast<unsigned char>(bytes[start]) <= ' ')
        ++start;
    qsizetype end = start;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) > ' ')
        ++end;
    return QString::fromLatin1(bytes.mid(start, end - start));
}

QString ScaleCommand::header() const
{
    return commandHeader(bytes);
}

QByteArray commandLineEnd(const ScaleConfig &config)
{
    if (config.way == ScaleConfig::Way::Hid)
        return {};
    QByteArray common;
    bool first = true;
    for (const QByteArray &c :
         {config.pollRequest, config.weighCommand, config.tareCommand, config.zeroCommand}) {
        if (c.isEmpty())
            continue;
        QByteArray end;
        // Walking back and prepending keeps the order: "S\r\n" yields "\r\n".
        for (qsizetype i = c.size(); i > 0 && (c[i - 1] == '\r' || c[i - 1] == '\n'); --i)
            end.prepend(c[i - 1]);
        // The flag tells a first command without a line end from no command seen yet: an empty end
        // must still clash with a later "\r\n".
        if (first)
            common = end;
        else if (end != common)
            return {};
        first = false;
    }
    return common;
}

namespace {

QString escaped(const QByteArray &end)
{
    QString s;
    for (char c : end)
        s += c == '\r' ? QStringLiteral("\\r") : QStringLiteral("\\n");
    return s;
}

} // namespace

ScaleCommand ScaleCommand::fromText(const ScaleConfig &config, const QString &text)
{
    ScaleCommand c;
    c.text = text;
    const QString named = text.trimmed().toLower();
    const QString protocol =
        config.way == ScaleConfig::Way::Hid ? QStringLiteral("hid") : protocolName(config.protocol);
    if (named == u"weigh") {
        c.weigh = true;
        c.bytes = config.weighCommand;
        return c;
    }
    if (named == u"tare" || named == u"zero") {
        c.bytes = named == u"tare" ? config.tareCommand : config.zeroCommand;
        if (c.bytes.isEmpty())
            c.refusal = QStringLiteral("protocol %1 has no %2 command").arg(protocol, named);
        return c;
    }
    QString why;
    c.bytes = unescapeCommand(text, &why);
    if (!why.isEmpty()) {
        c.refusal = why;
    } else if (c.bytes.isEmpty()) {
        c.refusal = QStringLiteral("empty command");
    } else {
        const QByteArray end = commandLineEnd(config);
        if (!end.isEmpty() && !c.bytes.endsWith(end))
            c.refusal = QStringLiteral("a command for protocol %1 must end with %2; without it "
                                       "the scale would read it together with the next request")
                            .arg(protocol, escaped(end));
    }
    // A refusal can come after the text was unescaped, so the bytes are dropped and a refused
    // command carries nothing to send.
    if (c.isRefused())
        c.bytes.clear();
    return c;
}

} // namespace gravlink::gravwedge
