#pragma once

#include "StationSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace gravlink::gravwedge::web {

// Who may use the web face. Any local program can reach loopback, so on
// loopback the rule that matters is the Origin: it keeps web pages other
// than the listed ones away from the scales. Beyond loopback a token keeps
// other hosts away, and TLS keeps it secret on the wire.
class AccessPolicy
{
public:
    enum class Verdict
    {
        Allowed,
        ForeignOrigin, // a page whose origin is not listed
        ForeignHost,   // a Host header that does not name loopback (DNS rebinding)
        NoToken,       // the token is required and missing or wrong
    };

    // Reads the token file when one is named or needed. Refuses, with the
    // reason in *error: beyond loopback without a token file or without a
    // certificate and key; a token file that others may read or that is empty.
    static std::optional<AccessPolicy> make(const HttpSettings &settings, QString *error);

    // Once the port is known (port 0 takes a free one).
    void setPort(quint16 port) { m_port = port; }

    // `origin` and `authorization` empty when the request has none.
    // `tokenPresented` false skips the token (WebSocket clients may send it
    // as their first message instead).
    Verdict check(const QByteArray &origin, const QByteArray &host, const QByteArray &authorization,
                  bool tokenRequiredNow = true) const;
    // True when the origin may use the face: listed, or the face's own.
    bool originAllowed(const QByteArray &origin, const QByteArray &host) const;
    bool tokenRequired() const { return !m_tokenDigest.isEmpty(); }
    // Compares in constant time; the token is never kept in clear.
    bool tokenMatches(QByteArrayView presented) const;
    bool commandsAllowed() const { return m_commands; }
    bool tls() const { return m_tls; }

private:
    bool hostAllowed(const QByteArray &host) const;

    QStringList m_origins; // as configured, without a trailing slash, lower case
    QByteArray m_tokenDigest;
    bool m_loopback = true;
    bool m_commands = true;
    bool m_tls = false;
    quint16 m_port = 0;
};

// "Bearer abc" -> "abc"; empty when the header is not a bearer token.
QByteArray bearerToken(const QByteArray &authorization);

} // namespace gravlink::gravwedge::web
