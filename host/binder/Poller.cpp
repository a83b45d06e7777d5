#include "Poller.h"

#include <utility>

#include "Connection.h"
#include "Peers.h"
#include "Session.h"
#include "ThreadPool.h"

namespace binder_impl {

IncomingWatch watchIncoming(std::shared_ptr<ThreadPool> pool,
                            const std::shared_ptr<Session>& session,
                            const std::shared_ptr<Connection>& connection) {
    if (pool == nullptr)
        return {};
    // Pools are never destroyed, so the handler may keep a plain pointer to its own.
    ThreadPool* const serving = pool.get();
    const uint64_t id = pool->watch(
        connection->fd(),
        [weak = std::weak_ptr<Session>(session), connection, serving](uint64_t watch, bool late) {
            if (std::shared_ptr<Session> s = weak.lock())
                s->serve(connection, *serving, watch, late);
        });
    if (id == 0)
        return {};
    return IncomingWatch{std::move(pool), id};
}

}  // namespace binder_impl
