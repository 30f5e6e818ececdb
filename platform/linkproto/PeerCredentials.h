#pragma once

namespace gravlink::linkproto {

// True when the process at the other end of the connected Unix socket `fd`
// runs as the same user as this one. False when it does not or when the
// kernel cannot say: a peer whose user is unknown is a stranger.
bool peerIsSameUser(int fd);

} // namespace gravlink::linkproto
