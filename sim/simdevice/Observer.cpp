/*
 * Hands device events to one registered callback, on the thread where each event happened. The
 * three report functions fill in an event and pass it to a common helper, which adds the kernel
 * thread id and calls the observer under the mutex that also guards registration. Reports from
 * different threads therefore reach the observer one at a time.
 */
#include "Observer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace simdevice {

namespace {

std::mutex gMutex;
sim_device_observer gObserver = nullptr;
void* gContext = nullptr;

uint64_t monotonicNs(std::chrono::steady_clock::time_point t) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The observer must not call setObserver or cause another report on the same thread, since the
// mutex it runs under is not recursive.
void report(sim_device_event& event) {
    event.thread = static_cast<int32_t>(syscall(SYS_gettid));
    // Held while the observer runs, so that once setObserver(null) returns nobody is called.
    std::lock_guard<std::mutex> lock(gMutex);
    if (gObserver != nullptr)
        gObserver(&event, gContext);
}

}  // namespace

void setObserver(sim_device_observer observer, void* context) {
    std::lock_guard<std::mutex> lock(gMutex);
    gObserver = observer;
    gContext = context;
}

void reportUpcall(const char* name, std::chrono::steady_clock::time_point begin,
                  std::chrono::steady_clock::time_point end, const EventFields& fields) {
    sim_device_event event{
        SIM_DEVICE_EVENT_UPCALL, name, fields.serviceId,   fields.buffer,   fields.result,
        fields.matched,          0,    monotonicNs(begin), monotonicNs(end)};
    report(event);
}

// A step is a moment, not a span, so begin and end carry the same time.
void reportStep(const char* name, const char* serviceId) {
    const uint64_t now = monotonicNs(std::chrono::steady_clock::now());
    sim_device_event event{SIM_DEVICE_EVENT_STEP, name, serviceId, -1, 0, 0, 0, now, now};
    report(event);
}

void reportEntry(const char* name, std::chrono::steady_clock::time_point begin,
                 std::chrono::steady_clock::time_point end) {
    sim_device_event event{SIM_DEVICE_EVENT_ENTRY, name, "", -1, 0, 0, 0, monotonicNs(begin),
                           monotonicNs(end)};
    report(event);
}

}  // namespace simdevice
