/*
 * Turns the web settings into a policy, or refuses them with a reason, and then judges requests by
 * their Host, Origin and Authorization headers. make() fills in the origin list, the loopback and
 * TLS flags and the token digest, which the checks only read. check() asks for the host first,
 * then the origin, then the token, and the first failure is the verdict. On loopback setPort() has
 * to come before the checks, since the face's own origin is recognised by its port.
 */
#include "AccessPolicy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

#include <sys/stat.h>

namespace gravlink::gravwedge::web {

namespace {

QByteArray digest(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The host part of a Host header or an origin's authority: "[::1]:8080" -> "[::1]".
QString hostPart(const QString &authority)
{
    // An IPv6 literal has colons of its own, so its end is the bracket and not the last colon. An
    // unclosed bracket gives an empty host, which matches no loopback name.
    if (authority.startsWith(u'[')) {
        const qsizetype end = authority.indexOf(u']');
        return end < 0 ? QString() : authority.left(end + 1);
    }
    const qsizetype colon = authority.lastIndexOf(u':');
    return colon < 0 ? authority : authority.left(colon);
}

bool isLoopbackName(const QString &host)
{
    return host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host == u"127.0.0.1" ||
           host == u"[::1]";
}

} // namespace

QByteArray bearerToken(const QByteArray &authorization)
{
    static const QByteArray scheme("bearer ");
    // The scheme's case does not matter: "BEARER abc" gives "abc". "Bearer " with nothing behind
    // it gives an empty token.
    if (authorization.size() <= scheme.size() ||
        authorization.left(scheme.size()).toLower() != scheme)
        return {};
    return authorization.mid(scheme.size()).trimmed();
}

std::optional<AccessPolicy> AccessPolicy::make(const HttpSettings &settings, QString *error)
{
    AccessPolicy p;
    p.m_loopback = settings.address.isLoopback();
    p.m_commands = settings.allowCommands;
    for (QString o : settings.allowOrigins) {
        o = o.trimmed();
        while (o.endsWith(u'/'))
            o.chop(1);
        if (!o.isEmpty())
            p.m_origins << o.toLower();
    }
    // One file alone already counts as a wish for TLS, so a half-filled pair is refused instead of
    // falling back to plain HTTP.
    const bool haveTls = !settings.certificateFile.isEmpty() || !settings.keyFile.isEmpty();
    if (haveTls && (settings.certificateFile.isEmpty() || settings.keyFile.isEmpty())) {
        *error = QStringLiteral("TLS needs both a certificate and a key file");
        return std::nullopt;
    }
    p.m_tls = haveTls;
    if (!p.m_loopback) {
        const QString where = settings.address.toString();
        if (settings.tokenFile.isEmpty()) {
            *error = QStringLiteral("%1 is beyond loopback: serving there needs a token file "
                                    "(token-file), so that other hosts cannot use the scales")
                         .arg(where);
            return std::nullopt;
        }
        if (!haveTls) {
            *error = QStringLiteral("%1 is beyond loopback: serving there needs TLS "
                                    "(certificate and key), so that the token does not cross "
                                    "the network in clear")
                         .arg(where);
            return std::nullopt;
        }
    }
    // On loopback the token is optional, but once a file is named it is checked just as strictly
    // and the token is then required there too.
    if (!settings.tokenFile.isEmpty()) {
        const QByteArray path = QFile::encodeName(settings.tokenFile);
        struct stat st
        {
        };
        if (::stat(path.constData(), &st) != 0) {
            *error = QStringLiteral("token file %1: %2")
                         .arg(settings.tokenFile, QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
        // Any group or other permission bit refuses the file: 0640 leaves 0040 and fails, 0600 and
        // 0400 leave nothing and pass.
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            *error = QStringLiteral("token file %1 may be read or changed by others "
                                    "(mode %2); chmod 600 it")
                         .arg(settings.tokenFile)
                         .arg(st.st_mode & 0777, 3, 8, QChar(u'0'));
            return std::nullopt;
        }
        QFile f(settings.tokenFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("token file %1: %2").arg(settings.tokenFile, f.errorString());
            return std::nullopt;
        }
        // Trimming drops the newline an editor leaves at the end; bearerToken() trims too, so both
        // sides are hashed in the same form.
        const QByteArray token = f.read(4096).trimmed();
        if (token.isEmpty()) {
            *error = QStringLiteral("token file %1 is empty").arg(settings.tokenFile);
            return std::nullopt;
        }
        p.m_tokenDigest = digest(token);
    }
    return p;
}

bool AccessPolicy::tokenMatches(QByteArrayView presented) const
{
    // No digest means no token was configured, so whatever is presented passes. Otherwise both
    // digests are 32 bytes long, which keeps the index below in range.
    if (m_tokenDigest.isEmpty())
        return true;
    // Digests of equal length compared without an early exit: neither the
    // token's length nor its first wrong byte shows in the time taken.
    const QByteArray d = digest(presented);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < d.size(); ++i)
        diff |= static_cast<unsigned char>(d[i] ^ m_tokenDigest[i]);
    return diff == 0;
}

bool AccessPolicy::hostAllowed(const QByteArray &host) const
{
    // Beyond loopback the token decides; on loopback a page of a name that
    // resolves to 127.0.0.1 (DNS rebinding) would pass as same-origin and
    // send no Origin at all.
    if (!m_loopback || host.isEmpty()) // a browser always names the host
        return true;
    return isLoopbackName(hostPart(QString::fromLatin1(host)));
}

bool AccessPolicy::originAllowed(const QByteArray &origin, const QByteArray &host) const
{
    const QString o = QString::fromLatin1(origin).toLower();
    // "null" is what browsers send for sandboxed pages and other opaque origins; it is refused
    // before the list is searched, so listing it has no effect.
    if (o.isEmpty() || o == u"null")
        return false;
    if (m_origins.contains(o))
        return true;
    // The station page itself, served by this face.
    const QString scheme = m_tls ? QStringLiteral("https://") : QStringLiteral("http://");
    if (!o.startsWith(scheme))
        return false;
    const QString authority = o.mid(scheme.size());
    // With port 8080, "localhost:8080" splits into "localhost" and ":8080" and passes, while a
    // page from localhost:3000 is foreign although it is on the same machine.
    if (m_loopback) {
        return isLoopbackName(hostPart(authority)) &&
               authority.mid(hostPart(authority).size()) == u':' + QString::number(m_port);
    }
    // Beyond loopback the face has no fixed name, so its own page is the one whose origin names
    // the same host and port as the Host header.
    return authority == QString::fromLatin1(host).toLower();
}

AccessPolicy::Verdict AccessPolicy::check(const QByteArray &origin, const QByteArray &host,
                                          const QByteArray &authorization,
                                          bool tokenRequiredNow) const
{
    if (!hostAllowed(host))
        return Verdict::ForeignHost;
    // A request without an Origin is not refused here; programs other than browsers usually send
    // none.
    if (!origin.isEmpty() && !originAllowed(origin, host))
        return Verdict::ForeignOrigin;
    if (tokenRequiredNow && tokenRequired() && !tokenMatches(bearerToken(authorization)))
        return Verdict::NoToken;
    return Verdict::Allowed;
}

} // namespace gravlink::gravwedge::web
