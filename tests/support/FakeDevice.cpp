/*
 * Plays a device module behind a C interface and records what the library calls on it. The
 * constructor claims gActive and registers the module; the static entry points find the fake
 * through that pointer. An entry logs the call with enter(), runs the test's hook unlocked and, if
 * it has a result, takes the mutex again to update state and look the result up. Records made by
 * open back the device pointers and live as long as the fake. mMutex is not recursive, so a method
 * that locks it must not be called with it held.
 */
#include "FakeDevice.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <host/module_registry.h>

namespace ar_test {

// State of one device made by an open call. After a failed open `opened` stays false, which keeps
// close from lowering the open count.
struct FakeDevice::Record {
    audio_remote_hw_device dev{};  // first, so a device pointer is a record pointer
    bool opened = false;
    bool closed = false;
};

namespace {

std::atomic<FakeDevice*> gActive{nullptr};

FakeDevice::Record* recordOf(audio_remote_hw_device* dev) {
    return reinterpret_cast<FakeDevice::Record*>(dev);
}

}  // namespace

// The C entry points: each finds the one live fake and lets it record the call.
struct Entries {
    static FakeDevice& fake() {
        FakeDevice* fake = gActive.load();
        if (fake == nullptr) {
            // A device call after its module went away; nothing sensible can be returned.
            std::fprintf(stderr, "FakeDevice: entry point called with no FakeDevice alive\n");
            std::abort();
        }
        return *fake;
    }

    static int open(const hw_module_t* /*module*/, const char* id, hw_device_t** device) {
        FakeDevice& f = fake();
        FakeDevice::Record* record = nullptr;
        f.enter("open", {id != nullptr ? id : "(null)"}, nullptr, &record);
        // The hook runs before the device counts as opened: lastOpened() and openDevices() don't
        // reflect it yet, and a setResult("open", ...) made in the hook decides this very call.
        f.runHook("open", &record->dev);
        std::lock_guard<std::mutex> guard(f.mMutex);
        int rc = f.mResults["open"];
        if (rc == 0) {
            record->opened = true;
            ++f.mOpenDevices;
        }
        // Without the flag, a failed open leaves *device and mLastOpened as they were; its record
        // stays in mRecords but is not handed to the caller.
        if (rc == 0 || f.mOpenStoresPointerOnFailure) {
            f.mLastOpened = record;
            *device = &record->dev.common;
        }
        return rc;
    }

    static int close(hw_device_t* device) {
        auto* dev = reinterpret_cast<audio_remote_hw_device*>(device);
        return deviceEntry("close", dev, [](FakeDevice& f, FakeDevice::Record* r) {
            // Lowers the count once per opened device: with one open, the first close takes it
            // from 1 to 0 and a second leaves it at 0. The device is marked closed even when the
            // scripted result is an error.
            if (r->opened && !r->closed) {
                --f.mOpenDevices;
            }
            r->closed = true;
            return f.mResults["close"];
        });
    }

    static int init(audio_remote_hw_device* dev) {
        return deviceEntry("init", dev,
                           [](FakeDevice& f, FakeDevice::Record*) { return f.mResults["init"]; });
    }

    static void deinit(audio_remote_hw_device* dev) {
        deviceEntry("deinit", dev, [](FakeDevice&, FakeDevice::Record*) { return 0; });
    }

    static int registerSession(const char* deviceId, const char* serviceId, int type) {
        return sessionEntry("register_session", deviceId, serviceId, type);
    }

    static int unregisterSession(const char* deviceId, const char* serviceId, int type) {
        return sessionEntry("unregister_session", deviceId, serviceId, type);
    }

    static void notifyOpenControl(int sessionId, int optRet) {
        notifyEntry("notify_open_control_session_result",
                    {std::to_string(sessionId), std::to_string(optRet)});
    }

    static void notifySetParameter(int sessionId, int seqnum, int optRet) {
        notifyEntry("notify_set_parameter_result",
                    {std::to_string(sessionId), std::to_string(seqnum), std::to_string(optRet)});
    }

    static void notifyOpenData(int sessionId, int optRet) {
        notifyEntry("notify_open_data_session_result",
                    {std::to_string(sessionId), std::to_string(optRet)});
    }

    template <typename Finish>
    static int deviceEntry(const char* entry, audio_remote_hw_device* dev, Finish finish) {
        FakeDevice& f = fake();
        // Comes before `finish`, so a first close is checked while its record is not yet closed
        // and doesn't count as a call after close.
        f.enter(entry, {}, dev, nullptr);
        f.runHook(entry, dev);
        std::lock_guard<std::mutex> guard(f.mMutex);
        return finish(f, recordOf(dev));
    }

    static int sessionEntry(const char* entry, const char* deviceId, const char* serviceId,
                            int type) {
        FakeDevice& f = fake();
        audio_remote_hw_device* dev = f.lastOpened();
        // The C call names no device, so enter() gets null and checks whether any device is open;
        // the hook still gets the last opened one.
        f.enter(entry,
                {deviceId != nullptr ? deviceId : "(null)",
                 serviceId != nullptr ? serviceId : "(null)", std::to_string(type)},
                nullptr, nullptr);
        f.runHook(entry, dev);
        std::lock_guard<std::mutex> guard(f.mMutex);
        const auto forDevice =
            f.mSessionResults.find({entry, deviceId != nullptr ? deviceId : "(null)"});
        // With setResult(entry, -1) and setSessionResult(entry, "d1", 0), "d1" gets 0 and "d2"
        // gets -1. With neither set, operator[] yields 0.
        return forDevice != f.mSessionResults.end() ? forDevice->second : f.mResults[entry];
    }

    static void notifyEntry(const char* entry, std::vector<std::string> args) {
        FakeDevice& f = fake();
        audio_remote_hw_device* dev = f.lastOpened();
        f.enter(entry, std::move(args), nullptr, nullptr);
        f.runHook(entry, dev);
    }
};

FakeDevice::FakeDevice() {
    FakeDevice* expected = nullptr;
    if (!gActive.compare_exchange_strong(expected, this)) {
        std::fprintf(stderr, "FakeDevice: only one may exist at a time\n");
        std::abort();
    }
    mMethods.open = Entries::open;
    mModule = hw_module_t{};
    mModule.tag = HARDWARE_MODULE_TAG;
    mModule.module_api_version = 1;
    mModule.hal_api_version = 0;
    mModule.id = "audio";
    mModule.name = "fake remote audio device";
    mModule.author = "tests";
    mModule.methods = &mMethods;
    // Done last, once mModule is filled in, since the library can find the module from here on.
    host_hw::registerModule("audio", "r_connect", &mModule);
}

FakeDevice::~FakeDevice() {
    // Unregistered while gActive is still set; an entry call after the store below aborts in
    // fake().
    host_hw::unregisterModule("audio", "r_connect");
    gActive.store(nullptr);
}

int FakeDevice::enter(const std::string& entry, std::vector<std::string> args,
                      audio_remote_hw_device* dev, Record** record) {
    std::lock_guard<std::mutex> guard(mMutex);
    mCalls.push_back(DeviceCall{entry, std::move(args)});
    if (record != nullptr) {
        // unique_ptr keeps each Record at its address when the vector grows, so device pointers
        // already handed out stay valid.
        mRecords.push_back(std::make_unique<Record>());
        Record* r = mRecords.back().get();
        r->dev.common.tag = HARDWARE_DEVICE_TAG;
        r->dev.common.version = 0;
        r->dev.common.module = &mModule;
        r->dev.common.close = Entries::close;
        r->dev.init = Entries::init;
        r->dev.deinit = Entries::deinit;
        r->dev.register_session = Entries::registerSession;
        r->dev.notify_open_control_session_result = Entries::notifyOpenControl;
        r->dev.notify_set_parameter_result = Entries::notifySetParameter;
        r->dev.notify_open_data_session_result = Entries::notifyOpenData;
        r->dev.unregister_session = Entries::unregisterSession;
        *record = r;
    } else if (dev != nullptr ? recordOf(dev)->closed : mOpenDevices == 0) {
        // After two opens and one close, a session call is not counted, as mOpenDevices is 1, but
        // init on the closed device is.
        ++mCallsAfterClose;
    }
    return 0;
}

void FakeDevice::runHook(const std::string& entry, audio_remote_hw_device* dev) {
    Hook hook;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        auto it = mHooks.find(entry);
        if (it == mHooks.end()) {
            return;
        }
        // Copied so the hook runs without mMutex: it may block or call the fake's own methods,
        // even setHook for its own entry.
        hook = it->second;
    }
    hook(dev);
}

std::vector<DeviceCall> FakeDevice::calls() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mCalls;
}

int FakeDevice::count(const std::string& entry) const {
    std::lock_guard<std::mutex> guard(mMutex);
    int n = 0;
    for (const DeviceCall& call : mCalls) {
        n += call.entry == entry ? 1 : 0;
    }
    return n;
}

void FakeDevice::clearCalls() {
    std::lock_guard<std::mutex> guard(mMutex);
    // Drops just the log; mCallsAfterClose, results and hooks stay.
    mCalls.clear();
}

void FakeDevice::setResult(const std::string& entry, int rc) {
    std::lock_guard<std::mutex> guard(mMutex);
    mResults[entry] = rc;
}

void FakeDevice::setSessionResult(const std::string& entry, const std::string& deviceId, int rc) {
    std::lock_guard<std::mutex> guard(mMutex);
    mSessionResults[{entry, deviceId}] = rc;
}

void FakeDevice::setOpenStoresPointerOnFailure(bool stores) {
    std::lock_guard<std::mutex> guard(mMutex);
    mOpenStoresPointerOnFailure = stores;
}

void FakeDevice::setHook(const std::string& entry, Hook hook) {
    std::lock_guard<std::mutex> guard(mMutex);
    if (hook) {
        mHooks[entry] = std::move(hook);
    } else {
        // runHook calls whatever it finds, and calling an empty std::function throws, so an empty
        // hook is removed instead of stored.
        mHooks.erase(entry);
    }
}

audio_remote_hw_device* FakeDevice::lastOpened() const {
    std::lock_guard<std::mutex> guard(mMutex);
    // Null until an open hands out a record. A close doesn't reset it, so a non-null result
    // doesn't mean the device is still open.
    return mLastOpened != nullptr ? &mLastOpened->dev : nullptr;
}

int FakeDevice::openDevices() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mOpenDevices;
}

int FakeDevice::callsAfterClose() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mCallsAfterClose;
}

}  // namespace ar_test
