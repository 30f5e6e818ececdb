/*
 * Compares the user the kernel recorded for the peer with this process's effective user.
 */
#include "PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace gravlink::linkproto {

bool peerIsSameUser(int fd, long long *process)
{
    if (process)
        *process = -1;
    struct ucred cred
    {
    };
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    // A pid of 0, given for a peer outside this pid namespace, leaves -1.
    if (process && cred.pid > 0)
        *process = cred.pid;
    return cred.uid == ::geteuid();
}

} // namespace gravlink::linkproto
