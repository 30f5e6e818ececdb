/*
 * Asks the system for the socket's peer and formats it by address family; every failure ends in an
 * empty string.
 */
#include "CallerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace gravlink {

QString CallerAddress(int socketDescriptor)
{
    if (socketDescriptor < 0)
        return QString();
    sockaddr_storage peer{};
    // Read and written by getpeername(): it must hold the buffer's size before the call.
    socklen_t length = sizeof peer;
    if (::getpeername(socketDescriptor, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return QString();
    // Long enough for the text of either family, with its closing null.
    char host[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&peer);
        if (!::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host))
            return QString();
        return QStringLiteral("%1:%2").arg(QLatin1StringView(host)).arg(ntohs(in->sin_port));
    }
    if (peer.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
        if (!::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host))
            return QString();
        // The brackets keep the address's own colons apart from the one before the port.
        return QStringLiteral("[%1]:%2").arg(QLatin1StringView(host)).arg(ntohs(in6->sin6_port));
    }
    return QString();
}

} // namespace gravlink
