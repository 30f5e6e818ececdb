/*
 * Gathers a thread's watched sockets behind one QSocketNotifier on the set's descriptor. watch()
 * stores a handler under a fresh key; when the notifier fires, onActivated() takes a batch of
 * ready keys and runs their handlers. ready() takes keys from the same set but runs no handler,
 * leaving that to its caller. The state is per thread, so a socket must be unwatched on the thread
 * that watched it.
 */
#include "LinkReadiness.h"

#include "NotifierRetirement.h"
#include "ReadinessSet.h"

#include <QSocketNotifier>

#include <memory>
#include <unordered_map>

namespace gravlink::links {

namespace lp = gravlink::linkproto;

namespace {

// The set and its one notifier. The notifier lives while a socket is
// watched: it is retired with the last one, so that none outlives the
// thread's event dispatcher.
struct Registry
{
    lp::ReadinessSet set;
    QSocketNotifier *notifier = nullptr;
    lp::NotifierRetirement retirement;
    std::unordered_map<quint64, std::function<void()>> handlers;
    quint64 nextKey = 1;

    void onActivated()
    {
        lp::ReadinessSet::Ready batch[64];
        const int count = set.takeReady(batch, int(std::size(batch)));
        retirement.dispatch([&] {
            for (int i = 0; i < count; ++i) {
                // An earlier handler may have unwatched this one.
                const auto it = handlers.find(batch[i].key);
                if (it == handlers.end())
                    continue;
                // Copied because a handler that unwatches itself erases its map entry, which would
                // destroy the function while it runs.
                const std::function<void()> handler = it->second;
                handler();
            }
        });
    }
};

Registry &registry()
{
    static thread_local Registry r;
    return r;
}

} // namespace

quint64 LinkReadiness::watch(int fd, std::function<void()> onReadable)
{
    Registry &r = registry();
    if (r.set.descriptor() < 0)
        return 0;
    // Keys are not reused, so one left in a batch cannot reach the handler of a later watch on the
    // same descriptor number.
    const quint64 key = r.nextKey++;
    if (!r.set.add(fd, key, true, false))
        return 0;
    r.handlers.emplace(key, std::move(onReadable));
    if (!r.notifier) {
        r.notifier = new QSocketNotifier(r.set.descriptor(), QSocketNotifier::Read);
        QObject::connect(r.notifier, &QSocketNotifier::activated, [&r] { r.onActivated(); });
    }
    return key;
}

void LinkReadiness::unwatch(int fd, quint64 key)
{
    if (key == 0)
        return;
    Registry &r = registry();
    r.set.remove(fd);
    r.handlers.erase(key);
    if (r.handlers.empty() && r.notifier) {
        r.retirement.retire(r.notifier);
        r.notifier = nullptr;
    }
}

int LinkReadiness::ready(quint64 *keys, int max)
{
    Registry &r = registry();
    lp::ReadinessSet::Ready batch[64];
    // The batch caps the result: with max 100, one call still returns at most 64 keys.
    const int count = r.set.takeReady(batch, qMin(max, int(std::size(batch))));
    for (int i = 0; i < count; ++i)
        keys[i] = batch[i].key;
    return count;
}

} // namespace gravlink::links
