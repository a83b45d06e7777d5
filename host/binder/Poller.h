// Watches on the descriptors other peers reach this process through. Each is watched by the
// pool of the peer it serves; the pool thread that sees it readable handles it.
#pragma once

#include <cstdint>
#include <functional>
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
// `onReadable` runs on a pool thread of this process each time the listening socket has a
// connection.
bool watchListener(int fd, std::function<void()> onReadable);

}  // namespace binder_impl
