#include "ProcessLink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <android/log.h>

#include "Connection.h"
#include "Immortal.h"
#include "Peers.h"
#include "Poller.h"
#include "Session.h"
#include "ThreadPool.h"

namespace binder_impl {
namespace {

constexpr const char* kTag = "binder";

// What the first frame of a connection asks for.
enum Role : uint32_t {
    kNewSession = 1,
    kMoreCalls = 2,  // one more connection for the caller's own calls
    kReverse = 3,    // a connection for the listener's calls to the caller
    kAccepted = 4,
};
// Connections a process opens for the other side's calls to it.
constexpr uint32_t kReverseConnections = 8;

struct Accepted {
    std::weak_ptr<Session> session;
    PeerCredentials owner;
};

struct ListenerState {
    std::mutex mutex;
    int fd = -1;
    AIBinder* root = nullptr;
    uint32_t nextSession = 1;
    std::map<uint32_t, Accepted> sessions;
};

ListenerState& listener() {
    return immortal<ListenerState>();
}

bool sameUser(uid_t uid) {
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
        if (end != item.c_str() && *end == '\0' && value == uid)
            return true;
    }
    return false;
}

bool hello(Connection& connection, uint32_t role, uint32_t session) {
    Frame frame;
    frame.type = FrameType::Hello;
    frame.code = role;
    frame.handle = session;
    frame.flags = kReverseConnections;
    return connection.send(frame, {});
}

std::shared_ptr<Connection> dial(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    try {
        return std::make_shared<Connection>(fd);
    } catch (...) {
        ::close(fd);
        return nullptr;
    }
}

// A hello that never comes must not hold a pool thread for ever.
void setReceiveTimeout(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void handshake(const std::shared_ptr<Connection>& connection) {
    const PeerCredentials peer = connection->peer();
    if (!sameUser(peer.uid)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "refused peer uid %d pid %d: uid not allowed",
                            static_cast<int>(peer.uid), static_cast<int>(peer.pid));
        return;
    }
    setReceiveTimeout(connection->fd(), 5);
    Frame frame;
    std::vector<int> fds;
    FrameError error = FrameError::None;
    const Connection::Received received = connection->receive(&frame, &fds, &error);
    setReceiveTimeout(connection->fd(), 0);
    if (received != Connection::Received::Frame || frame.type != FrameType::Hello) {
        for (int fd : fds)
            ::close(fd);
        __android_log_print(
            ANDROID_LOG_ERROR, kTag, "closing the connection of uid %d pid %d: %s",
            static_cast<int>(peer.uid), static_cast<int>(peer.pid),
            received == Connection::Received::Bad ? frameErrorText(error) : "no hello");
        return;
    }
    ListenerState& l = listener();
    if (frame.code == kNewSession) {
        const binder_host::PeerId remote = newProcessPeer();
        if (remote < 0)
            return;
        auto session = std::make_shared<Session>(binder_host::kSelfPeer, remote);
        uint32_t id = 0;
        {
            std::lock_guard<std::mutex> lock(l.mutex);
            id = l.nextSession++;
            l.sessions[id] = Accepted{session, peer};
            session->setRoot(l.root);
        }
        addSession(session);
        if (!hello(*connection, kAccepted, id)) {
            binder_host::killPeer(remote);
            return;
        }
        session->addIncoming(connection);
        return;
    }
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        auto it = l.sessions.find(frame.handle);
        // Only the process that opened a session may add to it.
        if (it != l.sessions.end() && it->second.owner.pid == peer.pid &&
            it->second.owner.uid == peer.uid)
            session = it->second.session.lock();
    }
    if (session == nullptr || (frame.code != kMoreCalls && frame.code != kReverse)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "closing the connection of uid %d pid %d: unknown session",
                            static_cast<int>(peer.uid), static_cast<int>(peer.pid));
        return;
    }
    if (frame.code == kMoreCalls)
        session->addIncoming(connection);
    else
        session->addOutgoing(connection);
}

void acceptAll() {
    const int fd = listener().fd;
    for (;;) {
        const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0)
            return;
        std::shared_ptr<Connection> connection;
        try {
            connection = std::make_shared<Connection>(accepted);
        } catch (...) {
            ::close(accepted);
            continue;
        }
        // The listening socket is non-blocking; the connection is not.
        ::fcntl(accepted, F_SETFL, ::fcntl(accepted, F_GETFL) & ~O_NONBLOCK);
        std::shared_ptr<ThreadPool> pool = poolOf(binder_host::kSelfPeer);
        if (pool != nullptr)
            pool->post([connection] { handshake(connection); });
    }
}

bool ownFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

}  // namespace

std::string socketDirectory() {
    const char* setting = std::getenv("AUDIOREMOTE_BINDER_DIR");
    if (setting != nullptr && setting[0] != '\0')
        return setting;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0')
        return std::string(runtime) + "/audioremote";
    return "/tmp/audioremote-" + std::to_string(::geteuid());
}

std::string serviceManagerSocket() {
    return socketDirectory() + "/servicemanager";
}

bool listen(AIBinder* root) {
    ListenerState& l = listener();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.fd >= 0)
        return true;
    const std::string folder = socketDirectory();
    if (!ownFolder(folder)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s is not a folder of this user alone",
                            folder.c_str());
        return false;
    }
    const std::string path = serviceManagerSocket();
    if (dial(path) != nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s is served by another process",
                            path.c_str());
        return false;
    }
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen at %s: %s", path.c_str(),
                            std::strerror(errno));
        ::close(fd);
        return false;
    }
    AIBinder_incStrong(root);
    l.root = root;
    l.fd = fd;
    if (!watchListener(fd, acceptAll)) {
        ::close(fd);
        l.fd = -1;
        return false;
    }
    return true;
}

std::shared_ptr<Session> connectTo(const std::string& path) {
    std::shared_ptr<Connection> first = dial(path);
    if (first == nullptr || !hello(*first, kNewSession, 0))
        return nullptr;
    Frame answer;
    std::vector<int> fds;
    FrameError error = FrameError::None;
    if (first->receive(&answer, &fds, &error) != Connection::Received::Frame ||
        answer.type != FrameType::Hello || answer.code != kAccepted) {
        for (int fd : fds)
            ::close(fd);
        return nullptr;
    }
    const uint32_t id = answer.handle;
    const binder_host::PeerId remote = newProcessPeer();
    if (remote < 0)
        return nullptr;
    auto session = std::make_shared<Session>(binder_host::kSelfPeer, remote);
    addSession(session);
    session->addOutgoing(first);
    for (uint32_t i = 0; i < kReverseConnections; ++i) {
        std::shared_ptr<Connection> reverse = dial(path);
        if (reverse == nullptr || !hello(*reverse, kReverse, id))
            break;
        session->addIncoming(reverse);
    }
    session->setConnector([path, id]() -> std::shared_ptr<Connection> {
        std::shared_ptr<Connection> more = dial(path);
        if (more == nullptr || !hello(*more, kMoreCalls, id))
            return nullptr;
        return more;
    });
    return session;
}

}  // namespace binder_impl
