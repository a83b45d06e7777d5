#include "Session.h"

#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include <android/binder_parcel.h>
#include <android/log.h>

#include "Binder.h"
#include "Guarded.h"
#include "Lock.h"
#include "Parcel.h"
#include "PeerLog.h"
#include "Peers.h"
#include "Poller.h"
#include "ThreadPool.h"

namespace binder_impl {
namespace {

constexpr const char* kTag = "binder";
// A peer that stalls in the middle of a frame is dropped: once nothing more of it has come for
// this long (measured from what this side last read, so a busy pool does not count against the
// peer), or once the whole frame has taken this long.
constexpr auto kFrameStall = std::chrono::seconds(2);
constexpr auto kFrameDeadline = std::chrono::seconds(20);
// Connections one side may open for its own calls; more callers wait for a free one.
constexpr size_t kMaxOutgoing = 64;

// The connections this thread is using, innermost last: the one it waits for a reply on, or
// the one it serves. A call to the same session goes back on it, to the thread that waits.
struct InUse {
    const Session* session;
    Connection* connection;
    // Set while serving: who called.
    const PeerCredentials* caller;
};
// Thread-local, so it needs no lock. The raw pointers stay valid because the function that opens a
// scope keeps the connection alive until the scope ends.
thread_local std::vector<InUse> tInUse;

// Ties an entry to a block, so that an early return or an exception cannot leave a stale
// connection behind for the thread's next call.
class InUseScope {
  public:
    InUseScope(const Session* session, Connection* connection, const PeerCredentials* caller) {
        tInUse.push_back(InUse{session, connection, caller});
    }
    ~InUseScope() { tInUse.pop_back(); }
    InUseScope(const InUseScope&) = delete;
    InUseScope& operator=(const InUseScope&) = delete;
};

// Searches from the innermost entry. A thread that serves session S on one connection, then waits
// on session T, and is asked to call S again gets the connection it serves S on.
Connection* connectionInUse(const Session* session) {
    for (auto it = tInUse.rbegin(); it != tInUse.rend(); ++it) {
        if (it->session == session)
            return it->connection;
    }
    return nullptr;
}

void closeAll(std::vector<int>* fds) {
    for (int fd : *fds) {
        if (fd >= 0)
            ::close(fd);
    }
    fds->clear();
}

// Holds part of a peer's buffer for one call.
class BufferShare {
  public:
    // A null counter means that no limit applies, and the share counts as granted.
    BufferShare(binder_host::PeerId peer, size_t size) : mCounter(bufferInUse(peer)), mSize(size) {
        if (mCounter == nullptr)
            return;
        // Added first and compared afterwards, so two threads cannot both be granted the last
        // room. With a limit of 1000 and 900 in use, a share of 200 sees 900, reaches 1100 and is
        // refused; its 200 stay counted until the destructor takes them off.
        const size_t before = mCounter->fetch_add(mSize);
        mGranted = before + mSize <= kProcessBufferSize;
    }
    ~BufferShare() {
        if (mCounter != nullptr)
            mCounter->fetch_sub(mSize);
    }
    BufferShare(const BufferShare&) = delete;
    BufferShare& operator=(const BufferShare&) = delete;
    bool granted() const { return mGranted; }

  private:
    std::shared_ptr<std::atomic<size_t>> mCounter;
    size_t mSize;
    bool mGranted = true;
};

// Why a send failed, when it says more than that the other side went away.
const char* sendFailure(const Connection& connection) {
    // Null lets broken() close the session without a log line.
    return connection.stalled() ? "it takes no more bytes" : nullptr;
}

}  // namespace

// Entries of outgoing calls have no caller and are skipped, so a method that is itself waiting for
// a reply still sees who called it. Null when this thread serves nobody.
const PeerCredentials* currentCaller() {
    for (auto it = tInUse.rbegin(); it != tInUse.rend(); ++it) {
        if (it->caller != nullptr)
            return it->caller;
    }
    return nullptr;
}

Session::Session(binder_host::PeerId local, binder_host::PeerId remote)
    : mLocal(local), mRemote(remote) {
    active();
}

void Session::active() {
    mLastActivity.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                        std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point Session::lastActivity() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(mLastActivity.load(std::memory_order_relaxed)));
}

Session::~Session() {
    kill();
}

bool Session::dead() const {
    LockGuard lock(mMutex);
    return mDead;
}

void Session::setConnector(Connector connector) {
    LockGuard lock(mMutex);
    mConnector = std::move(connector);
}

void Session::addOutgoing(std::shared_ptr<Connection> connection) {
    UniqueLock lock(mMutex);
    // A connection that arrives after the death would be missed by kill(), which has already
    // emptied mAll, so it is shut down here.
    if (mDead) {
        lock.unlock();
        connection->shutdown();
        return;
    }
    mAll.push_back(connection);
    mFree.push_back(std::move(connection));
    // Counts towards kMaxOutgoing just like the connections that takeConnection() makes itself.
    ++mOutgoing;
    mConnectionFree.notify_one();
}

bool Session::addIncoming(std::shared_ptr<Connection> connection) {
    // Looked up before locking: the peer table is locked while sessions are made.
    std::shared_ptr<ThreadPool> pool = poolOf(mLocal);
    UniqueLock lock(mMutex);
    if (!mDead) {
        // Done under the lock, so kill() either finds this watch in mWatches or has set mDead
        // before it could be made. The connection goes into mAll but not into mFree: calls from
        // this side use it only while their thread is serving it.
        IncomingWatch watch = watchIncoming(std::move(pool), shared_from_this(), connection);
        // Unwatched, a call on it would wait for ever: the caller is told now instead.
        if (watch.pool != nullptr) {
            mAll.push_back(std::move(connection));
            mWatches.push_back(std::move(watch));
            return true;
        }
    }
    lock.unlock();
    connection->shutdown();
    return false;
}

void Session::setRoot(AIBinder* root) {
    // Declared before the lock, so that the old root goes outside it.
    ndk::SpAIBinder held = newReference(root);
    LockGuard lock(mMutex);
    std::swap(mRoot, held);
}

// The check and the store share one lock, so kill() cannot slip in between: the callback is either
// left for it to run or run here, on the calling thread.
void Session::setOnKill(std::function<void()> onKill) {
    {
        LockGuard lock(mMutex);
        if (!mDead) {
            mOnKill = std::move(onKill);
            return;
        }
    }
    onKill();
}

void Session::kill() {
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<IncomingWatch> watches;
    std::map<uint32_t, Export> exports;
    std::function<void()> onKill;
    {
        LockGuard lock(mMutex);
        if (mDead)
            return;
        mDead = true;
        connections.swap(mAll);
        watches.swap(mWatches);
        exports.swap(mExports);
        mHandles.clear();
        mFree.clear();
        mPendingReleases.clear();
        onKill.swap(mOnKill);
        mConnectionFree.notify_all();
    }
    if (onKill)
        onKill();
    for (const IncomingWatch& watch : watches)
        watch.pool->forget(watch.id);
    for (const auto& connection : connections)
        connection->shutdown();
    // The other side's references went with it.
    exports.clear();
}

void Session::broken(const char* why) {
    if (why != nullptr) {
        PeerCredentials caller{static_cast<uid_t>(-1), -1};
        {
            LockGuard lock(mMutex);
            if (!mAll.empty())
                caller = mAll.front()->peer();
        }
        // Out of room is this process's limit, not the peer's doing: always said in full.
        if (std::strcmp(why, frameErrorText(FrameError::NoRoom)) == 0)
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "closing the connection of peer %d (uid %d, pid %d): %s", mRemote,
                                static_cast<int>(caller.uid), static_cast<int>(caller.pid), why);
        else
            peerLine(ANDROID_LOG_ERROR, why, caller.uid,
                     "closing the connection of peer %d (uid %d, pid %d): %s", mRemote,
                     static_cast<int>(caller.uid), static_cast<int>(caller.pid), why);
    }
    // Another process that went away (or misbehaved) is dead for us. Two peers of this
    // process only lose their link.
    if (std::shared_ptr<Session> partner = mPartner.lock()) {
        partner->kill();
    } else if (binder_host::isPeerAlive(mLocal) && binder_host::isPeerAlive(mRemote)) {
        binder_host::killPeer(mRemote);
    }
    kill();
}

// Tries a free connection first, then a new one, and sleeps only when neither can be had. The loop
// starts over after each wait, because another caller may have taken the connection that was
// announced.
std::shared_ptr<Connection> Session::takeConnection(binder_status_t* status) {
    UniqueLock lock(mMutex);
    for (;;) {
        *status = STATUS_DEAD_OBJECT;
        if (mDead)
            return nullptr;
        if (!mFree.empty()) {
            std::shared_ptr<Connection> connection = std::move(mFree.back());
            mFree.pop_back();
            return connection;
        }
        if (mConnector && mOutgoing < kMaxOutgoing) {
            // Counted before the lock is dropped, so that callers connecting at the same time
            // cannot pass the limit together: with 63 open, the first makes it 64 and the next one
            // has to wait.
            ++mOutgoing;
            Connector connector = mConnector;
            lock.unlock();
            std::shared_ptr<Connection> connection = connector();
            // The session may have died while the lock was off, so mDead is checked again before
            // the connection is recorded.
            lock.lock();
            if (connection != nullptr && !mDead) {
                mAll.push_back(connection);
                return connection;
            }
            // The place is given back. If the session died meanwhile, the next round of the loop
            // returns STATUS_DEAD_OBJECT, whether or not a connection was made.
            --mOutgoing;
            if (connection == nullptr) {
                // Out of descriptors, or the other side would not take one more: the call
                // fails now rather than wait for a socket that may never come.
                *status = STATUS_FAILED_TRANSACTION;
                if (!mDead)
                    return nullptr;
            }
            continue;
        }
        // Ended by giveBack(), addOutgoing() or kill(). A session without a connector depends on
        // these alone.
        lock.wait(mConnectionFree);
    }
}

void Session::giveBack(std::shared_ptr<Connection> connection) {
    LockGuard lock(mMutex);
    // Nothing to keep: kill() has taken over the list of connections and shuts them down itself.
    if (mDead)
        return;
    mFree.push_back(std::move(connection));
    mConnectionFree.notify_one();
}

uint32_t Session::exportBinder(AIBinder* binder) {
    LockGuard lock(mMutex);
    if (mDead)
        return 0;
    auto known = mHandles.find(binder);
    if (known != mHandles.end()) {
        ++mExports[known->second].references;
        return known->second;
    }
    const uint32_t handle = mNextHandle++;
    mExports.emplace(handle, Export{newReference(binder), 1});
    mHandles.emplace(binder, handle);
    return handle;
}

void Session::releaseExport(uint32_t handle, uint32_t count) {
    // Released outside the lock: this may run the object's destructor.
    ndk::SpAIBinder released;
    LockGuard lock(mMutex);
    auto it = mExports.find(handle);
    if (it == mExports.end())
        return;
    it->second.references -= std::min(count, it->second.references);
    if (it->second.references == 0) {
        released = std::move(it->second.binder);
        mHandles.erase(released.get());
        mExports.erase(it);
    }
}

ndk::SpAIBinder Session::exported(uint32_t handle) {
    LockGuard lock(mMutex);
    if (handle == 0)
        return mRoot;
    auto it = mExports.find(handle);
    return it != mExports.end() ? it->second.binder : nullptr;
}

ndk::SpAIBinder Session::proxyFor(uint32_t handle, const std::string& descriptor) {
    LockGuard lock(mMutex);
    auto it = mProxies.find(handle);
    if (it != mProxies.end() && tryIncStrong(it->second)) {
        ++it->second->received;
        return ndk::SpAIBinder(it->second);
    }
    // None yet, or the one there is on its way out and sends its own release.
    // Deleted outright until listed: nobody can hold it before that.
    std::unique_ptr<AIBinder> proxy(new (std::nothrow) AIBinder);
    if (proxy == nullptr)
        return nullptr;
    proxy->peer = mRemote;
    proxy->session = shared_from_this();
    proxy->handle = handle;
    proxy->received = 1;
    proxy->remoteDescriptor = descriptor;
    mProxies[handle] = proxy.get();
    // Its first strong reference is the caller's.
    return ndk::SpAIBinder(proxy.release());
}

void Session::proxyReleased(AIBinder* proxy) {
    std::shared_ptr<Connection> taken;
    Connection* connection = nullptr;
    {
        UniqueLock lock(mMutex);
        auto it = mProxies.find(proxy->handle);
        // A newer proxy may have taken the place since this one's count reached zero; that entry
        // must stay.
        if (it != mProxies.end() && it->second == proxy)
            mProxies.erase(it);
        // The root is not counted.
        if (mDead || proxy->handle == 0)
            return;
        mPendingReleases.emplace_back(proxy->handle, proxy->received);
        // A connection this thread already uses comes first, then a free one. takeConnection() is
        // not used, because it can block.
        connection = connectionInUse(this);
        if (connection == nullptr && !mFree.empty()) {
            taken = std::move(mFree.back());
            mFree.pop_back();
            connection = taken.get();
        }
    }
    // Without a free connection the release goes with the next call: it must never wait, as
    // it may run anywhere, even in a destructor at exit.
    if (connection != nullptr)
        sendPendingReleases(*connection);
    if (taken != nullptr)
        giveBack(std::move(taken));
}

void Session::sendPendingReleases(Connection& connection) {
    std::vector<std::pair<uint32_t, uint32_t>> releases;
    {
        LockGuard lock(mMutex);
        // Taken out as a whole, so that two threads cannot send the same release twice, and sent
        // without holding the lock.
        releases.swap(mPendingReleases);
    }
    for (const auto& release : releases) {
        Frame frame;
        frame.type = FrameType::DecStrong;
        frame.handle = release.first;
        // A release has no transaction code, so this field carries the number of references given
        // back.
        frame.code = release.second;
        if (!connection.send(frame, {}))
            return;
    }
}

// Between two peers of this process a binder crosses as itself: the sender lends it to a
// table, and the receiver takes it back out with a reference of its own. Between processes
// the receiver gets a proxy, and the sender's table counts the references the proxy holds.
binder_status_t Session::toFrame(const AParcel* parcel, Frame* frame, std::vector<int>* fds) {
    if (parcel->objects.size() > kMaxObjects)
        return STATUS_FAILED_TRANSACTION;
    // Borrowed: the parcel stays until the frame is sent.
    frame->data = parcel->data.data();
    frame->dataSize = parcel->data.size();
    frame->objects.clear();
    std::shared_ptr<Session> partner = mPartner.lock();
    for (const AParcel::Object& object : parcel->objects) {
        WireObject wire;
        AIBinder* binder = object.binder;
        if (binder == nullptr) {
            if (fds->size() >= kMaxFrameFds)
                return STATUS_FAILED_TRANSACTION;
            // The frame gets a duplicate and the parcel keeps its own descriptor. The caller
            // closes the duplicates once the send is over or has failed.
            const int copy = ::fcntl(object.fd, F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
                return STATUS_BAD_VALUE;
            fds->push_back(copy);
            wire.kind = WireObject::FileDescriptor;
        } else if (binder->isProxy()) {
            // Only the other side's own binders go back through this session.
            if (binder->session.get() != this)
                return STATUS_BAD_TYPE;
            // The proxy's handle is already a number in the receiver's table, so the binder
            // arrives there as the original object and not as a proxy of a proxy.
            wire.kind = WireObject::ReceiverBinder;
            wire.handle = binder->handle;
        } else if (binder->peer == mLocal) {
            wire.kind = WireObject::SenderBinder;
            wire.handle = exportBinder(binder);
            wire.descriptor = binder->clazz->descriptor.substr(0, kMaxDescriptor);
        } else if (binder->peer == mRemote && partner != nullptr) {
            // The binder is the receiver's own object, seen directly because both peers share this
            // process. It is lent through the partner's table, where the receiver looks it up.
            wire.kind = WireObject::ReceiverBinder;
            wire.handle = partner->exportBinder(binder);
        } else {
            return STATUS_BAD_TYPE;
        }
        // exportBinder() gives 0 when its session is dead.
        if (binder != nullptr && wire.handle == 0)
            return STATUS_DEAD_OBJECT;
        frame->objects.push_back(std::move(wire));
    }
    return STATUS_OK;
}

ndk::SpAIBinder Session::takeLent(uint32_t handle) {
    ndk::SpAIBinder binder = exported(handle);
    if (binder.get() != nullptr && handle != 0)
        releaseExport(handle, 1);
    return binder;
}

binder_status_t Session::fromFrame(Frame& frame, std::vector<int>& fds, AParcel* parcel) {
    const bool inPlace = frame.data == parcel->data.data() && frame.dataSize == parcel->data.size();
    if (!inPlace && !parcel->data.assign(frame.data, frame.dataSize))
        return STATUS_NO_MEMORY;
    std::shared_ptr<Session> partner = mPartner.lock();
    size_t nextFd = 0;
    for (const WireObject& wire : frame.objects) {
        AParcel::Object object;
        ndk::SpAIBinder binder;
        if (wire.kind != WireObject::FileDescriptor && wire.handle == 0)
            return STATUS_BAD_VALUE;
        switch (wire.kind) {
            case WireObject::SenderBinder:
                binder = partner != nullptr ? partner->takeLent(wire.handle)
                                            : proxyFor(wire.handle, wire.descriptor);
                break;
            case WireObject::ReceiverBinder:
                binder = partner != nullptr ? takeLent(wire.handle) : exported(wire.handle);
                break;
            default:
                object.fd = fds[nextFd];
                fds[nextFd++] = -1;
                break;
        }
        if (wire.kind != WireObject::FileDescriptor && binder.get() == nullptr)
            return STATUS_BAD_VALUE;
        object.binder = binder.get();
        try {
            parcel->objects.push_back(object);
        } catch (...) {
            if (object.fd >= 0)
                ::close(object.fd);
            return STATUS_NO_MEMORY;
        }
        // The parcel holds the reference now.
        binder.release();
    }
    parcel->position = 0;
    return STATUS_OK;
}

binder_status_t Session::call(uint32_t handle, transaction_code_t code, ndk::ScopedAParcel request,
                              ndk::ScopedAParcel* reply, binder_flags_t flags) {
    reply->set(nullptr);
    if (request.get()->data.size() > kMaxCallSize)
        return STATUS_FAILED_TRANSACTION;
    Frame frame;
    frame.type = FrameType::Transact;
    frame.handle = handle;
    frame.code = code;
    frame.flags = flags;
    std::vector<int> fds;
    binder_status_t status = guarded([&] { return toFrame(request.get(), &frame, &fds); });
    if (status != STATUS_OK) {
        closeAll(&fds);
        std::shared_ptr<Session> partner = mPartner.lock();
        if ((flags & kLentTarget) != 0 && partner != nullptr)
            partner->releaseExport(handle, 1);
        return status;
    }

    std::shared_ptr<Connection> taken;
    Connection* connection = connectionInUse(this);
    if (connection == nullptr) {
        taken = takeConnection(&status);
        connection = taken.get();
    }
    if (connection == nullptr) {
        closeAll(&fds);
        std::shared_ptr<Session> partner = mPartner.lock();
        if ((flags & kLentTarget) != 0 && partner != nullptr)
            partner->releaseExport(handle, 1);
        return status;
    }
    {
        InUseScope scope(this, connection, nullptr);
        active();
        sendPendingReleases(*connection);
        const bool sent = connection->send(frame, fds);
        // Once sent, what the request holds need not wait for the reply.
        request.set(nullptr);
        if (!sent) {
            status = STATUS_DEAD_OBJECT;
            broken(sendFailure(*connection));
        } else if ((flags & FLAG_ONEWAY) != 0) {
            reply->set(AParcel_create());
            status = reply->get() != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
        } else {
            status = awaitReply(*connection, reply);
        }
    }
    closeAll(&fds);
    if (taken != nullptr)
        giveBack(std::move(taken));
    return status;
}

binder_status_t Session::awaitReply(Connection& connection, ndk::ScopedAParcel* reply) {
    for (;;) {
        Frame frame;
        std::vector<int> fds;
        FrameError error = FrameError::None;
        // Whatever comes, reply or nested call, its data are read into the parcel it needs.
        ndk::ScopedAParcel parcel(AParcel_create());
        switch (connection.receive(&frame, &fds, &error,
                                   parcel.get() != nullptr ? &parcel.get()->data : nullptr)) {
            case Connection::Received::Closed:
                broken(nullptr);
                return STATUS_DEAD_OBJECT;
            case Connection::Received::Bad:
            case Connection::Received::Partial:  // only without waiting
                broken(frameErrorText(error));
                return STATUS_DEAD_OBJECT;
            case Connection::Received::Frame:
                break;
        }
        if (frame.type != FrameType::Reply) {
            if (!handle(connection, frame, fds, std::move(parcel)))
                return STATUS_DEAD_OBJECT;
            continue;
        }
        if (frame.status != STATUS_OK) {
            closeAll(&fds);
            return frame.status;
        }
        if (parcel.get() == nullptr) {
            closeAll(&fds);
            return STATUS_NO_MEMORY;
        }
        const binder_status_t status = guarded([&] { return fromFrame(frame, fds, parcel.get()); });
        closeAll(&fds);
        if (status != STATUS_OK) {
            // What it brought goes before the session does.
            parcel.set(nullptr);
            broken("unknown handle");
            return STATUS_DEAD_OBJECT;
        }
        *reply = std::move(parcel);
        return STATUS_OK;
    }
}

void Session::serve(const std::shared_ptr<Connection>& connection, ThreadPool& pool,
                    uint64_t watch) {
    // A reply the peer has not taken yet goes first; nothing more is read from it until then.
    if (connection->hasUnsent()) {
        switch (connection->sendUnsent()) {
            case Connection::Flushed::Broken:
                broken(nullptr);
                return;
            case Connection::Flushed::Some:
                if (std::chrono::steady_clock::now() >= connection->unsentDeadline())
                    broken("it takes no more bytes");
                else
                    pool.rearmWritable(watch, connection->unsentDeadline());
                return;
            case Connection::Flushed::All:
                break;
        }
    }
    Frame frame;
    std::vector<int> fds;
    FrameError error = FrameError::None;
    ndk::ScopedAParcel parcel;
    // Also when a deadline passed: the rest may have come while every pool thread was busy.
    switch (connection->receiveReady(&frame, &fds, &error, parcel.getR())) {
        case Connection::Received::Partial: {
            std::chrono::steady_clock::time_point begun;
            std::chrono::steady_clock::time_point lastBytes;
            if (!connection->partialSince(&begun, &lastBytes)) {
                // A connection opened for calls that carries none is not a client's.
                const auto due = connection->firstFrameDue();
                if (due == std::chrono::steady_clock::time_point::max())
                    pool.rearm(watch);
                else if (std::chrono::steady_clock::now() >= due)
                    broken("no call after its hello");
                else
                    pool.rearm(watch, due);
                return;
            }
            const auto deadline = std::min(lastBytes + kFrameStall, begun + kFrameDeadline);
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                broken("frame not finished in time");
            } else if (connection->readAgainAfter().count() > 0) {
                pool.rearmLater(watch, std::min(deadline, now + connection->readAgainAfter()));
            } else {
                pool.rearm(watch, deadline);
            }
            return;
        }
        case Connection::Received::Closed:
            broken(nullptr);
            return;
        case Connection::Received::Bad:
            broken(frameErrorText(error));
            return;
        case Connection::Received::Frame:
            break;
    }
    active();
    if (frame.type == FrameType::Reply) {
        closeAll(&fds);
        broken("reply nobody waits for");
        return;
    }
    if (!handle(*connection, frame, fds, std::move(parcel), true))
        return;
    if (dead())
        return;
    if (connection->hasUnsent())
        pool.rearmWritable(watch, connection->unsentDeadline());
    else
        pool.rearm(watch);
}

bool Session::handle(Connection& connection, Frame& frame, std::vector<int>& fds,
                     ndk::ScopedAParcel parcel, bool fromPool) {
    if (frame.type == FrameType::Transact)
        return handleTransaction(connection, frame, fds, std::move(parcel), fromPool);
    switch (frame.type) {
        case FrameType::DecStrong: {
            bool known = false;
            {
                LockGuard lock(mMutex);
                known = mExports.count(frame.handle) != 0;
            }
            if (!known) {
                broken("unknown handle");
                return false;
            }
            releaseExport(frame.handle, frame.code);
            return true;
        }
        default:
            closeAll(&fds);
            broken("unexpected frame");
            return false;
    }
}

bool Session::handleTransaction(Connection& connection, Frame& frame, std::vector<int>& fds,
                                ndk::ScopedAParcel in, bool fromPool) {
    // Between processes only: a peer of this process reads what it is sent.
    const bool keepUnsent = fromPool && mPartner.expired();
    const auto sendAnswer = [&](const Frame& answer, const std::vector<int>& answerFds) {
        return keepUnsent ? connection.sendOrKeep(answer, answerFds)
                          : connection.send(answer, answerFds);
    };
    const bool oneWay = (frame.flags & FLAG_ONEWAY) != 0;
    Frame answer;
    answer.type = FrameType::Reply;
    std::vector<int> answerFds;
    ndk::ScopedAParcel out;
    {
        BufferShare share(mLocal, frame.dataSize);
        if (!share.granted()) {
            // The receiving process has no room left for it: the call fails as a whole.
            closeAll(&fds);
            if (oneWay)
                return true;
            answer.status = STATUS_FAILED_TRANSACTION;
            if (!sendAnswer(answer, {})) {
                broken(sendFailure(connection));
                return false;
            }
            return true;
        }
        const bool lentTarget = (frame.flags & kLentTarget) != 0;
        frame.flags &= ~kLentTarget;
        ndk::SpAIBinder target = lentTarget && mPartner.lock() != nullptr ? takeLent(frame.handle)
                                                                          : exported(frame.handle);
        if (target.get() == nullptr) {
            in.set(nullptr);
        } else if (in.get() == nullptr) {
            in.set(AParcel_create());
        }
        binder_status_t status = STATUS_BAD_VALUE;
        if (in.get() != nullptr)
            status = guarded([&] { return fromFrame(frame, fds, in.get()); });
        closeAll(&fds);
        if (status != STATUS_OK || target.get() == nullptr || target.get()->isProxy() ||
            target.get()->clazz->onTransact == nullptr) {
            in.set(nullptr);
            target.set(nullptr);
            broken("unknown handle");
            return false;
        }
        out.set(AParcel_create());
        if (out.get() == nullptr) {
            status = STATUS_NO_MEMORY;
        } else {
            InUseScope scope(this, &connection, &connection.peer());
            binder_host::PeerScope peer(mLocal);
            status = guarded([&] {
                AIBinder* binder = target.get();
                return binder->clazz->onTransact(binder, frame.code, in.get(), out.get());
            });
        }
        // What the call brought, and its target, go before the answer does.
        in.set(nullptr);
        target.set(nullptr);
        if (oneWay)
            return true;
        answer.status = status;
        if (status == STATUS_OK) {
            if (out.get()->data.size() > kMaxCallSize) {
                answer.status = STATUS_FAILED_TRANSACTION;
            } else {
                answer.status = guarded([&] { return toFrame(out.get(), &answer, &answerFds); });
            }
            if (answer.status != STATUS_OK) {
                answer.data = nullptr;
                answer.dataSize = 0;
                answer.objects.clear();
                closeAll(&answerFds);
            }
        }
    }
    // `out` holds the answer's bytes until they are sent (or kept).
    const bool sent = sendAnswer(answer, answerFds);
    out.set(nullptr);
    closeAll(&answerFds);
    if (!sent) {
        broken(sendFailure(connection));
        return false;
    }
    return true;
}

}  // namespace binder_impl
