#pragma once

#include <QtGlobal>

namespace gravlink::linkproto {

// The sockets of a program's link conversations, watched as one descriptor:
// its event loop then polls one descriptor for all of them, and a
// wake-up costs the same with one conversation or a thousand (a notifier
// per socket makes every wake-up of the loop pass over all of them).
// Level-triggered: a socket that still has bytes after its handler keeps
// the set's descriptor readable. For one thread.
class ReadinessSet
{
public:
    struct Ready
    {
        quint64 key = 0;
        bool readable = false; // bytes, a hang-up or an error
        bool writable = false;
    };

    ReadinessSet();
    ~ReadinessSet();
    ReadinessSet(const ReadinessSet &) = delete;
    ReadinessSet &operator=(const ReadinessSet &) = delete;

    // -1 when the set could not be made.
    int descriptor() const { return m_fd; }

    // Watches `fd` under `key`, for reading, writing or neither. False when
    // the kernel refuses. A socket is to be removed before it is closed.
    bool add(int fd, quint64 key, bool read, bool write);
    bool change(int fd, quint64 key, bool read, bool write);
    void remove(int fd);

    // What is ready now, without waiting: up to `max` entries; their number.
    int takeReady(Ready *out, int max);

private:
    int m_fd = -1;
};

} // namespace gravlink::linkproto
