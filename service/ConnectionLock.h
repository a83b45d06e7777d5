// Internal access to connectLock for the library's own files.
#pragma once

namespace VIR_AUDIO_REMOTE {

// Takes connectLock unconditionally. Returns false without touching the lock when the calling
// thread already holds it to tear the device down (the device called back from deinit/close);
// the caller then behaves as if no callback were registered.
bool LockConnection();
void UnlockConnection();

// True on the thread that runs the device's deinit/close under connectLock.
bool InDeviceTeardown();

}  // namespace VIR_AUDIO_REMOTE
