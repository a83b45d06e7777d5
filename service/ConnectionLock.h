// Internal access to connectLock for the library's own files.
#pragma once

namespace VIR_AUDIO_REMOTE {

// Takes connectLock, whatever the device type. Returns false without touching the lock on a
// thread inside device teardown (the device called back from deinit/close, where connectLock
// may already be held by this thread) or on a thread that already holds it; the caller then
// behaves as if no callback were registered.
bool LockConnection();
void UnlockConnection();

// True while the calling thread holds connectLock. Binder hands a nested call to the thread
// that waits for the outer one, so a client that calls the service from inside its answer to
// an upcall arrives on the very thread that holds connectLock for that upcall: taking the
// plain mutex again there would deadlock.
bool ConnectLockHeldHere();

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

// Holds connectLock for one of the library's own short steps on the connection state. On a
// thread that already holds it the step is covered by that hold, so it is not taken again.
class ConnectionGuard {
  public:
    ConnectionGuard();
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  private:
    bool mLocked;
};

}  // namespace VIR_AUDIO_REMOTE
