// The simulated remote audio device module. Its record is an ordinary hardware module record
// followed by a few host-only controls, so that a run can size the session the device plays and
// read back what the device saw. Plain C: the module is a separately loaded file.
#pragma once

#include <stdint.h>

#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tells the simulated module apart from any other module the loader may find.
#define SIM_DEVICE_MODULE_MAGIC 0x53494d41u

// The module record's name; checked before anything past the plain module record is read.
#define SIM_DEVICE_MODULE_NAME "Simulated remote audio device"

// The device's log tag.
#define SIM_DEVICE_LOG_TAG "SIM_REMOTE_AUDIO"

// The stream the device plays: 48 kHz, stereo, 16-bit PCM, 10 ms per buffer.
#define SIM_DEVICE_SAMPLE_RATE 48000u
#define SIM_DEVICE_CHANNEL_MASK 0x3u
#define SIM_DEVICE_AUDIO_FORMAT 1u
#define SIM_DEVICE_BUFFER_BYTES 1920u

typedef struct sim_device_config {
    // Buffers written and then read back by each session.
    uint32_t buffers;
    // How long a session waits for each result notification before it gives up.
    uint32_t notify_timeout_ms;
} sim_device_config;

// What the device does, as it happens, for whoever watches (a trace, say).
typedef enum sim_device_event_kind {
    // One upcall into the library, from begin to end on the session's thread.
    SIM_DEVICE_EVENT_UPCALL = 0,
    // A session step ("control session opened", ...): begin_ns == end_ns.
    SIM_DEVICE_EVENT_STEP = 1,
    // A call the library made into the device (open, init, a result notification, ...), from
    // begin to end on the library's thread.
    SIM_DEVICE_EVENT_ENTRY = 2,
} sim_device_event_kind;

typedef struct sim_device_event {
    sim_device_event_kind kind;
    // The upcall ("write_stream_buffer_cb", ...) or the step.
    const char* name;
    // The session's service id, which tells concurrent streams apart.
    const char* service_id;
    // The buffer's index for stream upcalls, else -1.
    int32_t buffer;
    // For a read: the bytes it gave.
    int32_t result;
    // For a read: 1 when exactly the bytes written at that index came back.
    int32_t matched;
    // The calling thread's id (gettid).
    int32_t thread;
    // CLOCK_MONOTONIC.
    uint64_t begin_ns;
    uint64_t end_ns;
} sim_device_event;

// Called on the device's session threads; must not call back into the device.
typedef void (*sim_device_observer)(const sim_device_event* event, void* context);

// Everything counts from module load (or the last reset) and survives the device's close.
typedef struct sim_device_stats {
    uint32_t opens;
    uint32_t inits;
    uint32_t deinits;
    uint32_t closes;

    uint32_t sessions_started;
    uint32_t sessions_running;
    // Ran the whole road: both sessions opened and closed, every buffer written and read.
    uint32_t sessions_completed;
    uint32_t sessions_failed;

    uint32_t ctrl_opened;
    uint32_t ctrl_closed;
    uint32_t params_acknowledged;
    uint32_t data_opened;
    uint32_t data_closed;
    uint32_t notifications;

    uint32_t buffers_written;
    uint32_t buffers_read;
    // Reads that returned exactly the bytes of the buffer written at the same position.
    uint32_t buffers_matched;
    uint64_t bytes_written;
    uint64_t bytes_read;

    // Every upcall into the library, timed on the calling session thread. Kept as counts in
    // fixed buckets: p50 and p99 are within 0.4% of the samples they stand for, the max exact.
    uint32_t upcalls;
    uint64_t latency_p50_ns;
    uint64_t latency_p99_ns;
    uint64_t latency_max_ns;

    // Session threads that stopped the device from inside their own upcall, which cannot join
    // themselves and were left to finish alone.
    uint32_t threads_abandoned;
    // Why the last failed session ended; empty when none failed.
    char last_failure[128];
} sim_device_stats;

typedef struct sim_device_module {
    hw_module_t common;
    uint32_t magic;
    // Applies to sessions registered from now on.
    void (*configure)(const sim_device_config* config);
    void (*get_stats)(sim_device_stats* out);
    void (*reset_stats)(void);
    // 0 once no session thread is running, -ETIMEDOUT after timeout_ms.
    int (*wait_idle)(uint32_t timeout_ms);
    // The buffer period on the device's own clock, for sessions registered from now on:
    // buffer i is written, then read back, at start + i * period_us. 0 (the default) streams
    // back to back.
    void (*set_period)(uint32_t period_us);
    // Every later event goes to `observer` (null: to nobody).
    void (*set_observer)(sim_device_observer observer, void* context);
} sim_device_module;

#ifdef __cplusplus
}
#endif
