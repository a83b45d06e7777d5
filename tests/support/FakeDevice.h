// A recording, scriptable remote audio device, offered to the library through the host module
// loader as the in-process module "audio"/"r_connect".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <hardware/hardware.h>

#include "audio_remote_hw_device.h"

namespace ar_test {

// One entry-point call, e.g. {"register_session", {"d1", "s1", "0"}}.
struct DeviceCall {
    std::string entry;
    std::vector<std::string> args;
};

// The entry points get no pointer to the fake, so only one may exist at a time; it registers
// its module on construction and unregisters it on destruction.
class FakeDevice {
  public:
    using Hook = std::function<void(audio_remote_hw_device* dev)>;

    FakeDevice();
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // Every call in order. Entries: "open" (args: device name), "init", "deinit", "close",
    // "register_session", "unregister_session" (deviceId, serviceId, type),
    // "notify_open_control_session_result", "notify_open_data_session_result" (sessionId,
    // optRet), "notify_set_parameter_result" (sessionId, seqnum, optRet).
    std::vector<DeviceCall> calls() const;
    int count(const std::string& entry) const;
    void clearCalls();

    // Result of "open", "init", "close", "register_session", "unregister_session" (default 0).
    void setResult(const std::string& entry, int rc);
    // Result of "register_session" or "unregister_session" for calls with this deviceId,
    // before the entry's own result.
    void setSessionResult(const std::string& entry, const std::string& deviceId, int rc);
    // A failing open still stores a (never opened) record in the caller's pointer.
    void setOpenStoresPointerOnFailure(bool stores);
    // Runs inside the entry point, without any lock of the fake, right before it returns: to
    // block, or to call an upcall slot. dev: the record the entry works on (for open, the one
    // about to be handed out; for the entries without a device argument, the last opened one).
    void setHook(const std::string& entry, Hook hook);

    // The record handed out by the last open. Records stay allocated until the fake dies, so
    // a test may look at their slots after close.
    audio_remote_hw_device* lastOpened() const;
    // Opened and not yet closed.
    int openDevices() const;
    // Calls that reached a device which was already closed, or any device entry while none was
    // open: each is a use after close by the library.
    int callsAfterClose() const;

    struct Record;

  private:
    friend struct Entries;

    int enter(const std::string& entry, std::vector<std::string> args, audio_remote_hw_device* dev,
              Record** record);
    void runHook(const std::string& entry, audio_remote_hw_device* dev);

    mutable std::mutex mMutex;
    std::vector<DeviceCall> mCalls;
    std::map<std::string, int> mResults;
    std::map<std::pair<std::string, std::string>, int> mSessionResults;
    std::map<std::string, Hook> mHooks;
    bool mOpenStoresPointerOnFailure = false;
    std::vector<std::unique_ptr<Record>> mRecords;
    Record* mLastOpened = nullptr;
    int mOpenDevices = 0;
    int mCallsAfterClose = 0;
    hw_module_methods_t mMethods;
    hw_module_t mModule;
};

}  // namespace ar_test
