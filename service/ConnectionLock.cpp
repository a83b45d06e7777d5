// connectLock: the one lock over the client callback, held across every call to the client.
#include "service/ConnectionLock.h"

#include <pthread.h>

#include <android/log.h>

#include "service/AudioRemoteConnect.h"

namespace VIR_AUDIO_REMOTE {
namespace {

constexpr const char* kLogTag = "KORVA_AUDIO_SERVER";

// Never destroyed: upcalls from device threads may still arrive while the process exits.
pthread_mutex_t connectLock = PTHREAD_MUTEX_INITIALIZER;

thread_local bool tInDeviceTeardown = false;
thread_local bool tHoldsConnectLock = false;

void Lock() {
    pthread_mutex_lock(&connectLock);
    tHoldsConnectLock = true;
}

void Unlock() {
    tHoldsConnectLock = false;
    pthread_mutex_unlock(&connectLock);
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
    Lock();
}

void ThreadUnLock(int type) {
    if (!IsValidDeviceType(type)) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "unlock invalid device type %d", type);
        return;
    }
    Unlock();
}

bool LockConnection() {
    if (tInDeviceTeardown || tHoldsConnectLock) {
        return false;
    }
    Lock();
    return true;
}

void UnlockConnection() {
    Unlock();
}

bool ConnectLockHeldHere() {
    return tHoldsConnectLock;
}

bool InDeviceTeardown() {
    return tInDeviceTeardown;
}

DeviceTeardownScope::DeviceTeardownScope() : mPrevious(tInDeviceTeardown) {
    tInDeviceTeardown = true;
}

DeviceTeardownScope::~DeviceTeardownScope() {
    tInDeviceTeardown = mPrevious;
}

ConnectionGuard::ConnectionGuard() : mLocked(!tHoldsConnectLock) {
    if (mLocked) {
        Lock();
    }
}

ConnectionGuard::~ConnectionGuard() {
    if (mLocked) {
        Unlock();
    }
}

}  // namespace VIR_AUDIO_REMOTE
