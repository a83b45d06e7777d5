#include "connection/ClientCallWatchdog.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <android/log.h>

#include "LogTag.h"
#include "connection/Mutex.h"
#include "connection/ThreadStart.h"

namespace VIR_AUDIO_REMOTE {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDefaultPeriod{5000};

std::chrono::milliseconds PeriodFromEnvironment() {
    const char* text = std::getenv("AUDIOREMOTE_CLIENT_CALL_WATCHDOG_MS");
    if (text == nullptr || *text == '\0') {
        return kDefaultPeriod;
    }
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (*end != '\0' || ms <= 0) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag,
                            "AUDIOREMOTE_CLIENT_CALL_WATCHDOG_MS=%s is not a positive number, "
                            "using %lld",
                            text, static_cast<long long>(kDefaultPeriod.count()));
        return kDefaultPeriod;
    }
    return std::chrono::milliseconds(ms);
}

// Never destroyed: the watchdog thread and device threads may outlive static destruction.
// A call does not wake the thread: while calls keep coming it wakes once a period, or when the
// earliest report is due, and only a call that finds it asleep with nothing to watch wakes it.
struct Watchdog {
    // A call being watched, and when it is reported next.
    struct Pending {
        const ClientCallWatch* watch;
        Clock::time_point nextReport;
    };

    Mutex mutex;
    std::condition_variable changed;
    std::vector<Pending> pending GUARDED_BY(mutex);
    std::chrono::milliseconds period GUARDED_BY(mutex) = PeriodFromEnvironment();
    // When the thread wakes next by itself; max while it sleeps until a call wakes it.
    Clock::time_point wakeAt GUARDED_BY(mutex) = Clock::time_point::max();
    // The first call starts the thread, before it takes connectLock and without the mutex.
    enum class Thread { kNotStarted, kStarting, kRunning, kFailed };
    Thread state GUARDED_BY(mutex) = Thread::kNotStarted;
    bool stopping GUARDED_BY(mutex) = false;
    // Joined at exit, once `stopping` is set; set once, by the thread that started it.
    pthread_t thread{};

    // Logs every watch that is due and moves its next report one period on. After a wake-up
    // that found no call pending, a second one that finds none sleeps until a call comes.
    void run() {
        MutexLock lock(mutex);
        bool foundNone = false;
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = now + period;
            for (Pending& call : pending) {
                if (call.nextReport <= now) {
                    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                        now - call.watch->started());
                    __android_log_print(
                        ANDROID_LOG_ERROR, kLogTag, "%s: the client has not answered for %lld ms",
                        call.watch->upcall(), static_cast<long long>(waited.count()));
                    call.nextReport += period;
                }
                next = std::min(next, call.nextReport);
            }
            if (pending.empty() && foundNone) {
                next = Clock::time_point::max();
            }
            foundNone = pending.empty();
            wakeAt = next;
            if (next == Clock::time_point::max()) {
                lock.wait(changed);
            } else {
                lock.waitUntil(changed, next);
            }
        }
    }
};

Watchdog& TheWatchdog() {
    static Watchdog* watchdog = new Watchdog;
    return *watchdog;
}

// No thread of the library outlives the process's exit handlers: leak checkers and unloaders
// look at every thread still there. Calls watched afterwards are simply not reported.
void StopWatchdog() {
    Watchdog& w = TheWatchdog();
    bool running = false;
    {
        MutexLock lock(w.mutex);
        w.stopping = true;
        running = w.state == Watchdog::Thread::kRunning;
    }
    w.changed.notify_all();
    if (running) {
        pthread_join(w.thread, nullptr);
    }
}

}  // namespace

std::chrono::milliseconds ClientCallWatchdogPeriod() {
    Watchdog& w = TheWatchdog();
    MutexLock lock(w.mutex);
    return w.period;
}

void SetClientCallWatchdogPeriod(std::chrono::milliseconds period) {
    Watchdog& w = TheWatchdog();
    MutexLock lock(w.mutex);
    w.period = period;
}

void StartClientCallWatchdog() {
    // Every call asks; only the first one on goes further.
    static std::atomic<bool> asked{false};
    if (asked.load(std::memory_order_acquire) || asked.exchange(true)) {
        return;
    }
    Watchdog& w = TheWatchdog();
    {
        MutexLock lock(w.mutex);
        w.state = Watchdog::Thread::kStarting;
    }
    pthread_t thread{};
    const int rc = StartThread(
        kClientCallWatchdogThreadName, [&w] { w.run(); }, &thread);
    {
        MutexLock lock(w.mutex);
        w.thread = thread;
        w.state = rc == 0 ? Watchdog::Thread::kRunning : Watchdog::Thread::kFailed;
    }
    if (rc != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: cannot start a thread (%s): calls to the client go on without "
                            "a watchdog",
                            kClientCallWatchdogThreadName, strerror(rc));
        return;
    }
    // Calls watched meanwhile are reported once it runs.
    w.changed.notify_one();
    std::atexit(StopWatchdog);
}

ClientCallWatch::ClientCallWatch(const char* upcall) : mUpcall(upcall), mStarted(Clock::now()) {
    Watchdog& w = TheWatchdog();
    MutexLock lock(w.mutex);
    if (w.state == Watchdog::Thread::kFailed) {
        return;
    }
    const Clock::time_point nextReport = mStarted + w.period;
    w.pending.push_back(Watchdog::Pending{this, nextReport});
    // Only a report due before the thread wakes by itself needs it now: the first call after
    // it went to sleep, or one made after the period was shortened.
    if (nextReport < w.wakeAt) {
        w.wakeAt = nextReport;
        w.changed.notify_one();
    }
}

ClientCallWatch::~ClientCallWatch() {
    Watchdog& w = TheWatchdog();
    MutexLock lock(w.mutex);
    w.pending.erase(
        std::remove_if(w.pending.begin(), w.pending.end(),
                       [this](const Watchdog::Pending& call) { return call.watch == this; }),
        w.pending.end());
}

}  // namespace VIR_AUDIO_REMOTE
