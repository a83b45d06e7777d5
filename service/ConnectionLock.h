// Internal access to connectLock for the library's own files.
#pragma once

namespace VIR_AUDIO_REMOTE {

// Takes connectLock, whatever the device type. Returns false without touching the lock on a
// thread inside device teardown (the device called back from deinit/close, where connectLock
// may already be held by this thread); the caller then behaves as if no callback were
// registered.
bool LockConnection();
void UnlockConnection();

// True on a thread that runs the device's deinit/close for its teardown.
bool InDeviceTeardown();

// Marks the calling thread as tearing the device down while alive; nests.
class DeviceTeardownScope {
  public:
    DeviceTeardownScope();
    ~DeviceTeardownScope();
    DeviceTeardownScope(const DeviceTeardownScope&) = delete;
    DeviceTeardownScope& operator=(const DeviceTeardownScope&) = delete;

  private:
    bool mPrevious;
};

// Holds connectLock for one of the library's own short steps on the connection state. Never
// used from device teardown, so it takes the lock unconditionally.
class ConnectionGuard {
  public:
    ConnectionGuard();
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;
};

}  // namespace VIR_AUDIO_REMOTE
