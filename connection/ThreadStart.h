// Starting a thread of the library: never by an exception, and with the system's refusal
// handed back, so that the caller goes on without the thread.
#pragma once

#include <pthread.h>

#include <functional>

namespace VIR_AUDIO_REMOTE {

// Runs `body` on a new joinable thread named `name` (at most 15 characters), kept in `thread`.
// 0 when it runs; otherwise the system's error number, and nothing was started. Call it with
// no lock held that the new thread or the caller's failure path would need.
int StartThread(const char* name, std::function<void()> body, pthread_t* thread);

// For tests: every later start fails with `error` as the system would refuse it (0: they
// work again).
void FailThreadStartsForTesting(int error);

}  // namespace VIR_AUDIO_REMOTE
