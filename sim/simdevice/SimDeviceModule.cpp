// The module file's face: the exported module record and the C entry points of the device,
// each of which keeps every exception inside the module.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <audio_remote_hw_device.h>
#include <hardware/hardware.h>
#include <simdevice/sim_device.h>

#include "DeviceLog.h"
#include "DeviceStats.h"
#include "ModuleConfig.h"
#include "NoticeBoard.h"
#include "Observer.h"
#include "SimDevice.h"

namespace simdevice {
namespace {

// The one device id that moduleOpen accepts.
constexpr const char* kDeviceName = "audio_remote_hw_if";

// One device open at a time: the notify entry points carry no device pointer.
std::mutex gDeviceMutex;
// Never destroyed: the library does not close its device at exit, and joining session
// threads while the process exits would run them against half-destroyed state.
std::shared_ptr<SimDevice>& gDevice = *new std::shared_ptr<SimDevice>();

// Returns a counted reference, so the device stays alive for the whole of the caller's work even
// if a close on another thread takes it out of gDevice meanwhile.
std::shared_ptr<SimDevice> currentDevice() {
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    return gDevice;
}

// The open device if `record` is its record.
std::shared_ptr<SimDevice> deviceFor(const void* record) {
    // The caller's pointer is only compared with the open device's record, not read through, so a
    // stale or foreign pointer does no harm in this test.
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    if (gDevice && record == gDevice->record())
        return gDevice;
    return nullptr;
}

// Passes the body's result through, and turns an exception into a log line and -EFAULT, since the
// callers on the other side are plain C function pointers.
template <typename Body>
int guarded(const char* what, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        SIM_LOGE("%s: %s", what, e.what());
    } catch (...) {
        SIM_LOGE("%s: unknown exception", what);
    }
    return -EFAULT;
}

// An entry point the library calls: guarded, and reported to the observer with its thread and
// times, so a watcher sees where each of the library's calls into the device ran.
template <typename Body>
int entry(const char* what, Body&& body) {
    const auto begin = std::chrono::steady_clock::now();
    const int rc = guarded(what, std::forward<Body>(body));
    // Reporting has a guard of its own, so an exception there is logged but cannot replace the
    // result of a call that has already done its work.
    guarded(what, [&] {
        reportEntry(what, begin, std::chrono::steady_clock::now());
        return 0;
    });
    return rc;
}

int deviceClose(hw_device_t* device) {
    return entry("close", [&] {
        std::shared_ptr<SimDevice> closing;
        {
            std::lock_guard<std::mutex> lock(gDeviceMutex);
            // The library holds a pointer to the record's common part, so this comparison relies
            // on common being the first member of the record.
            if (!gDevice || static_cast<void*>(device) != gDevice->record()) {
                SIM_LOGE("close: not the open device");
                return -EINVAL;
            }
            // From here on the other entry points find no open device, and a new open can succeed
            // even while the old sessions are still ending.
            closing.swap(gDevice);
        }
        // Done after gDeviceMutex is released: a session may be inside an upcall that registers or
        // unregisters, which needs that mutex, and joining it with the mutex held would never end.
        closing->stopSessions();
        // Drops this call's reference. If another entry point is still using the device, the
        // object goes when that call returns. The record is part of the object, so the library
        // must not use its pointer after close.
        closing.reset();
        DeviceStats::instance().add(&sim_device_stats::closes);
        SIM_LOGI("close: device released");
        return 0;
    });
}

int deviceInit(audio_remote_hw_device* dev) {
    return entry("init", [&] {
        auto device = deviceFor(dev);
        if (!device) {
            SIM_LOGE("init: not the open device");
            return -EINVAL;
        }
        return device->init();
    });
}

void deviceDeinit(audio_remote_hw_device* dev) {
    // The C signature returns nothing, so the codes given here are dropped and a failure shows
    // only in the log.
    entry("deinit", [&] {
        auto device = deviceFor(dev);
        if (!device) {
            SIM_LOGE("deinit: not the open device");
            return -EINVAL;
        }
        device->deinit();
        return 0;
    });
}

int registerSession(const char* deviceId, const char* serviceId, int type) {
    return entry("register session", [&] {
        auto device = currentDevice();
        // The library gets -ENODEV both here and from a device that is open but not initialised;
        // the log line tells the two apart.
        if (!device) {
            SIM_LOGE("register session: no open device");
            return -ENODEV;
        }
        return device->registerSession(deviceId, serviceId, type);
    });
}

int unregisterSession(const char* deviceId, const char* serviceId, int type) {
    return entry("unregister session", [&] {
        auto device = currentDevice();
        if (!device) {
            SIM_LOGE("unregister session: no open device");
            return -ENODEV;
        }
        return device->unregisterSession(deviceId, serviceId, type);
    });
}

// Needs no open device: the board files the result by kind and session id alone. The notification
// is counted before it is posted, so the figure includes results that a full board drops.
void postNotice(Notice kind, int sessionId, int optRet) {
    DeviceStats::instance().add(&sim_device_stats::notifications);
    if (!NoticeBoard::instance().post(kind, sessionId, optRet)) {
        SIM_LOGW("too many results nobody waits for; dropped the one for session %d", sessionId);
    }
}

void notifyOpenControlSessionResult(int sessionId, int optRet) {
    entry("notify open control session result", [&] {
        SIM_LOGI("notify open control session result: sessionId %d optRet %d", sessionId, optRet);
        postNotice(Notice::OpenControl, sessionId, optRet);
        return 0;
    });
}

// seqnum is only logged. The waiting session is found by its id, and it has one parameter request
// under way at a time.
void notifySetParameterResult(int sessionId, int seqnum, int optRet) {
    entry("notify set parameter result", [&] {
        SIM_LOGI("notify set parameter result: sessionId %d seqnum %d optRet %d", sessionId, seqnum,
                 optRet);
        postNotice(Notice::SetParameter, sessionId, optRet);
        return 0;
    });
}

void notifyOpenDataSessionResult(int sessionId, int optRet) {
    entry("notify open data session result", [&] {
        SIM_LOGI("notify open data session result: sessionId %d optRet %d", sessionId, optRet);
        postNotice(Notice::OpenData, sessionId, optRet);
        return 0;
    });
}

int moduleOpen(const hw_module_t* module, const char* id, hw_device_t** device) {
    return entry("open", [&] {
        // Without an output pointer there is nowhere to return a device. After this test the
        // output is nulled first, so each later failure leaves the caller with null and not with
        // an old value.
        if (device == nullptr)
            return -EINVAL;
        *device = nullptr;
        if (id == nullptr || std::strcmp(id, kDeviceName) != 0) {
            SIM_LOGE("open: unknown device %s", id != nullptr ? id : "(null)");
            return -EINVAL;
        }
        // Value initialisation leaves the callback slots null, which lets init tell whether the
        // library has installed its own. Inside this lambda the variable hides the function
        // template of the same name.
        audio_remote_hw_device entry{};
        entry.common.tag = HARDWARE_DEVICE_TAG;
        entry.common.version = 1;
        entry.common.module = const_cast<hw_module_t*>(module);
        entry.common.close = deviceClose;
        entry.init = deviceInit;
        entry.deinit = deviceDeinit;
        entry.register_session = registerSession;
        entry.notify_open_control_session_result = notifyOpenControlSessionResult;
        entry.notify_set_parameter_result = notifySetParameterResult;
        entry.notify_open_data_session_result = notifyOpenDataSessionResult;
        entry.unregister_session = unregisterSession;

        // Held from the test to the assignment, so that of two simultaneous opens one gets the
        // device and the other -EBUSY.
        std::lock_guard<std::mutex> lock(gDeviceMutex);
        if (gDevice) {
            SIM_LOGE("open: the device is already open");
            return -EBUSY;
        }
        // The device copies the local record, so the pointer handed out must come from that copy;
        // the local one is gone when this function returns.
        gDevice = std::make_shared<SimDevice>(entry);
        *device = &gDevice->record()->common;
        DeviceStats::instance().add(&sim_device_stats::opens);
        SIM_LOGI("open: %s", kDeviceName);
        return 0;
    });
}

// Null leaves the current settings in place. Each session copies them when it is registered, so
// sessions already running are not affected.
void moduleConfigure(const sim_device_config* config) {
    if (config != nullptr)
        setConfig(*config);
}

void moduleGetStats(sim_device_stats* out) {
    if (out != nullptr)
        DeviceStats::instance().snapshot(out);
}

void moduleResetStats() {
    DeviceStats::instance().reset();
}

// Uses guarded and not entry, so waiting for idle does not itself show up as an event among the
// library's calls.
int moduleWaitIdle(uint32_t timeoutMs) {
    return guarded("wait idle", [&] {
        return DeviceStats::instance().waitIdle(std::chrono::milliseconds(timeoutMs));
    });
}

void moduleSetPeriod(uint32_t periodUs) {
    setPeriodUs(periodUs);
}

// Waits for a report in progress to finish, so once the observer has been cleared the caller may
// free its context.
void moduleSetObserver(sim_device_observer observer, void* context) {
    setObserver(observer, context);
}

// Opening is the only module method; closing goes through the close pointer in the device record.
hw_module_methods_t gMethods = {moduleOpen};

}  // namespace
}  // namespace simdevice

extern "C" {
// The Android hardware loader finds this record by its symbol name, hence the C linkage and the
// default visibility. The standard module header comes first, so the loader can treat the whole as
// a plain hw_module_t; the magic after it lets a caller check that the further entries are there
// before using them.
__attribute__((visibility("default"))) sim_device_module HAL_MODULE_INFO_SYM = {
    /* common */ {
        /* tag */ HARDWARE_MODULE_TAG,
        /* module_api_version */ 1,
        /* hal_api_version */ 0,
        /* id */ "audio",
        /* name */ SIM_DEVICE_MODULE_NAME,
        /* author */ "audioremote host",
        /* methods */ &simdevice::gMethods,
        /* dso */ nullptr,
        /* reserved */ {},
    },
    /* magic */ SIM_DEVICE_MODULE_MAGIC,
    /* configure */ simdevice::moduleConfigure,
    /* get_stats */ simdevice::moduleGetStats,
    /* reset_stats */ simdevice::moduleResetStats,
    /* wait_idle */ simdevice::moduleWaitIdle,
    /* set_period */ simdevice::moduleSetPeriod,
    /* set_observer */ simdevice::moduleSetObserver,
};
}  // extern "C"
