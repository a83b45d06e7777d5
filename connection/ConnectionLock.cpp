// connectLock: the one lock over the client callback, held across every call to the client.
#include "connection/ConnectionLock.h"

#include <pthread.h>
#include <time.h>

#include <cstdint>

#include <android/log.h>

#include "LogTag.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/DeviceType.h"
#include "connection/SwitchPoints.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// A plain, non-recursive lock whose waiters can be sent away: an upcall waiting for it during a
// teardown must give up, which a bare mutex cannot offer. Statically initialised and never
// destroyed: upcalls from device threads may still arrive while the process exits.
//
// Waiters take it in order of arrival: a release hands it straight to the first waiter, and a
// thread that asks while others wait queues behind them, the releasing thread included. A
// back-to-back caller thus pays one wake-up per hand-off, and no device thread waits for more
// than the calls that were ahead of it.
//
// A waiter handed the lock may not get a CPU for milliseconds on a busy system, and everyone
// behind it would wait as well. So a hand-off not taken up within kHandOffGraceNs (ten times a
// usual wake-up, a twentieth of an audio period) goes to whoever asks next; the late waiter
// goes back to the head of the queue.
constexpr int64_t kHandOffGraceNs = 500 * 1000;

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return switch_point::MonotonicNs(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
}

// The state's own mutex, as the lock analysis sees it.
class CAPABILITY("mutex") StateMutex {
  public:
    void lock() ACQUIRE() {
        switch_point::BeforeLock(this);
        pthread_mutex_lock(&mMutex);
    }
    void unlock() RELEASE() {
        pthread_mutex_unlock(&mMutex);
        switch_point::AfterUnlock(this);
    }
    // Gives the mutex back while it waits, and has it again when it returns.
    void wait(pthread_cond_t* woken) REQUIRES(this) {
        if (!switch_point::WaitInstead(woken, this, &Unlock, &Relock, &mMutex)) {
            pthread_cond_wait(woken, &mMutex);
        }
    }

  private:
    static void Unlock(void* mutex) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }
    static void Relock(void* mutex) { pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex)); }

    pthread_mutex_t mMutex = PTHREAD_MUTEX_INITIALIZER;
};

struct Waiter;

struct ConnectLockState {
    StateMutex mutex;
    bool held GUARDED_BY(mutex) = false;
    Waiter* first GUARDED_BY(mutex) = nullptr;
    Waiter* last GUARDED_BY(mutex) = nullptr;
    // A waiter handed the lock that has not woken to take it yet, and since when.
    Waiter* heir GUARDED_BY(mutex) = nullptr;
    int64_t handedAt GUARDED_BY(mutex) = 0;
    int teardowns GUARDED_BY(mutex) = 0;
};

ConnectLockState connectLock;

struct Waiter {
    pthread_cond_t woken = PTHREAD_COND_INITIALIZER;
    bool handedOver GUARDED_BY(connectLock.mutex) = false;
    Waiter* next GUARDED_BY(connectLock.mutex) = nullptr;
};

thread_local bool tInDeviceTeardown = false;
thread_local bool tHoldsConnectLock = false;

// The rest run with the state's mutex held.
void Enqueue(Waiter* waiter) REQUIRES(connectLock.mutex) {
    if (connectLock.last != nullptr)
        connectLock.last->next = waiter;
    else
        connectLock.first = waiter;
    connectLock.last = waiter;
}

void EnqueueFirst(Waiter* waiter) REQUIRES(connectLock.mutex) {
    waiter->next = connectLock.first;
    connectLock.first = waiter;
    if (connectLock.last == nullptr)
        connectLock.last = waiter;
}

void Unqueue(Waiter* waiter) REQUIRES(connectLock.mutex) {
    Waiter** link = &connectLock.first;
    Waiter* previous = nullptr;
    while (*link != nullptr && *link != waiter) {
        previous = *link;
        link = &(*link)->next;
    }
    if (*link == nullptr)
        return;
    *link = waiter->next;
    if (connectLock.last == waiter)
        connectLock.last = previous;
}

// Lets the lock go: to the first waiter, or free when nobody waits.
void LetGo() REQUIRES(connectLock.mutex) {
    Waiter* first = connectLock.first;
    if (first == nullptr) {
        connectLock.held = false;
        return;
    }
    Unqueue(first);
    first->next = nullptr;
    first->handedOver = true;
    connectLock.heir = first;
    connectLock.handedAt = NowNs();
    switch_point::Notified(&first->woken);
    pthread_cond_signal(&first->woken);
}

// Takes back a hand-off that its waiter has left untaken too long.
bool TakeOverLateHandOff() REQUIRES(connectLock.mutex) {
    Waiter* late = connectLock.heir;
    if (late == nullptr || NowNs() - connectLock.handedAt < kHandOffGraceNs)
        return false;
    late->handedOver = false;
    connectLock.heir = nullptr;
    EnqueueFirst(late);
    return true;
}

bool SentAway(bool giveUpOnTeardown) REQUIRES(connectLock.mutex) {
    return giveUpOnTeardown && connectLock.teardowns > 0;
}

// Waits for the lock; with giveUpOnTeardown, returns false instead once a teardown is under way.
bool Acquire(bool giveUpOnTeardown) {
    connectLock.mutex.lock();
    bool acquired = false;
    if (SentAway(giveUpOnTeardown)) {
        // An upcall during a teardown is answered as with no client.
    } else if (!connectLock.held) {
        // Free means nobody waits: a release hands the lock on while anyone does.
        connectLock.held = true;
        acquired = true;
    } else if (TakeOverLateHandOff()) {
        acquired = true;
    } else {
        Waiter self;
        Enqueue(&self);
        for (;;) {
            if (self.handedOver) {
                connectLock.heir = nullptr;
                acquired = !SentAway(giveUpOnTeardown);
                if (!acquired)
                    LetGo();
                break;
            }
            if (SentAway(giveUpOnTeardown)) {
                Unqueue(&self);
                break;
            }
            // Woken by a hand-over, or a teardown beginning or ending. A hand-over taken back
            // left this waiter first in the queue again.
            connectLock.mutex.wait(&self.woken);
        }
        pthread_cond_destroy(&self.woken);
    }
    connectLock.mutex.unlock();
    if (acquired) {
        tHoldsConnectLock = true;
    }
    return acquired;
}

void Release() {
    tHoldsConnectLock = false;
    connectLock.mutex.lock();
    LetGo();
    connectLock.mutex.unlock();
}

void ChangeTeardowns(int delta) {
    connectLock.mutex.lock();
    connectLock.teardowns += delta;
    // Every waiter re-checks: those of upcalls leave.
    for (Waiter* w = connectLock.first; w != nullptr; w = w->next) {
        switch_point::Notified(&w->woken);
        pthread_cond_signal(&w->woken);
    }
    connectLock.mutex.unlock();
}

}  // namespace

// connectLock's own code: the analysis cannot follow a lock made of a flag and a queue, so it
// trusts what ThreadLock, ThreadUnLock, the upcall's lock and ConnectionGuard say they do, and
// checks their callers.

ConnectLockCapability& ConnectLock() {
    static ConnectLockCapability capability;
    return capability;
}

void ThreadLock(int type) NO_THREAD_SAFETY_ANALYSIS {
    if (!IsValidDeviceType(type)) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "lock invalid device type %d", type);
        return;
    }
    Acquire(false);
}

void ThreadUnLock(int type) NO_THREAD_SAFETY_ANALYSIS {
    if (!IsValidDeviceType(type)) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "unlock invalid device type %d", type);
        return;
    }
    Release();
}

bool ConnectLockHeldHere() {
    return tHoldsConnectLock;
}

bool InDeviceTeardown() {
    return tInDeviceTeardown;
}

bool LockForUpcall() NO_THREAD_SAFETY_ANALYSIS {
    return !tInDeviceTeardown && !tHoldsConnectLock && Acquire(true);
}

void UnlockAfterUpcall() NO_THREAD_SAFETY_ANALYSIS {
    Release();
}

ConnectionGuard::ConnectionGuard() NO_THREAD_SAFETY_ANALYSIS : mLocked(!tHoldsConnectLock) {
    if (mLocked) {
        Acquire(false);
    }
}

ConnectionGuard::~ConnectionGuard() NO_THREAD_SAFETY_ANALYSIS {
    if (mLocked) {
        Release();
    }
}

DeviceTeardownScope::DeviceTeardownScope() : mPrevious(tInDeviceTeardown) {
    tInDeviceTeardown = true;
    ChangeTeardowns(1);
}

DeviceTeardownScope::~DeviceTeardownScope() {
    ChangeTeardowns(-1);
    tInDeviceTeardown = mPrevious;
}

}  // namespace VIR_AUDIO_REMOTE
