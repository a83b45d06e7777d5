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

bool IsValidDeviceType(int type) {
    return static_cast<unsigned int>(type) <= 1u;
}

}  // namespace

void ThreadLock(int type) {
    if (!IsValidDeviceType(type)) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "lock invalid device type %d", type);
        return;
    }
    pthread_mutex_lock(&connectLock);
}

void ThreadUnLock(int type) {
    if (!IsValidDeviceType(type)) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "unlock invalid device type %d", type);
        return;
    }
    pthread_mutex_unlock(&connectLock);
}

bool LockConnection() {
    if (tInDeviceTeardown) {
        return false;
    }
    pthread_mutex_lock(&connectLock);
    return true;
}

void UnlockConnection() {
    pthread_mutex_unlock(&connectLock);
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

ConnectionGuard::ConnectionGuard() {
    pthread_mutex_lock(&connectLock);
}

ConnectionGuard::~ConnectionGuard() {
    pthread_mutex_unlock(&connectLock);
}

}  // namespace VIR_AUDIO_REMOTE
