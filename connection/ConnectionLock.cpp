// connectLock: the one lock over the client callback, held across every call to the client.
#include "connection/ConnectionLock.h"

#include <pthread.h>
#include <time.h>

#include <cstdint>

#include <android/log.h>

#include "LogTag.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/DeviceType.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// A plain, non-recursive lock whose waiters can be sent away: an upcall waiting for it during a
// teardown must give up, which a bare mutex cannot offer. Statically initialised and never
// destroyed: upcalls from device threads may still arrive while the process exits.
//
// Waiters queue in arrival order. A released lock is free for whoever comes first, the
// releasing thread included, which keeps back-to-back callers from paying a thread switch on
// every call; but once the first waiter has waited a millisecond (ten are an audio period), the
// release hands the lock straight to it, so no device thread starves while others keep calling.
constexpr int64_t kLongestWaitNs = 1000 * 1000;

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The state's own mutex, as the lock analysis sees it.
class CAPABILITY("mutex") StateMutex {
  public:
    void lock() ACQUIRE() { pthread_mutex_lock(&mMutex); }
    void unlock() RELEASE() { pthread_mutex_unlock(&mMutex); }
    // Gives the mutex back while it waits, and has it again when it returns.
    void wait(pthread_cond_t* woken) REQUIRES(this) { pthread_cond_wait(woken, &mMutex); }

  private:
    pthread_mutex_t mMutex = PTHREAD_MUTEX_INITIALIZER;
};

struct Waiter;

struct ConnectLockState {
    StateMutex mutex;
    bool held GUARDED_BY(mutex) = false;
    Waiter* first GUARDED_BY(mutex) = nullptr;
    Waiter* last GUARDED_BY(mutex) = nullptr;
    int teardowns GUARDED_BY(mutex) = 0;
};

ConnectLockState connectLock;

struct Waiter {
    pthread_cond_t woken = PTHREAD_COND_INITIALIZER;
    int64_t since GUARDED_BY(connectLock.mutex) = 0;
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

// Lets the lock go: to the first waiter if it has waited long enough, else free, with the first
// waiter woken to try for it.
void LetGo(bool handOverNow) REQUIRES(connectLock.mutex) {
    Waiter* first = connectLock.first;
    if (first != nullptr && (handOverNow || NowNs() - first->since >= kLongestWaitNs)) {
        Unqueue(first);
        first->handedOver = true;
        pthread_cond_signal(&first->woken);
        return;
    }
    connectLock.held = false;
    if (first != nullptr)
        pthread_cond_signal(&first->woken);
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
        connectLock.held = true;
        acquired = true;
    } else {
        Waiter self;
        self.since = NowNs();
        Enqueue(&self);
        for (;;) {
            if (self.handedOver) {
                acquired = !SentAway(giveUpOnTeardown);
                if (!acquired)
                    LetGo(true);
                break;
            }
            if (SentAway(giveUpOnTeardown)) {
                Unqueue(&self);
                // A wake-up meant for this waiter goes on to the next one.
                if (!connectLock.held && connectLock.first != nullptr)
                    pthread_cond_signal(&connectLock.first->woken);
                break;
            }
            if (!connectLock.held && connectLock.first == &self) {
                Unqueue(&self);
                connectLock.held = true;
                acquired = true;
                break;
            }
            // Woken by a release, a hand-over, or a teardown beginning or ending.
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
    LetGo(false);
    connectLock.mutex.unlock();
}

void ChangeTeardowns(int delta) {
    connectLock.mutex.lock();
    connectLock.teardowns += delta;
    // Every waiter re-checks: those of upcalls leave.
    for (Waiter* w = connectLock.first; w != nullptr; w = w->next) {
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
