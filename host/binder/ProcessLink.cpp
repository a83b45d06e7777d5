#include "ProcessLink.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/log.h>

#include "Binder.h"
#include "Connection.h"
#include "Immortal.h"
#include "Listener.h"
#include "Lock.h"
#include "PeerLimits.h"
#include "PeerLog.h"
#include "Peers.h"
#include "Session.h"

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
// A connection opened for calls (a session's first, or one more) carries one within this.
constexpr auto kFirstCallDeadline = std::chrono::seconds(10);

struct Accepted {
    std::weak_ptr<Session> session;
    PeerCredentials owner;
};

struct ListenerState {
    Mutex mutex;
    std::shared_ptr<Listener> active GUARDED_BY(mutex);
    ndk::SpAIBinder root GUARDED_BY(mutex);
    uint32_t nextSession GUARDED_BY(mutex) = 1;
    // Live sessions only: each is erased as it dies.
    std::map<uint32_t, Accepted> sessions GUARDED_BY(mutex);
};

ListenerState& listener() {
    return immortal<ListenerState>();
}

bool hello(Connection& connection, uint32_t role, uint32_t session) {
    Frame frame;
    frame.type = FrameType::Hello;
    frame.code = role;
    frame.handle = session;
    frame.flags = kReverseConnections;
    return connection.send(frame, {});
}

// A listener whose backlog is full must not hold the connecting thread for ever: a blocking
// connect to a Unix socket waits at most the send timeout.
constexpr int kConnectDeadlineSeconds = 1;

std::shared_ptr<Connection> dial(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    const timeval connectTimeout{kConnectDeadlineSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectTimeout, sizeof connectTimeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<Connection> connection;
    try {
        connection = std::make_shared<Connection>(fd);
    } catch (...) {
        ::close(fd);
        return nullptr;
    }
    connection->setSendDeadline(kSendDeadlineSeconds);
    return connection;
}

// An answer that never comes must not hold the caller for ever.
void setReceiveTimeout(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void openSession(const std::shared_ptr<Connection>& connection) {
    const PeerCredentials peer = connection->peer();
    Refusal refusal = Refusal::None;
    std::shared_ptr<void> share = admitSession(peer, &refusal);
    if (share == nullptr && refusal == Refusal::TotalFull && makeRoomFor(peer, true))
        share = admitSession(peer, &refusal);
    if (share == nullptr) {
        if (refusal == Refusal::TotalFull)
            refusedInTotal(peer, true);
        return;
    }
    const binder_host::PeerId remote = newProcessPeer();
    if (remote < 0)
        return;
    ListenerState& l = listener();
    auto session = std::make_shared<Session>(binder_host::kSelfPeer, remote);
    uint32_t id = 0;
    {
        LockGuard lock(l.mutex);
        id = l.nextSession++;
        l.sessions[id] = Accepted{session, peer};
        session->setRoot(l.root.get());
    }
    // Everything of the session goes with it, the process's share too.
    session->setOnKill([id, share] {
        ListenerState& state = listener();
        LockGuard lock(state.mutex);
        state.sessions.erase(id);
    });
    addSession(session);
    connection->expectFirstFrameBy(std::chrono::steady_clock::now() + kFirstCallDeadline);
    if (!hello(*connection, kAccepted, id) || !session->addIncoming(connection))
        binder_host::killPeer(remote);
}

// One more connection for a session the same process opened.
void addConnection(const std::shared_ptr<Connection>& connection, const Frame& frame) {
    const PeerCredentials peer = connection->peer();
    std::shared_ptr<Session> session;
    {
        ListenerState& l = listener();
        LockGuard lock(l.mutex);
        auto it = l.sessions.find(frame.handle);
        // Only the process that opened a session may add to it.
        if (it != l.sessions.end() && it->second.owner.pid == peer.pid &&
            it->second.owner.uid == peer.uid)
            session = it->second.session.lock();
    }
    if (session == nullptr || (frame.code != kMoreCalls && frame.code != kReverse)) {
        peerLine(ANDROID_LOG_ERROR, "unknown session", peer.uid,
                 "closing the connection of uid %d pid %d: unknown session",
                 static_cast<int>(peer.uid), static_cast<int>(peer.pid));
        return;
    }
    if (frame.code == kMoreCalls) {
        connection->expectFirstFrameBy(std::chrono::steady_clock::now() + kFirstCallDeadline);
        session->addIncoming(connection);
    } else
        session->addOutgoing(connection);
}

// The first frame of a connection, on the listener's thread.
void welcome(const std::shared_ptr<Connection>& connection, const Frame& frame) {
    try {
        if (frame.code == kNewSession)
            openSession(connection);
        else
            addConnection(connection, frame);
    } catch (...) {
        // Out of memory: the connection closes, the process serves on.
    }
}

// Why `path` may not hold the socket, or null: it must be a folder (not a link to one) that
// only its owner may enter, and the owner one whose peers are taken.
const char* folderProblem(const std::string& path, bool ownerMustBeThisUser) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "is missing";
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    const bool owner = ownerMustBeThisUser ? info.st_uid == ::geteuid() : allowedUid(info.st_uid);
    if (!owner || (info.st_mode & 0777) != 0700)
        return "is not a folder of this user alone";
    return nullptr;
}

bool ownFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return folderProblem(path, true) == nullptr;
}

// A client that waits for a service asks again and again: one line for each new refusal.
struct LastRefusal {
    Mutex mutex;
    std::string line GUARDED_BY(mutex);
};

void refuseServer(const std::string& line) {
    LastRefusal& last = immortal<LastRefusal>();
    {
        LockGuard lock(last.mutex);
        if (last.line == line)
            return;
        last.line = line;
    }
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s", line.c_str());
}

void serverTrusted() {
    LastRefusal& last = immortal<LastRefusal>();
    LockGuard lock(last.mutex);
    last.line.clear();
}

// Whoever serves at `path` gets this process's calls, or makes calls on its binders: every
// connection passes the same checks as the listener makes from its end, the folder first and
// then the listening process. Once a session is open, its later connections must reach the
// same process (`server`), whatever the folder has become in between.
std::shared_ptr<Connection> dialServer(const std::string& path, const PeerCredentials* server) {
    const std::string folder = path.substr(0, path.rfind('/'));
    if (const char* problem = folderProblem(folder, false)) {
        if (std::strcmp(problem, "is missing") != 0)
            refuseServer(folder + " " + problem + ": not connecting");
        return nullptr;
    }
    std::shared_ptr<Connection> connection = dial(path);
    if (connection == nullptr)
        return nullptr;
    const PeerCredentials peer = connection->peer();
    if (!allowedUid(peer.uid)) {
        refuseServer("refused service manager uid " + std::to_string(peer.uid) + " pid " +
                     std::to_string(peer.pid) + " at " + path + ": uid not allowed");
        return nullptr;
    }
    if (server != nullptr && (peer.uid != server->uid || peer.pid != server->pid)) {
        refuseServer("refused service manager uid " + std::to_string(peer.uid) + " pid " +
                     std::to_string(peer.pid) + " at " + path + ": the session is with pid " +
                     std::to_string(server->pid));
        return nullptr;
    }
    return connection;
}

}  // namespace

bool makeRoomFor(const PeerCredentials& requester, bool session) {
    struct Candidate {
        std::shared_ptr<Session> session;
        PeerCredentials owner;
        size_t held;
    };
    std::vector<Candidate> candidates;
    {
        ListenerState& l = listener();
        LockGuard lock(l.mutex);
        for (const auto& entry : l.sessions) {
            if (entry.second.owner.pid == requester.pid)
                continue;
            if (std::shared_ptr<Session> s = entry.second.session.lock())
                candidates.push_back(Candidate{std::move(s), entry.second.owner, 0});
        }
    }
    size_t connections = 0;
    size_t sessions = 0;
    for (Candidate& c : candidates) {
        heldBy(c.owner.pid, &connections, &sessions);
        c.held = session ? sessions : connections;
    }
    heldBy(requester.pid, &connections, &sessions);
    const size_t requesterHolds = session ? sessions : connections;
    // The most held, then the session idle longest.
    const Candidate* victim = nullptr;
    for (const Candidate& c : candidates) {
        if (c.held <= requesterHolds || c.session->dead())
            continue;
        if (victim == nullptr || c.held > victim->held ||
            (c.held == victim->held && c.session->lastActivity() < victim->session->lastActivity()))
            victim = &c;
    }
    if (victim == nullptr)
        return false;
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - victim->session->lastActivity());
    peerLine(ANDROID_LOG_ERROR, "room for another", victim->owner.uid,
             "closing a session of uid %d pid %d (it holds %zu %s, idle %lld ms): room for pid %d",
             static_cast<int>(victim->owner.uid), static_cast<int>(victim->owner.pid), victim->held,
             session ? "sessions" : "connections", static_cast<long long>(idle.count()),
             static_cast<int>(requester.pid));
    binder_host::killPeer(victim->session->remote());
    return true;
}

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
    LockGuard lock(l.mutex);
    const std::string folder = socketDirectory();
    const std::string path = serviceManagerSocket();
    if (l.active != nullptr) {
        if (l.active->serves(path))
            return true;
        // The folder was removed or another one is named now: this process listens again.
        l.active->stop();
        l.active = nullptr;
    }
    if (!ownFolder(folder)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s is not a folder of this user alone",
                            folder.c_str());
        return false;
    }
    // A listener of this process that has not ended yet is not another process.
    std::shared_ptr<Connection> serving = dial(path);
    if (serving != nullptr && serving->peer().pid != ::getpid()) {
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
    l.active = Listener::start(fd, path, welcome);
    if (l.active == nullptr)
        return false;
    // Sessions opened from now on reach the new root; the old one stays with those open.
    l.root = newReference(root);
    return true;
}

std::shared_ptr<Session> connectTo(const std::string& path) {
    std::shared_ptr<Connection> first = dialServer(path, nullptr);
    if (first == nullptr)
        return nullptr;
    const PeerCredentials server = first->peer();
    if (!hello(*first, kNewSession, 0))
        return nullptr;
    Frame answer;
    std::vector<int> fds;
    FrameError error = FrameError::None;
    setReceiveTimeout(first->fd(), 5);
    const Connection::Received received = first->receive(&answer, &fds, &error);
    setReceiveTimeout(first->fd(), 0);
    if (received != Connection::Received::Frame || answer.type != FrameType::Hello ||
        answer.code != kAccepted) {
        for (int fd : fds)
            ::close(fd);
        return nullptr;
    }
    serverTrusted();
    const uint32_t id = answer.handle;
    const binder_host::PeerId remote = newProcessPeer();
    if (remote < 0)
        return nullptr;
    auto session = std::make_shared<Session>(binder_host::kSelfPeer, remote);
    addSession(session);
    session->addOutgoing(first);
    for (uint32_t i = 0; i < kReverseConnections; ++i) {
        std::shared_ptr<Connection> reverse = dialServer(path, &server);
        if (reverse == nullptr || !hello(*reverse, kReverse, id) || !session->addIncoming(reverse))
            break;
    }
    session->setConnector([path, id, server]() -> std::shared_ptr<Connection> {
        std::shared_ptr<Connection> more = dialServer(path, &server);
        if (more == nullptr || !hello(*more, kMoreCalls, id))
            return nullptr;
        return more;
    });
    return session;
}

}  // namespace binder_impl

namespace binder_host {

TransportRecords transportRecords() {
    TransportRecords records;
    binder_impl::countPeers(&records.peers, &records.sessions);
    {
        binder_impl::ListenerState& l = binder_impl::listener();
        binder_impl::LockGuard lock(l.mutex);
        records.acceptedSessions = l.sessions.size();
    }
    records.countedProcesses = binder_impl::processesCounted();
    return records;
}

}  // namespace binder_host
