// __android_log_print and friends on Linux: one logcat-style line on stderr per call.
#include <android/log.h>

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <host/log_capture.h>

#include "CaptureRegistry.h"
#include "LogLineFormat.h"
#include "PrintFilter.h"

namespace host_log {
namespace {

// ANDROID_LOG_DEFAULT (or lower) means "no override": the filter from the environment applies.
std::atomic<int> gMinPrintOverride{ANDROID_LOG_DEFAULT};

// Read once, and never destroyed so that logging keeps working during exit.
const PrintFilter& environmentFilter() {
    static const auto* filter = new PrintFilter(parsePrintFilter(getenv("ANDROID_LOG_TAGS")));
    return *filter;
}

bool printable(int priority, const char* tag) {
    const int minimum = gMinPrintOverride.load(std::memory_order_relaxed);
    if (minimum > ANDROID_LOG_DEFAULT) {
        return minimum < ANDROID_LOG_SILENT && priority >= minimum;
    }
    return environmentFilter().prints(priority, tag);
}

// Both ids cost a system call, and only fork changes them: the child's only thread is the one
// that forked, so resetting its ids there is enough.
std::atomic<pid_t> gProcessId{0};
thread_local pid_t tThreadId = 0;

void forgetIdsAfterFork() {
    gProcessId.store(0, std::memory_order_relaxed);
    tThreadId = 0;
}

pid_t currentProcessId() {
    // Registered before the id is first kept, so no fork can copy a kept id unseen.
    static const bool watchingForks = pthread_atfork(nullptr, nullptr, forgetIdsAfterFork) == 0;
    pid_t pid = gProcessId.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        if (watchingForks) {
            gProcessId.store(pid, std::memory_order_relaxed);
        }
    }
    return pid;
}

pid_t currentThreadId() {
    if (tThreadId == 0) {
        tThreadId = static_cast<pid_t>(syscall(SYS_gettid));
    }
    return tThreadId;
}

// One write for the whole line keeps lines of different threads apart.
int writeLine(const char* line, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(STDERR_FILENO, line + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(length);
}

int emit(int priority, const char* tag, const char* text, bool print) {
    try {
        if (anyCaptureActive()) {
            recordInCaptures(priority, tag, text);
        }
    } catch (...) {
        // Out of memory in a capture must not take the caller down; the line still prints.
    }
    if (!print) {
        return 0;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char line[kMaxMessageLength + 128];
    const size_t length = formatLogLine(line, sizeof line, now, currentProcessId(),
                                        currentThreadId(), priority, tag, text);
    return writeLine(line, length);
}

}  // namespace

int setMinPrintPriority(int priority) {
    return gMinPrintOverride.exchange(priority);
}

}  // namespace host_log

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (tag == nullptr) {
        tag = "";
    }
    if (text == nullptr) {
        text = "";
    }
    const bool print = host_log::printable(prio, tag);
    if (!print && !host_log::anyCaptureActive()) {
        return 0;
    }
    // Captures see the same, possibly cut, text that is printed.
    char cut[host_log::kMaxMessageLength + 1];
    snprintf(cut, sizeof cut, "%s", text);
    return host_log::emit(prio, tag, cut, print);
}

extern "C" int __android_log_is_loggable(int prio, const char* tag, int /*default_prio*/) {
    // Captures see every line, so while one is alive every line counts as loggable.
    return host_log::printable(prio, tag != nullptr ? tag : "") || host_log::anyCaptureActive();
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    if (tag == nullptr) {
        tag = "";
    }
    const bool print = host_log::printable(prio, tag);
    // Filtered out and nobody capturing: skip the formatting, which is most of the cost.
    if (!print && !host_log::anyCaptureActive()) {
        return 0;
    }
    char text[host_log::kMaxMessageLength + 1];
    if (fmt == nullptr || vsnprintf(text, sizeof text, fmt, ap) < 0) {
        text[0] = '\0';
    }
    return host_log::emit(prio, tag, text, print);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int result = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return result;
}
