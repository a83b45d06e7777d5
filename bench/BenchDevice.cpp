/*
 * Supplies an in-process hardware module whose device accepts every call and does no work.
 * provideBenchDevice fills the static module records and registers them; the loader then reaches
 * Open through the method table, and Open hands out the single static device. Open and Close keep
 * a shared count that openBenchDevices reports.
 */
#include "BenchDevice.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include <hardware/hardware.h>
#include <host/module_registry.h>

#include "audio_remote_hw_device.h"

namespace ar_bench {
namespace {

std::atomic<int> gOpen{0};
audio_remote_hw_device gDevice;
hw_module_t gModule;
hw_module_methods_t gMethods;

int Init(audio_remote_hw_device*) {
    return 0;
}
void Deinit(audio_remote_hw_device*) {}
int RegisterSession(const char*, const char*, int) {
    return 0;
}
int UnregisterSession(const char*, const char*, int) {
    return 0;
}
void NotifyOpenControl(int, int) {}
void NotifySetParameter(int, int, int) {}
void NotifyOpenData(int, int) {}

// Nothing is freed, since the device is a static record; closing just lowers the count.
int Close(hw_device_t*) {
    gOpen.fetch_sub(1, std::memory_order_relaxed);
    return 0;
}

// One record is enough: the library holds one device at a time.
int Open(const hw_module_t* module, const char*, hw_device_t** device) {
    // Cleared before the entries are set, so a reopened device starts fresh and any entry not
    // assigned below is null.
    std::memset(&gDevice, 0, sizeof(gDevice));
    gDevice.common.tag = HARDWARE_DEVICE_TAG;
    gDevice.common.module = const_cast<hw_module_t*>(module);
    gDevice.common.close = Close;
    gDevice.init = Init;
    gDevice.deinit = Deinit;
    gDevice.register_session = RegisterSession;
    gDevice.unregister_session = UnregisterSession;
    gDevice.notify_open_control_session_result = NotifyOpenControl;
    gDevice.notify_set_parameter_result = NotifySetParameter;
    gDevice.notify_open_data_session_result = NotifyOpenData;
    gOpen.fetch_add(1, std::memory_order_relaxed);
    *device = &gDevice.common;
    return 0;
}

}  // namespace

void provideBenchDevice() {
    static std::once_flag once;
    // Callers may come more than once or from several threads. Registration is the last step, so
    // the loader cannot see a half-filled module.
    std::call_once(once, [] {
        gMethods.open = Open;
        gModule.tag = HARDWARE_MODULE_TAG;
        gModule.id = "audio";
        gModule.name = "bench remote audio device";
        gModule.author = "bench";
        gModule.methods = &gMethods;
        host_hw::registerModule("audio", "r_connect", &gModule);
    });
}

int openBenchDevices() {
    return gOpen.load(std::memory_order_relaxed);
}

}  // namespace ar_bench
