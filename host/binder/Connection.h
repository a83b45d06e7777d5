// One end of a Unix-domain stream socket that carries frames. At any moment one thread uses
// it: the caller waiting for a reply on it, or the pool thread serving it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "Frame.h"

struct AParcel;

namespace binder_impl {

class ParcelBuffer;

struct PeerCredentials {
    uid_t uid = 0;
    pid_t pid = 0;
};

class Connection {
  public:
    // Takes the descriptor; the peer's credentials are read from it once, here.
    explicit Connection(int fd);
    // Gives back what kept unsent bytes took.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return mFd; }
    const PeerCredentials& peer() const { return mPeer; }

    // Sends the frame and the descriptors its objects name; false once the socket is broken.
    bool send(const Frame& frame, const std::vector<int>& fds);

    // The same without waiting for the peer to take the bytes: what it does not take now is
    // kept (counted against the room of unfinished frames) and sent by sendUnsent(). False once
    // the socket is broken or there is no room for the rest. Descriptors go as send() sends them.
    bool sendOrKeep(const Frame& frame, const std::vector<int>& fds);
    bool hasUnsent() const { return !mUnsent.empty(); }
    enum class Flushed { All, Some, Broken };
    // Sends what the peer takes now of what sendOrKeep() kept.
    Flushed sendUnsent();
    // When the peer must have taken the kept bytes; valid while hasUnsent().
    std::chrono::steady_clock::time_point unsentDeadline() const { return mUnsentDeadline; }

    enum class Received { Frame, Closed, Bad, Partial };
    // Closed: the other end went away between frames (or this end was shut down). Bad: `error`
    // says what was wrong. Received descriptors are owned by the caller, closed on failure.
    // The frame's data are read into `data` (its old bytes dropped), or without it into this
    // thread's buffer, valid until the thread receives again.
    Received receive(Frame* frame, std::vector<int>* fds, FrameError* error,
                     ParcelBuffer* data = nullptr);

    // The same without waiting: takes what has come and keeps a frame begun but not whole
    // (Partial) until the next call, so that no thread waits on one peer's bytes. A frame that
    // carries a parcel arrives in `*parcel`, a new one the caller owns (null for other frames).
    Received receiveReady(Frame* frame, std::vector<int>* fds, FrameError* error, AParcel** parcel);
    // After a Partial: how long the reader may let more of the frame gather before it reads
    // again. A peer that sends a frame in small pieces is read in larger ones, so that the CPU
    // a byte costs does not depend on how the peer paces its bytes.
    std::chrono::microseconds readAgainAfter() const;
    // When the frame partly read began, and when its last bytes came; false when none is.
    bool partialSince(std::chrono::steady_clock::time_point* begun,
                      std::chrono::steady_clock::time_point* lastBytes) const;

    // A send that cannot go on for this long fails, and stalled() says so from then on: a
    // peer that takes no more bytes must not hold the sending thread.
    void setSendDeadline(int seconds);
    bool stalled() const { return mStalled.load(std::memory_order_relaxed); }

    // A connection opened for calls must carry its first frame by `by`.
    // Counted from now: the hello that asked for it is not one.
    void expectFirstFrameBy(std::chrono::steady_clock::time_point by) {
        mFirstFrameBy = by;
        mCarried = false;
    }
    // When the first frame is due, or time_point::max() once one came (or none is due).
    std::chrono::steady_clock::time_point firstFrameDue() const {
        return mCarried ? std::chrono::steady_clock::time_point::max() : mFirstFrameBy;
    }

    // Something that lives as long as the connection (what admitted it, say).
    void keep(std::shared_ptr<void> kept) { mKept = std::move(kept); }

    // Wakes a reader with end of file, from any thread; the descriptor stays open until the
    // last user lets go, so its number cannot be reused under a reader.
    void shutdown();

  private:
    struct Partial;
    Received readSome(Frame* frame, std::vector<int>* fds, FrameError* error, AParcel** parcel);

    int mFd;
    PeerCredentials mPeer;
    std::unique_ptr<Partial> mPartial;
    std::shared_ptr<void> mKept;
    std::atomic<bool> mStalled{false};
    int mSendDeadlineSeconds = 0;
    std::chrono::steady_clock::time_point mFirstFrameBy =
        std::chrono::steady_clock::time_point::max();
    bool mCarried = false;
    std::vector<uint8_t> mUnsent;
    size_t mUnsentAt = 0;
    size_t mUnsentRoom = 0;
    std::chrono::steady_clock::time_point mUnsentDeadline;
};

}  // namespace binder_impl
