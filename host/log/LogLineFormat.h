// The text of one logcat "threadtime" line.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>

namespace host_log {

// Longest message text kept; longer ones are cut, as logcat cuts its payload. Together with
// the prefix a line stays within PIPE_BUF, so writes to a pipe stay whole.
constexpr size_t kMaxMessageLength = 3968;

// 'V' 'D' 'I' 'W' 'E' 'F', or '?' for priorities outside that range.
char priorityLetter(int priority);

// Writes "MM-DD HH:MM:SS.mmm  PID  TID P TAG: message\n" into out (capacity >= 2), cutting the
// message so that the line fits. Returns the line's length without the terminating NUL.
size_t formatLogLine(char* out, size_t capacity, const timespec& when, pid_t pid, pid_t tid,
                     int priority, const char* tag, const char* message);

}  // namespace host_log
