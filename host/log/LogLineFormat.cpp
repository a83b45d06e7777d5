#include "LogLineFormat.h"

#include <android/log.h>

#include <cstdio>
#include <cstring>

namespace host_log {
namespace {

// Lines come in bursts within the same second: the local time is worked out once per second
// and thread, since that is most of the cost of formatting a short line.
const char* secondsStamp(time_t seconds) {
    thread_local time_t tCachedSeconds = -1;
    thread_local char tCachedStamp[32] = "";
    if (seconds != tCachedSeconds) {
        struct tm local {};
        localtime_r(&seconds, &local);
        if (strftime(tCachedStamp, sizeof tCachedStamp, "%m-%d %H:%M:%S", &local) == 0) {
            tCachedStamp[0] = '\0';
        }
        tCachedSeconds = seconds;
    }
    return tCachedStamp;
}

}  // namespace

char priorityLetter(int priority) {
    static const char kLetters[] = "VDIWEF";
    if (priority < ANDROID_LOG_VERBOSE || priority > ANDROID_LOG_FATAL) {
        return '?';
    }
    return kLetters[priority - ANDROID_LOG_VERBOSE];
}

size_t formatLogLine(char* out, size_t capacity, const timespec& when, pid_t pid, pid_t tid,
                     int priority, const char* tag, const char* message) {
    const char* stamp = secondsStamp(when.tv_sec);
    int used = snprintf(out, capacity, "%s.%03ld %5d %5d %c %s: ", stamp,
                        static_cast<long>(when.tv_nsec / 1000000), static_cast<int>(pid),
                        static_cast<int>(tid), priorityLetter(priority), tag);
    size_t length = used < 0 ? 0 : static_cast<size_t>(used);
    // Room is always kept for the newline, even when the prefix alone fills the buffer.
    if (length > capacity - 2) {
        length = capacity - 2;
    }
    size_t text = strlen(message);
    if (text > capacity - 2 - length) {
        text = capacity - 2 - length;
    }
    memcpy(out + length, message, text);
    length += text;
    out[length++] = '\n';
    out[length] = '\0';
    return length;
}

}  // namespace host_log
