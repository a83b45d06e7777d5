// connectLock: the one lock over the client callback, held across every call to the client.
#include "service/ConnectionLock.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include <android/log.h>

#include "service/AudioRemoteConnect.h"
#include "service/LogTag.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// A plain, non-recursive lock whose waiters can be sent away: an upcall waiting for it during a
// teardown must give up, which a bare mutex cannot offer. Statically initialised and never
// destroyed: upcalls from device threads may still arrive while the process exits.
//
// Waiters take it in order of arrival: a release hands it straight to the first waiter, and a
// thread that asks while others wait queues behind them, the releasing thread included. No
// device thread waits for more than the calls that were ahead of it.
//
// A hand-off to a sleeping thread would add a wake-up to every call while device threads call
// back to back. So the first waiter does not sleep at once: it spins for at most kHeadSpinNs
// (about one call to the client) and takes the lock without the state's mutex when it is
// handed over. The others sleep until they are first.
constexpr int64_t kHeadSpinNs = 200 * 1000;

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

struct Waiter {
    pthread_cond_t woken = PTHREAD_COND_INITIALIZER;
    // Set last by the releasing thread, which does not touch the waiter after it.
    std::atomic<bool> handedOver{false};
    bool sleeping = false;
    Waiter* next = nullptr;
};

struct ConnectLockState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool held = false;
    Waiter* first = nullptr;
    Waiter* last = nullptr;
    // Read without the mutex by a waiter that spins.
    std::atomic<int> teardowns{0};
};

ConnectLockState connectLock;

thread_local bool tInDeviceTeardown = false;
thread_local bool tHoldsConnectLock = false;

// The rest run with the state's mutex held.
void Enqueue(Waiter* waiter) {
    if (connectLock.last != nullptr)
        connectLock.last->next = waiter;
    else
        connectLock.first = waiter;
    connectLock.last = waiter;
}

void Unqueue(Waiter* waiter) {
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
void LetGo() {
    Waiter* first = connectLock.first;
    if (first == nullptr) {
        connectLock.held = false;
        return;
    }
    Unqueue(first);
    Waiter* const next = connectLock.first;
    if (first->sleeping)
        pthread_cond_signal(&first->woken);
    // From here on `first` may be gone: a spinning waiter takes the lock without the mutex.
    first->handedOver.store(true, std::memory_order_release);
    // The next in line starts spinning for its turn.
    if (next != nullptr && next->sleeping)
        pthread_cond_signal(&next->woken);
}

bool SentAway(bool giveUpOnTeardown) {
    return giveUpOnTeardown && connectLock.teardowns.load(std::memory_order_acquire) > 0;
}

// Without the mutex: true once handed the lock, false after kHeadSpinNs or on being sent away.
bool SpinForHandOver(const Waiter& self, bool giveUpOnTeardown) {
    const int64_t until = NowNs() + kHeadSpinNs;
    for (unsigned spins = 1; !self.handedOver.load(std::memory_order_acquire); ++spins) {
        CpuRelax();
        if (spins % 64 == 0 && (SentAway(giveUpOnTeardown) || NowNs() >= until))
            return false;
    }
    return true;
}

// Waits for the lock; with giveUpOnTeardown, returns false instead once a teardown is under way.
bool Acquire(bool giveUpOnTeardown) {
    pthread_mutex_lock(&connectLock.mutex);
    bool acquired = false;
    if (SentAway(giveUpOnTeardown)) {
        // An upcall during a teardown is answered as with no client.
    } else if (!connectLock.held) {
        // Free means nobody waits: a release hands the lock on while anyone does.
        connectLock.held = true;
        acquired = true;
    } else {
        Waiter self;
        Enqueue(&self);
        bool spun = false;
        for (;;) {
            if (self.handedOver.load(std::memory_order_acquire)) {
                acquired = !SentAway(giveUpOnTeardown);
                if (!acquired)
                    LetGo();
                break;
            }
            if (SentAway(giveUpOnTeardown)) {
                Unqueue(&self);
                break;
            }
            if (!spun && connectLock.first == &self) {
                spun = true;
                pthread_mutex_unlock(&connectLock.mutex);
                if (SpinForHandOver(self, giveUpOnTeardown) && !SentAway(giveUpOnTeardown)) {
                    pthread_cond_destroy(&self.woken);
                    tHoldsConnectLock = true;
                    return true;
                }
                pthread_mutex_lock(&connectLock.mutex);
                continue;
            }
            // Woken by a hand-over, by becoming first, or by a teardown beginning or ending.
            self.sleeping = true;
            pthread_cond_wait(&self.woken, &connectLock.mutex);
            self.sleeping = false;
        }
        pthread_cond_destroy(&self.woken);
    }
    pthread_mutex_unlock(&connectLock.mutex);
    if (acquired) {
        tHoldsConnectLock = true;
    }
    return acquired;
}

void Release() {
    tHoldsConnectLock = false;
    pthread_mutex_lock(&connectLock.mutex);
    LetGo();
    pthread_mutex_unlock(&connectLock.mutex);
}

void ChangeTeardowns(int delta) {
    pthread_mutex_lock(&connectLock.mutex);
    connectLock.teardowns += delta;
    // Every waiter re-checks: those of upcalls leave.
    for (Waiter* w = connectLock.first; w != nullptr; w = w->next) {
        pthread_cond_signal(&w->woken);
    }
    pthread_mutex_unlock(&connectLock.mutex);
}

bool IsValidDeviceType(int type) {
    return static_cast<unsigned int>(type) <= 1u;
}

}  // namespace

void ThreadLock(int type) {
    if (!IsValidDeviceType(type)) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "lock invalid device type %d", type);
        return;
    }
    Acquire(false);
}

void ThreadUnLock(int type) {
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

UpcallLock::UpcallLock() : mLocked(!tInDeviceTeardown && !tHoldsConnectLock && Acquire(true)) {}

void UpcallLock::unlock() {
    if (mLocked) {
        mLocked = false;
        Release();
    }
}

ConnectionGuard::ConnectionGuard() : mLocked(!tHoldsConnectLock) {
    if (mLocked) {
        Acquire(false);
    }
}

ConnectionGuard::~ConnectionGuard() {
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
