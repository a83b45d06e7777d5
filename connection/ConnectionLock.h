// connectLock and everything about it: who takes it, how its waiters wait, the teardown state
// and the nested-call rule.
//
// Lock order, outermost first, the same on every path:
//   1. the device load lock (DeviceLoadGuard, service/DeviceSlot.h): loads, and every close;
//   2. connectLock: the client callback, held across each call to the client;
//   3. the device slot's own mutex: a few assignments, never held across a call.
// Nothing waits for a lock of a lower number while holding one of a higher number. connectLock
// is never held while waiting for the load lock, so a device that makes upcalls from inside
// init cannot deadlock against a teardown that waits for the load to finish.
//
// Teardown: from the moment a close of the device begins until it has ended, an upcall that
// arrives, or that is already waiting for connectLock, returns at once as if no client were
// registered. A device that stops and joins its threads in deinit or close therefore finishes,
// even while one of them was about to make an upcall.
#pragma once

#include <android-base/thread_annotations.h>

namespace VIR_AUDIO_REMOTE {

// connectLock as the compiler's lock analysis names it (ConnectLock()): the functions and the
// guard below take and release it, and what it guards says so. It holds nothing itself; the
// lock is in ConnectionLock.cpp, whose own code the analysis is told to trust.
class CAPABILITY("mutex") ConnectLockCapability {};
ConnectLockCapability& ConnectLock();

// Lock / unlock connectLock for a device type; only 0 and 1 are valid. An invalid type only
// warns, and its lock and unlock stay a pair, which is how the analysis counts them.
void ThreadLock(int type) ACQUIRE(ConnectLock());
void ThreadUnLock(int type) RELEASE(ConnectLock());

// True while the calling thread holds connectLock. Binder hands a nested call to the thread
// that waits for the outer one, so a client that calls the service from inside its answer to
// an upcall arrives on the very thread that holds connectLock for that upcall: taking it
// again there would deadlock.
bool ConnectLockHeldHere();

// True on a thread that runs the device's deinit/close for a teardown.
bool InDeviceTeardown();

// connectLock for one call to the client, true when taken. Not taken on a thread that already
// holds it or that runs a teardown, nor while any teardown of the device is under way; a
// waiter is released as soon as a teardown begins. The caller then answers as with no client.
bool LockForUpcall() TRY_ACQUIRE(true, ConnectLock());
void UnlockAfterUpcall() RELEASE(ConnectLock());

// Holds connectLock for one of the library's own short steps on the connection state. On a
// thread that already holds it the step is covered by that hold, so it is not taken again.
class SCOPED_CAPABILITY ConnectionGuard {
  public:
    ConnectionGuard() ACQUIRE(ConnectLock());
    ~ConnectionGuard() RELEASE();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  private:
    bool mLocked;
};

// While alive, the device is being torn down: upcalls waiting for connectLock are released,
// new ones return at once, and the calling thread counts as a teardown thread. Nests.
class DeviceTeardownScope {
  public:
    DeviceTeardownScope();
    ~DeviceTeardownScope();
    DeviceTeardownScope(const DeviceTeardownScope&) = delete;
    DeviceTeardownScope& operator=(const DeviceTeardownScope&) = delete;

  private:
    bool mPrevious;
};

}  // namespace VIR_AUDIO_REMOTE
