// The one thread of the process that waits on every idle connection that other peers call on.
// When one has a frame (or closes), the connection goes to its session's pool, and is watched
// again only once that pool thread is done with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace binder_impl {

class Connection;
class Session;

// Returns the watch's id (0 if the connection could not be watched).
uint64_t watchIncoming(const std::shared_ptr<Session>& session,
                       const std::shared_ptr<Connection>& connection);
void rearm(uint64_t watch);
void forget(uint64_t watch);
// `onReadable` runs on the poller thread each time the listening socket has a connection.
uint64_t watchListener(int fd, std::function<void()> onReadable);

}  // namespace binder_impl
