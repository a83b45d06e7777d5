#include "Poller.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "Connection.h"
#include "Immortal.h"
#include "Peers.h"
#include "Session.h"
#include "ThreadPool.h"

namespace binder_impl {
namespace {

struct Watch {
    std::weak_ptr<Session> session;
    std::shared_ptr<Connection> connection;
    std::function<void()> onReadable;  // listeners only
};

struct PollerState {
    std::mutex mutex;
    int epoll = -1;
    bool threadStarted = false;
    uint64_t nextId = 1;
    std::map<uint64_t, Watch> watches;
};

PollerState& state() {
    return immortal<PollerState>();
}

void dispatch(uint64_t id) {
    PollerState& s = state();
    Watch watch;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.watches.find(id);
        if (it == s.watches.end())
            return;
        watch = it->second;
    }
    if (watch.onReadable) {
        watch.onReadable();
        return;
    }
    std::shared_ptr<Session> session = watch.session.lock();
    if (session == nullptr)
        return;
    std::shared_ptr<ThreadPool> pool = poolOf(session->local());
    if (pool == nullptr)
        return;
    pool->post([session, connection = std::move(watch.connection), id] {
        session->serve(connection, id);
    });
}

// Detached, on state that is never destroyed: it may still wait when the process exits.
void pollLoop(int epoll) {
    pthread_setname_np(pthread_self(), "binder:poller");
    epoll_event events[32];
    for (;;) {
        const int n = ::epoll_wait(epoll, events, 32, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < n; ++i)
            dispatch(events[i].data.u64);
    }
}

// Called with the state locked.
bool ensureStarted(PollerState& s) {
    if (s.epoll < 0) {
        s.epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (s.epoll < 0)
            return false;
    }
    if (!s.threadStarted) {
        try {
            std::thread(pollLoop, s.epoll).detach();
            s.threadStarted = true;
        } catch (...) {
            return false;
        }
    }
    return true;
}

uint64_t add(int fd, Watch watch, uint32_t events) {
    PollerState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!ensureStarted(s))
        return 0;
    const uint64_t id = s.nextId++;
    try {
        s.watches.emplace(id, std::move(watch));
    } catch (...) {
        return 0;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (::epoll_ctl(s.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        s.watches.erase(id);
        return 0;
    }
    return id;
}

}  // namespace

uint64_t watchIncoming(const std::shared_ptr<Session>& session,
                       const std::shared_ptr<Connection>& connection) {
    const int fd = connection->fd();
    return add(fd, Watch{session, connection, nullptr}, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT);
}

void rearm(uint64_t id) {
    PollerState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.watches.find(id);
    if (it == s.watches.end() || it->second.connection == nullptr)
        return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = id;
    ::epoll_ctl(s.epoll, EPOLL_CTL_MOD, it->second.connection->fd(), &event);
}

void forget(uint64_t id) {
    Watch dropped;
    PollerState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.watches.find(id);
    if (it == s.watches.end())
        return;
    if (it->second.connection != nullptr)
        ::epoll_ctl(s.epoll, EPOLL_CTL_DEL, it->second.connection->fd(), nullptr);
    dropped = std::move(it->second);
    s.watches.erase(it);
}

uint64_t watchListener(int fd, std::function<void()> onReadable) {
    return add(fd, Watch{{}, nullptr, std::move(onReadable)}, EPOLLIN);
}

}  // namespace binder_impl
