// The one open device: its record as the library sees it, and the sessions running on it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <audio_remote_hw_device.h>

#include "Session.h"

namespace simdevice {

class SimDevice {
  public:
    // `entry` holds the module's entry points; the record is built around them.
    explicit SimDevice(const audio_remote_hw_device& entry);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    audio_remote_hw_device* record() { return &mRecord; }

    int init();
    void deinit();
    int registerSession(const char* deviceId, const char* serviceId, int type);
    int unregisterSession(const char* deviceId, const char* serviceId, int type);
    // Stops and joins every session thread: at deinit and at close.
    void stopSessions();

  private:
    static constexpr size_t kMaxSessions = 4;

    void reapFinishedLocked();

    audio_remote_hw_device mRecord;
    std::mutex mMutex;
    bool mInitialized = false;
    std::vector<std::shared_ptr<Session>> mSessions;
};

}  // namespace simdevice
