// Watches on the connections other peers call this process on. Each is watched by the pool of
// the peer it serves; the pool thread that sees it readable handles it.
#pragma once

#include <cstdint>
#include <memory>

namespace binder_impl {

class Connection;
class Session;
class ThreadPool;

struct IncomingWatch {
    std::shared_ptr<ThreadPool> pool;
    uint64_t id = 0;
};

// `pool` (the session's) serves each frame that arrives on the connection (Session::serve), which
// rearms the watch when it is done. A null pool: the connection could not be watched.
IncomingWatch watchIncoming(std::shared_ptr<ThreadPool> pool,
                            const std::shared_ptr<Session>& session,
                            const std::shared_ptr<Connection>& connection);

}  // namespace binder_impl
