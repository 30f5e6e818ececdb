/*
 * Maps integer handles to spaces, connections and tables through four maps behind one mutex.
 * Adding draws a fresh handle and stores the object under the same lock; looking up hands out a
 * copy of the stored pointer, and taking removes the entry as well. The lock is released before
 * the caller uses the object, so it protects the maps but not the objects' contents.
 */
#include "Objects.h"

namespace vell {

Registry &Registry::instance()
{
    // Never destroyed: a host may call VellClose from its own exit handlers
    // after static destructors of the library would have run.
    static Registry *registry = new Registry;
    return *registry;
}

// After 0xffffffff the counter wraps to 0, which is skipped, and handles still in use are passed
// over in all four maps.
uint32_t Registry::nextHandle()
{
    for (;;) {
        ++counter_;
        if (counter_ == 0)
            continue; // the null handle
        if (spaces_.count(counter_) || servers_.count(counter_) || clients_.count(counter_) ||
            tables_.count(counter_))
            continue;
        return counter_;
    }
}

// The handle must come from nextHandle under the same lock: emplace would silently keep an
// existing entry.
template <typename Map, typename Value> static uint32_t insert(Map &map, uint32_t h, Value v)
{
    map.emplace(h, std::move(v));
    return h;
}

uint32_t Registry::addSpace(std::shared_ptr<Space> space)
{
    std::lock_guard lock(mutex_);
    return insert(spaces_, nextHandle(), std::move(space));
}

uint32_t Registry::addServer(std::shared_ptr<ServerConnection> connection)
{
    std::lock_guard lock(mutex_);
    return insert(servers_, nextHandle(), std::move(connection));
}

uint32_t Registry::addClient(std::shared_ptr<ClientConnection> connection)
{
    std::lock_guard lock(mutex_);
    return insert(clients_, nextHandle(), std::move(connection));
}

// Stores a bare pointer without owning it, so the entry must be removed before the table is
// destroyed.
uint32_t Registry::addTable(Table *table)
{
    std::lock_guard lock(mutex_);
    return insert(tables_, nextHandle(), table);
}

// Returns a copy, or null if absent. A copied shared_ptr keeps its object alive even if another
// thread takes the handle meanwhile.
template <typename Map> static auto find(Map &map, uint32_t h) -> typename Map::mapped_type
{
    const auto it = map.find(h);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
}

// Passes the registry's own reference to the caller; the object dies when the last holder lets go.
template <typename Map> static auto take(Map &map, uint32_t h) -> typename Map::mapped_type
{
    const auto it = map.find(h);
    if (it == map.end())
        return {};
    auto v = std::move(it->second);
    map.erase(it);
    return v;
}

std::shared_ptr<Space> Registry::space(uint32_t h)
{
    std::lock_guard lock(mutex_);
    return find(spaces_, h);
}

std::shared_ptr<ServerConnection> Registry::server(uint32_t h)
{
    std::lock_guard lock(mutex_);
    return find(servers_, h);
}

std::shared_ptr<ClientConnection> Registry::client(uint32_t h)
{
    std::lock_guard lock(mutex_);
    return find(clients_, h);
}

Table *Registry::table(uint32_t h)
{
    std::lock_guard lock(mutex_);
    return find(tables_, h);
}

std::shared_ptr<Space> Registry::takeSpace(uint32_t h)
{
    std::lock_guard lock(mutex_);
    return take(spaces_, h);
}

std::shared_ptr<ServerConnection> Registry::takeServer(uint32_t h)
{
    std::lock_guard lock(mutex_);
    return take(servers_, h);
}

std::shared_ptr<ClientConnection> Registry::takeClient(uint32_t h)
{
    std::lock_guard lock(mutex_);
    return take(clients_, h);
}

// An unknown handle is ignored.
void Registry::removeTable(uint32_t h)
{
    std::lock_guard lock(mutex_);
    tables_.erase(h);
}

} // namespace vell
