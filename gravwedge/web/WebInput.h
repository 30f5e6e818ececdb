#pragma once

// What the web face reads from its clients beyond the HTTP framing, which
// Qt's server parses: query values, command bodies and WebSocket messages.
// Every function takes any bytes and answers with a value or a reason.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <optional>

namespace gravlink::gravwedge::web {

inline constexpr int DefaultWaitMs = 30000;
inline constexpr int LongestWaitMs = 120000;
inline constexpr qsizetype LongestCommand = 1024; // characters of a raw command

// GET .../weighing?after=N&timeout=MS
struct WeighingWait
{
    std::optional<qint64> after; // none: the scale's current record number
    int timeoutMs = DefaultWaitMs;
};
std::optional<WeighingWait> parseWeighingWait(const QUrlQuery &query, QString *error);

// The body of POST .../command: {"command": "text with escapes"}.
std::optional<QString> parseCommandBody(const QByteArray &body, QString *error);

// A message a WebSocket client sends.
struct ClientMessage
{
    enum class Kind
    {
        Subscribe,   // {"type":"subscribe","scales":["a","b"]}; no "scales": every scale
        Unsubscribe, // {"type":"unsubscribe","scales":[...]}; no "scales": every scale
        Auth,        // {"type":"auth","token":"..."}
    };
    Kind kind = Kind::Subscribe;
    std::optional<QStringList> scales;
    QByteArray token;
};
std::optional<ClientMessage> parseClientMessage(const QByteArray &text, QString *error);

} // namespace gravlink::gravwedge::web
