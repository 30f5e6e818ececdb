#pragma once

#include <QtGlobal>

#include <functional>

namespace gravlink::links {

// The link conversations of this thread, watched by its event loop as one
// descriptor (an epoll set, see ReadinessSet) rather than one notifier per
// socket: the loop sleeps on the set, the caller's connection and the
// display, so a sleep between two calls costs the same with one link or
// twenty, and a reply asks the kernel once which of its links have news.
//
// A watched socket's handler runs from the event loop when the socket is
// readable (bytes, a hang-up or an error); it must read what is there, or
// the set stays readable. A handler may unwatch any socket, its own
// included, and destroy its owner. For one thread; every socket is
// unwatched before it is closed.
class LinkReadiness
{
public:
    // Watches `fd`; the key names it in ready() and unwatch(). 0 when the
    // kernel refuses (the socket then is not watched).
    static quint64 watch(int fd, std::function<void()> onReadable);
    static void unwatch(int fd, quint64 key);
    // The keys of the watched sockets that are readable now, without
    // waiting: one system call for all. Up to `max` of them into `keys`;
    // their number.
    static int ready(quint64 *keys, int max);
};

} // namespace gravlink::links
