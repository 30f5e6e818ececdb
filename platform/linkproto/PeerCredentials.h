#pragma once

namespace gravlink::linkproto {

// True when the process at the other end of the connected Unix socket `fd`
// runs as the same user as this one. False when it does not or when the
// kernel cannot say: a peer whose user is unknown is a stranger. `process`,
// when given, receives the peer's process id as the kernel recorded it at
// the connect (-1 when it cannot say).
bool peerIsSameUser(int fd, long long *process = nullptr);

} // namespace gravlink::linkproto
