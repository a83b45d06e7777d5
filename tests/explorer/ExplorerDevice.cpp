#include "ExplorerDevice.h"

#include <cstring>

#include <android/log.h>
#include <host/module_registry.h>

#include "Scheduler.h"

namespace explorer {

struct ExplorerDevice::Record {
    audio_remote_hw_device dev{};  // first: a device pointer is a record pointer
    bool closed = false;
};

namespace {

ExplorerDevice* gDevice = nullptr;

}  // namespace

struct DeviceEntries {
    static ExplorerDevice& device() { return *gDevice; }

    static void fault(const std::string& what) {
        std::lock_guard<std::mutex> guard(device().mMutex);
        device().mFaults.push_back(what + " (" + CurrentTaskName() + ")");
    }

    // A call into a device that the library has closed, or with none open.
    static void checkOpen(const char* entry, audio_remote_hw_device* dev) {
        ExplorerDevice& d = device();
        std::lock_guard<std::mutex> guard(d.mMutex);
        auto* record = reinterpret_cast<ExplorerDevice::Record*>(dev);
        if (dev != nullptr ? record->closed : d.mOpen == nullptr) {
            d.mFaults.push_back(std::string(entry) + " on a closed device (" + CurrentTaskName() +
                                ")");
        }
    }

    // Each entry point in the schedule's log.
    static void said(const char* entry) {
        __android_log_print(ANDROID_LOG_INFO, "EXPLORER_DEVICE", "%s", entry);
    }

    static int open(const hw_module_t* /*module*/, const char* /*id*/, hw_device_t** out) {
        said("open");
        InDevice();
        ExplorerDevice& d = device();
        std::lock_guard<std::mutex> guard(d.mMutex);
        if (d.mOpen != nullptr) {
            d.mFaults.push_back("open while a device is open (" + CurrentTaskName() + ")");
        }
        auto* record = new ExplorerDevice::Record;
        record->dev.common.tag = HARDWARE_DEVICE_TAG;
        record->dev.common.module = &d.mModule;
        record->dev.common.close = close;
        record->dev.init = init;
        record->dev.deinit = deinit;
        record->dev.register_session = registerSession;
        record->dev.unregister_session = unregisterSession;
        record->dev.notify_open_control_session_result = notifyTwo;
        record->dev.notify_open_data_session_result = notifyTwo;
        record->dev.notify_set_parameter_result = notifyThree;
        d.mRecords.push_back(record);
        d.mOpen = record;
        ++d.mOpens;
        *out = &record->dev.common;
        return 0;
    }

    static int close(hw_device_t* common) {
        auto* dev = reinterpret_cast<audio_remote_hw_device*>(common);
        said("close");
        InDevice();
        ExplorerDevice& d = device();
        std::lock_guard<std::mutex> guard(d.mMutex);
        auto* record = reinterpret_cast<ExplorerDevice::Record*>(dev);
        if (record->closed) {
            d.mFaults.push_back("close of a closed device (" + CurrentTaskName() + ")");
        }
        record->closed = true;
        if (d.mOpen == record) {
            d.mOpen = nullptr;
        }
        ++d.mCloses;
        return 0;
    }

    static int init(audio_remote_hw_device* dev) {
        checkOpen("init", dev);
        said("init");
        InDevice();
        return 0;
    }

    static void deinit(audio_remote_hw_device* dev) {
        checkOpen("deinit", dev);
        said("deinit");
        InDevice();
    }

    static int registerSession(const char* deviceId, const char* /*serviceId*/, int /*type*/) {
        checkOpen("register_session", nullptr);
        InDevice();
        return std::strncmp(deviceId, "refuse", 6) == 0 ? -1 : 0;
    }

    static int unregisterSession(const char*, const char*, int) {
        checkOpen("unregister_session", nullptr);
        InDevice();
        return 0;
    }

    static void notifyTwo(int, int) { checkOpen("notify", nullptr); }
    static void notifyThree(int, int, int) { checkOpen("notify", nullptr); }
};

ExplorerDevice::ExplorerDevice() {
    gDevice = this;
    mMethods.open = DeviceEntries::open;
    mModule.tag = HARDWARE_MODULE_TAG;
    mModule.module_api_version = 1;
    mModule.id = "audio";
    mModule.name = "explorer's remote audio device";
    mModule.author = "tests";
    mModule.methods = &mMethods;
    host_hw::registerModule("audio", "r_connect", &mModule);
}

ExplorerDevice::~ExplorerDevice() {
    host_hw::unregisterModule("audio", "r_connect");
    for (Record* record : mRecords) {
        delete record;
    }
    gDevice = nullptr;
}

void ExplorerDevice::reset() {
    std::lock_guard<std::mutex> guard(mMutex);
    mOpen = nullptr;
    mOpens = 0;
    mCloses = 0;
    mFaults.clear();
}

bool ExplorerDevice::open() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mOpen != nullptr;
}

int ExplorerDevice::opens() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mOpens;
}

int ExplorerDevice::closes() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mCloses;
}

std::vector<std::string> ExplorerDevice::faults() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mFaults;
}

}  // namespace explorer
