/*
 * Wraps one epoll instance, whose descriptor can itself be polled. add and change register a
 * socket under the caller's key, and takeReady hands that key back with what is ready.
 */
#include "ReadinessSet.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace gravlink::linkproto {

namespace {

epoll_event eventFor(quint64 key, bool read, bool write)
{
    epoll_event e{};
    // With neither flag the mask is 0, yet epoll still reports EPOLLHUP and EPOLLERR, so a socket
    // not watched for reading can still come back as readable.
    e.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    e.data.u64 = key;
    return e;
}

} // namespace

ReadinessSet::ReadinessSet() : m_fd(::epoll_create1(EPOLL_CLOEXEC))
{
}

ReadinessSet::~ReadinessSet()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ReadinessSet::add(int fd, quint64 key, bool read, bool write)
{
    epoll_event e = eventFor(key, read, write);
    return ::epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &e) == 0;
}

bool ReadinessSet::change(int fd, quint64 key, bool read, bool write)
{
    epoll_event e = eventFor(key, read, write);
    return ::epoll_ctl(m_fd, EPOLL_CTL_MOD, fd, &e) == 0;
}

void ReadinessSet::remove(int fd)
{
    epoll_event e{};
    (void)::epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, &e);
}

int ReadinessSet::takeReady(Ready *out, int max)
{
    epoll_event events[64];
    // At most 64 per call: of 100 ready sockets, 36 wait for a later call.
    const int n = ::epoll_wait(m_fd, events, qMin(max, 64), 0);
    if (n <= 0)
        return 0; // nothing, or EINTR: the descriptor stays readable
    for (int i = 0; i < n; ++i) {
        out[i].key = events[i].data.u64;
        // A hang-up or an error reads as readable: the read finds it.
        out[i].readable = (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0;
        out[i].writable = (events[i].events & EPOLLOUT) != 0;
    }
    return n;
}

} // namespace gravlink::linkproto
