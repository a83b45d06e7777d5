// Starting a program's own thread: never by an exception, and with the system's refusal handed
// back, so that the program can say so once and go on, or end, as it sees fit.
#pragma once

#include <pthread.h>

#include <functional>

namespace toolkit {

// Runs `body` on a new joinable thread named `name` (at most 15 characters), kept in `thread`.
// 0 when it runs; otherwise the system's error number, and nothing was started.
int startThread(const char* name, std::function<void()> body, pthread_t* thread);
// The same for a thread nobody joins.
int startDetachedThread(const char* name, std::function<void()> body);

// For tests: every later start fails with `error` as the system would refuse it (0: they work
// again).
void failThreadStartsForTesting(int error);

}  // namespace toolkit
