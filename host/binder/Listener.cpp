/*
 * Accepts connections on a listening socket and holds each until its first frame shows what it
 * wants; those that open with a hello go to the welcome callback, the others are closed. start()
 * prepares an epoll set and a stop event and leaves run() on a detached thread that shares
 * ownership of the listener, so the object lives at least as long as the loop. The waiting
 * connections belong to that thread alone and need no lock. stop() works from another thread
 * through the event and the socket, and does not wait for the loop to end.
 */
#include "Listener.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/log.h>

#include "EpollEvents.h"
#include "OwnThreads.h"
#include "PeerLimits.h"
#include "PeerLog.h"
#include "ProcessLink.h"

namespace binder_impl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTag = "binder";
// Event ids besides the descriptors of connections waiting for their first frame.
constexpr uint64_t kListenId = UINT64_MAX - 1;
// Connections use their descriptor number as id, which can never reach these two values.
constexpr uint64_t kStopId = UINT64_MAX;
// A new connection must say what it wants within this.
constexpr auto kHelloDeadline = std::chrono::seconds(5);
// Out of descriptors, accepting pauses this long; the line about it is said at most this often.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
constexpr auto kPauseLineEvery = std::chrono::seconds(60);
// Accepted per wakeup, so that the waiting connections are read in between.
constexpr int kAcceptsPerRound = 64;
// Connections that have not said what they want yet, in all.
constexpr size_t kMaxWaitingForHello = 128;

// With these errors the pending connection stays in the queue, so the caller has to pause instead
// of retrying.
bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void closingLine(const PeerCredentials& peer, const char* why) {
    peerLine(ANDROID_LOG_ERROR, why, peer.uid, "closing the connection of uid %d pid %d: %s",
             static_cast<int>(peer.uid), static_cast<int>(peer.pid), why);
}

}  // namespace

// The process's own effective user is always let in; others must be in the comma-separated list,
// which is read anew on each call.
bool allowedUid(uid_t uid) {
    if (uid == ::geteuid())
        return true;
    const char* allowed = std::getenv("AUDIOREMOTE_ALLOWED_UIDS");
    if (allowed == nullptr)
        return false;
    std::stringstream list(allowed);
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(item.c_str(), &end, 10);
        // The whole item must be a number: an empty item fails the first test and "1000x" the
        // second, while the items around them still count.
        if (end != item.c_str() && *end == '\0' && value == uid)
            return true;
    }
    return false;
}

Listener::Listener(int fd, std::string path, Welcome welcome)
    : mFd(fd), mPath(std::move(path)), mWelcome(std::move(welcome)) {}

// Runs once the loop's thread and every other holder have let go, so nobody still polls these
// descriptors. The last two can be negative when start() failed halfway.
Listener::~Listener() {
    ::close(mFd);
    if (mEpoll >= 0)
        ::close(mEpoll);
    if (mStopEvent >= 0)
        ::close(mStopEvent);
}

std::shared_ptr<Listener> Listener::start(int fd, const std::string& path, Welcome welcome) {
    std::shared_ptr<Listener> listener;
    try {
        listener.reset(new Listener(fd, path, std::move(welcome)));
    } catch (...) {
        ::close(fd);
        return nullptr;
    }
    struct stat info {};
    // Remembers which file the socket is now, so that serves() can tell it from a later one under
    // the same name.
    if (::lstat(path.c_str(), &info) == 0) {
        listener->mDevice = info.st_dev;
        listener->mInode = info.st_ino;
    }
    listener->mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    listener->mStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // From here on a failure only has to return: the last reference goes and the destructor closes
    // whatever was opened, `fd` included.
    if (listener->mEpoll < 0 || listener->mStopEvent < 0 ||
        !epollControl(listener->mEpoll, EPOLL_CTL_ADD, fd, EPOLLIN, kListenId) ||
        !epollControl(listener->mEpoll, EPOLL_CTL_ADD, listener->mStopEvent, EPOLLIN, kStopId))
        return nullptr;
    try {
        // The captured pointer keeps the listener alive for the detached thread, even if the
        // caller drops its own at once.
        std::thread([listener] { listener->run(); }).detach();
    } catch (...) {
        return nullptr;
    }
    return listener;
}

// False once the socket file was removed or replaced, even though the loop still runs: another
// socket bound at the path has a different inode. A symbolic link there does not count, since
// lstat does not follow it.
bool Listener::serves(const std::string& path) const {
    struct stat info {};
    return path == mPath && ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_dev == mDevice && info.st_ino == mInode;
}

void Listener::stop() {
    // Needed besides the shutdown because a paused loop does not watch the socket. The event is
    // not read back, so it stays readable and a stop that comes before the loop first waits is not
    // lost.
    ringEventFd(mStopEvent);
    // The socket stays open until the thread ends; shut down, it refuses every connect from now
    // on, so the path is free for the next listener at once.
    ::shutdown(mFd, SHUT_RDWR);
}

void Listener::run() {
    OwnThreadScope own("binder:listen");
    struct Waiting {
        std::shared_ptr<Connection> connection;
        Clock::time_point deadline;
    };
    std::map<int, Waiting> waiting;
    bool paused = false;
    Clock::time_point resumeAt;
    Clock::time_point pauseSaid = Clock::time_point::min();

    // Leaves the epoll set before the entry goes: erasing may release the descriptor, and a
    // welcomed connection lives on and must not wake this loop any more.
    const auto drop = [&](std::map<int, Waiting>::iterator it) {
        ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, it->first, nullptr);
        waiting.erase(it);
    };
    // Declared ahead because acceptSome calls it, and assigned below before the loop starts.
    std::function<void(int)> readFirstFrame;
    const auto acceptSome = [&] {
        // The round ends when accept has nothing left, so the listening descriptor must be
        // non-blocking, or this thread would hang here. What the limit leaves in the queue wakes
        // the next epoll_wait.
        for (int round = 0; round < kAcceptsPerRound; ++round) {
            const int accepted = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                // One lost connection or a signal says nothing about the others in the queue.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (outOfDescriptors(errno)) {
                    // Accepting again at once would only spin: the socket stays readable.
                    const Clock::time_point now = Clock::now();
                    // The first pause is tested apart, since subtracting time_point::min() would
                    // overflow.
                    if (pauseSaid == Clock::time_point::min() ||
                        now - pauseSaid >= kPauseLineEvery) {
                        pauseSaid = now;
                        __android_log_print(ANDROID_LOG_ERROR, kTag,
                                            "cannot accept at %s: %s; pausing", mPath.c_str(),
                                            std::strerror(errno));
                    }
                    ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, mFd, nullptr);
                    paused = true;
                    resumeAt = now + kAcceptPause;
                }
                return;
            }
            std::shared_ptr<Connection> connection;
            try {
                connection = std::make_shared<Connection>(accepted);
            } catch (...) {
                ::close(accepted);
                continue;
            }
            connection->setSendDeadline(kSendDeadlineSeconds);
            const PeerCredentials peer = connection->peer();
            // Checked before admission, so a refused user takes no share of the limits.
            if (!allowedUid(peer.uid)) {
                peerLine(ANDROID_LOG_ERROR, "uid not allowed", peer.uid,
                         "refused peer uid %d pid %d: uid not allowed", static_cast<int>(peer.uid),
                         static_cast<int>(peer.pid));
                continue;
            }
            Refusal refusal = Refusal::None;
            std::shared_ptr<void> share = admitConnection(peer, &refusal);
            // Only a full total is worth a second try, and only if makeRoomFor reports success.
            // The refusal is tested again below because that try may fail for another reason.
            if (share == nullptr && refusal == Refusal::TotalFull && makeRoomFor(peer, false))
                share = admitConnection(peer, &refusal);
            if (share == nullptr) {
                if (refusal == Refusal::TotalFull)
                    refusedInTotal(peer, false);
                continue;
            }
            // Tied to the connection, the share is held through the wait and after the welcome.
            connection->keep(std::move(share));
            // The one waiting longest makes room: a client's hello comes with its connect.
            if (waiting.size() >= kMaxWaitingForHello) {
                // All deadlines are the accept time plus the same constant, so the earliest one
                // marks the longest wait.
                auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                               [](const auto& a, const auto& b) {
                                                   return a.second.deadline < b.second.deadline;
                                               });
                closingLine(oldest->second.connection->peer(), "no hello while others wait");
                drop(oldest);
            }
            try {
                waiting.emplace(accepted, Waiting{connection, Clock::now() + kHelloDeadline});
            } catch (...) {
                continue;
            }
            if (!epollControl(mEpoll, EPOLL_CTL_ADD, accepted, EPOLLIN | EPOLLRDHUP, accepted)) {
                waiting.erase(accepted);
                continue;
            }
            // Read at once, since the hello may have come already; a connection with nothing to
            // read yet just stays in the map.
            readFirstFrame(accepted);
        }
    };
    readFirstFrame = [&](int fd) {
        // An event can name a connection dropped earlier in the same batch, for example to make
        // room for a new one.
        auto it = waiting.find(fd);
        if (it == waiting.end())
            return;
        // A copy of the pointer, because drop() below erases the map entry while the connection is
        // still in use.
        std::shared_ptr<Connection> connection = it->second.connection;
        Frame frame;
        std::vector<int> fds;
        FrameError error = FrameError::None;
        ndk::ScopedAParcel parcel;
        const Connection::Received received =
            connection->receiveReady(&frame, &fds, &error, parcel.getR());
        // Nothing here takes descriptors sent with a first frame, so they are closed whatever the
        // outcome; the scoped parcel likewise frees one that came with a frame other than a hello.
        for (int descriptor : fds)
            ::close(descriptor);
        // The deadline is not moved, so sending the hello in small pieces gains a peer no time.
        if (received == Connection::Received::Partial)
            return;
        drop(it);
        if (received == Connection::Received::Frame && frame.type == FrameType::Hello) {
            // Runs on the listening thread: while it lasts, no one is accepted and no deadline is
            // checked.
            mWelcome(connection, frame);
            return;
        }
        if (received == Connection::Received::Closed) {
            // Gone without a word, as a process checking whether anyone serves here does.
            const PeerCredentials peer = connection->peer();
            peerLine(ANDROID_LOG_INFO, "closed before its hello", peer.uid,
                     "connection of uid %d pid %d closed before its hello",
                     static_cast<int>(peer.uid), static_cast<int>(peer.pid));
            return;
        }
        closingLine(connection->peer(),
                    received == Connection::Received::Bad ? frameErrorText(error) : "no hello");
    };

    for (;;) {
        // Counts of repeated lines are said on time even when nothing else happens.
        Clock::time_point next = sayPeerLineCounts();
        if (paused)
            next = std::min(next, resumeAt);
        for (const auto& entry : waiting)
            next = std::min(next, entry.second.deadline);
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            // The cast cuts off the fraction, so one is added to avoid waking just before the
            // deadline and spinning: 2.7 ms left gives 3. A moment long past gives 0.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            timeout = static_cast<int>(std::max<long long>(left.count() + 1, 0));
        }
        epoll_event events[32];
        const int n = ::epoll_wait(mEpoll, events, 32, timeout);
        // After an interrupted wait n is -1, the event loop below is skipped and the deadlines are
        // still checked.
        if (n < 0 && errno != EINTR) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "listening at %s ends: %s", mPath.c_str(),
                                std::strerror(errno));
            break;
        }
        bool stopped = false;
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[i].data.u64;
            // Only noted here, so the other events of this batch are still handled.
            if (id == kStopId)
                stopped = true;
            else if (id == kListenId)
                acceptSome();
            else
                readFirstFrame(static_cast<int>(id));
        }
        if (stopped)
            break;
        // Taken after the events, so a hello that was read in this round wins over its deadline.
        const Clock::time_point now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end();) {
            // Steps on before drop() erases the current entry, which would invalidate the
            // iterator.
            auto current = it++;
            if (current->second.deadline <= now) {
                closingLine(current->second.connection->peer(), "no hello");
                drop(current);
            }
        }
        if (paused && now >= resumeAt) {
            paused = false;
            epollControl(mEpoll, EPOLL_CTL_ADD, mFd, EPOLLIN, kListenId);
        }
    }
    // Reached on a stop and on an epoll failure alike; connections still without a hello are let
    // go without a log line.
    while (!waiting.empty())
        drop(waiting.begin());
}

}  // namespace binder_impl
