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
    // The handler lives in the pool and runs only on its threads, which keep the pool alive: a
    // plain pointer to it does.
    ThreadPool* const serving = pool.get();
    const uint64_t id = pool->watch(
        connection->fd(),
        [weak = std::weak_ptr<Session>(session), connection, serving](uint64_t watch, bool) {
            // Late or not, what the read finds tells whether a frame still stalls.
            if (std::shared_ptr<Session> s = weak.lock())
                s->serve(connection, *serving, watch);
        },
        connection->firstFrameDue());
    if (id == 0)
        return {};
    return IncomingWatch{std::move(pool), id};
}

}  // namespace binder_impl
