// connectLock: the one lock over the client callback, held across every call to the client.
#include "service/ConnectionLock.h"

#include <pthread.h>

#include <android/log.h>

#include "service/AudioRemoteConnect.h"
#include "service/LogTag.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// A plain, non-recursive lock whose waiters can be sent away: an upcall waiting for it during a
// teardown must give up, which a bare mutex cannot offer. Statically initialised and never
// destroyed: upcalls from device threads may still arrive while the process exits.
struct ConnectLockState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t released = PTHREAD_COND_INITIALIZER;
    bool held = false;
    int teardowns = 0;
};

ConnectLockState connectLock;

thread_local bool tInDeviceTeardown = false;
thread_local bool tHoldsConnectLock = false;

// Waits for the lock; with giveUpOnTeardown, returns false instead once a teardown is under way.
bool Acquire(bool giveUpOnTeardown) {
    pthread_mutex_lock(&connectLock.mutex);
    while (connectLock.held && !(giveUpOnTeardown && connectLock.teardowns > 0)) {
        pthread_cond_wait(&connectLock.released, &connectLock.mutex);
    }
    const bool acquired = !(giveUpOnTeardown && connectLock.teardowns > 0);
    if (acquired) {
        connectLock.held = true;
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
    connectLock.held = false;
    pthread_mutex_unlock(&connectLock.mutex);
    pthread_cond_signal(&connectLock.released);
}

void ChangeTeardowns(int delta) {
    pthread_mutex_lock(&connectLock.mutex);
    connectLock.teardowns += delta;
    pthread_mutex_unlock(&connectLock.mutex);
    // Every waiter re-checks: those of upcalls leave.
    pthread_cond_broadcast(&connectLock.released);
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
