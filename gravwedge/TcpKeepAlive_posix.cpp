/*
 * Shortens the keep-alive timing of one socket; an option the system refuses keeps its former
 * value.
 */
#include "TcpKeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace gravlink::gravwedge {

void enableEarlyKeepAlive(qintptr fd)
{
    if (fd < 0)
        return;
    const int s = static_cast<int>(fd);
    const int on = 1;
    const int idle = 15;
    const int interval = 5;
    // A peer that falls silent is given up after about 15 + 3 * 5 = 30 s.
    const int count = 3;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace gravlink::gravwedge
