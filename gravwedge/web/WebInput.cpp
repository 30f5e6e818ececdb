/*
 * Parses what web clients send: the query of a wait for weighings, the JSON body of a command and
 * the JSON messages of a WebSocket. Each parser returns either a complete value or nullopt with
 * the reason in *error, which must not be null and is left alone on success. The two JSON parsers
 * share objectOf() for the syntax and check only their own keys, ignoring others, whereas the
 * query parser refuses unknown keys.
 */
#include "WebInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace gravlink::gravwedge::web {

namespace {

// Digits only: QString::toLongLong would take "+5", " 5" and "0x5".
std::optional<qint64> wholeNumber(const QString &text, qint64 largest)
{
    // Eighteen digits stay below the qint64 maximum of about 9.22e18, so the sum below cannot
    // overflow before it is compared with the largest value.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 n = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    if (n > largest)
        return std::nullopt;
    return n;
}

std::optional<QJsonObject> objectOf(const QByteArray &bytes, QString *error)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error =
            QStringLiteral("not JSON: %1 at offset %2").arg(parse.errorString()).arg(parse.offset);
        return std::nullopt;
    }
    // Valid JSON such as [1,2] gets this far and is refused, since the callers look up keys.
    if (!doc.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

} // namespace

std::optional<WeighingWait> parseWeighingWait(const QUrlQuery &query, QString *error)
{
    WeighingWait wait;
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // A key given twice is checked each time and the last value wins; an empty query returns the
    // defaults.
    for (const auto &[key, value] : items) {
        if (key == u"after") {
            // The tenth of the maximum also has 18 digits, 922337203685477580, so
            // 999999999999999999 passes the length check and is refused as too large.
            wait.after = wholeNumber(value, std::numeric_limits<qint64>::max() / 10);
            if (!wait.after) {
                *error = QStringLiteral("after=%1: not a record number").arg(value.left(40));
                return std::nullopt;
            }
        } else if (key == u"timeout") {
            const std::optional<qint64> ms = wholeNumber(value, LongestWaitMs);
            if (!ms) {
                *error = QStringLiteral("timeout=%1: not a number of milliseconds from 0 to %2")
                             .arg(value.left(40))
                             .arg(LongestWaitMs);
                return std::nullopt;
            }
            wait.timeoutMs = int(*ms);
        } else {
            *error = QStringLiteral("unknown query key \"%1\" (after, timeout)").arg(key.left(40));
            return std::nullopt;
        }
    }
    return wait;
}

std::optional<QString> parseCommandBody(const QByteArray &body, QString *error)
{
    const std::optional<QJsonObject> o = objectOf(body, error);
    if (!o)
        return std::nullopt;
    const QJsonValue command = o->value(QStringLiteral("command"));
    // A missing key gives an undefined value, which is no string either, so it ends here as well.
    if (!command.isString()) {
        *error = QStringLiteral("\"command\" must be a text");
        return std::nullopt;
    }
    const QString text = command.toString();
    // The size counts UTF-16 units, so a character outside the basic plane counts as two.
    if (text.isEmpty() || text.size() > LongestCommand) {
        *error = QStringLiteral("\"command\" must hold 1 to %1 characters").arg(LongestCommand);
        return std::nullopt;
    }
    return text;
}

std::optional<ClientMessage> parseClientMessage(const QByteArray &text, QString *error)
{
    const std::optional<QJsonObject> o = objectOf(text, error);
    if (!o)
        return std::nullopt;
    ClientMessage m;
    // A missing or non-text type becomes an empty string and falls through to the error below.
    const QString type = o->value(QStringLiteral("type")).toString();
    if (type == u"auth") {
        const QJsonValue token = o->value(QStringLiteral("token"));
        if (!token.isString()) {
            *error = QStringLiteral("\"token\" must be a text");
            return std::nullopt;
        }
        m.kind = ClientMessage::Kind::Auth;
        // The token goes on as UTF-8 bytes, the form in which AccessPolicy::tokenMatches() hashes
        // it.
        m.token = token.toString().toUtf8();
        return m;
    }
    if (type == u"subscribe")
        m.kind = ClientMessage::Kind::Subscribe;
    else if (type == u"unsubscribe")
        m.kind = ClientMessage::Kind::Unsubscribe;
    else {
        *error = QStringLiteral("\"type\" must be subscribe, unsubscribe or auth");
        return std::nullopt;
    }
    // Without the key m.scales keeps its initial value. An empty list is accepted and assigned,
    // but null is refused because it is present and no array.
    if (o->contains(QStringLiteral("scales"))) {
        const QJsonValue scales = o->value(QStringLiteral("scales"));
        if (!scales.isArray()) {
            *error = QStringLiteral("\"scales\" must be a list of scale names");
            return std::nullopt;
        }
        QStringList names;
        // One entry that is not a text refuses the whole message, so a list is never taken over in
        // part.
        for (const QJsonValue v : scales.toArray()) {
            if (!v.isString()) {
                *error = QStringLiteral("\"scales\" must be a list of scale names");
                return std::nullopt;
            }
            names << v.toString();
        }
        m.scales = names;
    }
    return m;
}

} // namespace gravlink::gravwedge::web
