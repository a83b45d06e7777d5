// One peer's link to one other peer: the connections between them, the binders each side
// has handed the other, and the calls that cross. Two peers of one process have two sessions,
// one for each side, joined by socket pairs; a peer in another process has one here.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <host/binder_host.h>

#include "Connection.h"
#include "Lock.h"
#include "Poller.h"

namespace binder_impl {

// Marks a call whose target was lent to the receiver's table for this one call.
constexpr binder_flags_t kLentTarget = 0x80000000u;

class Session : public std::enable_shared_from_this<Session> {
  public:
    // Makes one more connection for calls from this side, or null.
    using Connector = std::function<std::shared_ptr<Connection>()>;

    Session(binder_host::PeerId local, binder_host::PeerId remote);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    binder_host::PeerId local() const { return mLocal; }
    binder_host::PeerId remote() const { return mRemote; }
    bool dead() const;
    // When a frame last crossed, either way.
    std::chrono::steady_clock::time_point lastActivity() const;

    void setConnector(Connector connector);
    // A connection this side calls on.
    void addOutgoing(std::shared_ptr<Connection> connection);
    // A connection the other side calls on; served by this side's pool. False (the connection
    // shut down) when the session is dead or the pool cannot watch it.
    bool addIncoming(std::shared_ptr<Connection> connection);
    // The binder the other side reaches as handle 0 without being given it.
    void setRoot(AIBinder* root);
    // The other side of a pair inside this process.
    void setPartner(const std::shared_ptr<Session>& partner) { mPartner = partner; }
    std::shared_ptr<Session> partner() const { return mPartner.lock(); }

    // A call on the other side's binder `handle`; *reply is set on success.
    binder_status_t call(uint32_t handle, transaction_code_t code, ndk::ScopedAParcel request,
                         ndk::ScopedAParcel* reply, binder_flags_t flags);
    // A pool thread reads what came on `connection` and serves the frame once it is whole;
    // a frame that stalls halfway closes the session.
    void serve(const std::shared_ptr<Connection>& connection, ThreadPool& pool, uint64_t watch);

    // Connections shut down, waiting calls fail with STATUS_DEAD_OBJECT.
    void kill();
    // Runs once when the session dies (at once if it is dead already), outside its lock.
    void setOnKill(std::function<void()> onKill);

    // This side's binder, handed over with one more reference for the other side.
    uint32_t exportBinder(AIBinder* binder);
    void releaseExport(uint32_t handle, uint32_t count);
    // The proxy's last strong reference went.
    void proxyReleased(AIBinder* proxy);
    // A proxy for the other side's `handle`.
    ndk::SpAIBinder proxyFor(uint32_t handle, const std::string& descriptor);

  private:
    struct Export {
        ndk::SpAIBinder binder;
        uint32_t references = 0;
    };
    class Acquired;

    // A free connection, or a new one; null with *status set when there is none.
    std::shared_ptr<Connection> takeConnection(binder_status_t* status);
    void giveBack(std::shared_ptr<Connection> connection);
    // Reads until the reply comes, serving what the other side calls meanwhile.
    binder_status_t awaitReply(Connection& connection, ndk::ScopedAParcel* reply);
    // One incoming frame other than a reply; false when the connection must close. `parcel`
    // holds the frame's data if the frame was read into it (or is null).
    // `fromPool`: served by a pool thread, which sends the reply without waiting for the peer
    // to take it (the rest goes once it does), so that a peer that reads nothing holds no thread.
    bool handle(Connection& connection, Frame& frame, std::vector<int>& fds,
                ndk::ScopedAParcel parcel, bool fromPool = false);
    bool handleTransaction(Connection& connection, Frame& frame, std::vector<int>& fds,
                           ndk::ScopedAParcel in, bool fromPool);
    void broken(const char* why);
    void sendPendingReleases(Connection& connection);

    binder_status_t toFrame(const AParcel* parcel, Frame* frame, std::vector<int>* fds);
    // A binder lent for one frame, with the lender's reference given back.
    ndk::SpAIBinder takeLent(uint32_t handle);
    binder_status_t fromFrame(Frame& frame, std::vector<int>& fds, AParcel* parcel);
    ndk::SpAIBinder exported(uint32_t handle);

    void active();

    const binder_host::PeerId mLocal;
    const binder_host::PeerId mRemote;
    std::atomic<int64_t> mLastActivity{0};
    std::weak_ptr<Session> mPartner;

    mutable Mutex mMutex;
    std::condition_variable mConnectionFree;
    bool mDead GUARDED_BY(mMutex) = false;
    Connector mConnector GUARDED_BY(mMutex);
    std::function<void()> mOnKill GUARDED_BY(mMutex);
    std::vector<std::shared_ptr<Connection>> mFree GUARDED_BY(mMutex);
    size_t mOutgoing GUARDED_BY(mMutex) = 0;
    std::vector<std::shared_ptr<Connection>> mAll GUARDED_BY(mMutex);
    std::vector<IncomingWatch> mWatches GUARDED_BY(mMutex);
    std::map<uint32_t, Export> mExports GUARDED_BY(mMutex);
    std::map<const AIBinder*, uint32_t> mHandles GUARDED_BY(mMutex);
    uint32_t mNextHandle GUARDED_BY(mMutex) = 1;
    ndk::SpAIBinder mRoot GUARDED_BY(mMutex);
    // Each proxy's `received` count is guarded by this lock too.
    std::map<uint32_t, AIBinder*> mProxies GUARDED_BY(mMutex);
    std::vector<std::pair<uint32_t, uint32_t>> mPendingReleases GUARDED_BY(mMutex);
};

// The calling thread is answering a call that came from `peer`.
const PeerCredentials* currentCaller();

}  // namespace binder_impl
