/*
 * Owns the device record and the list of running sessions, and turns the library's init, register,
 * unregister and deinit calls into starting and stopping session threads. A session can be
 * registered only between init and deinit. One mutex guards the initialised flag and the list, and
 * it is released before unfinished threads are joined. Unregistering only flags a session; its
 * entry stays in the list until a later registration reaps it or stopSessions takes the whole
 * list.
 */
#include "SimDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "DeviceLog.h"
#include "DeviceStats.h"
#include "ModuleConfig.h"

namespace simdevice {

SimDevice::SimDevice(const audio_remote_hw_device& entry) : mRecord(entry) {}

SimDevice::~SimDevice() {
    stopSessions();
}

int SimDevice::init() {
    // The record must have its callback slots filled by now. They are tested even on a repeated
    // init, which otherwise changes nothing and returns 0.
    Upcalls upcalls = Upcalls::from(mRecord);
    std::lock_guard<std::mutex> lock(mMutex);
    if (!upcalls.complete()) {
        SIM_LOGE("init: callback slots not all set");
        return -EINVAL;
    }
    if (mInitialized) {
        SIM_LOGW("init: already initialised");
        return 0;
    }
    mInitialized = true;
    DeviceStats::instance().add(&sim_device_stats::inits);
    SIM_LOGI("init: device ready");
    return 0;
}

void SimDevice::deinit() {
    {
        // Cleared before the sessions are stopped, so a registration arriving meanwhile gets
        // -ENODEV instead of adding a session that this deinit would miss.
        std::lock_guard<std::mutex> lock(mMutex);
        mInitialized = false;
    }
    stopSessions();
    DeviceStats::instance().add(&sim_device_stats::deinits);
    SIM_LOGI("deinit: device stopped");
}

int SimDevice::registerSession(const char* deviceId, const char* serviceId, int type) {
    if (deviceId == nullptr || serviceId == nullptr) {
        SIM_LOGE("register session: null id");
        return -EINVAL;
    }
    SIM_LOGI("register session: deviceId %s serviceId %s type %d", deviceId, serviceId, type);
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mInitialized) {
        SIM_LOGE("register session: device not initialised");
        return -ENODEV;
    }
    // Finished sessions give up their places first; without this, four completed ones would make
    // the fifth registration fail with -EBUSY.
    reapFinishedLocked();
    if (mSessions.size() >= kMaxSessions) {
        SIM_LOGE("register session: %zu sessions already running", mSessions.size());
        return -EBUSY;
    }
    SessionSetup setup;
    setup.deviceId = deviceId;
    setup.serviceId = serviceId;
    setup.type = type;
    setup.upcalls = Upcalls::from(mRecord);
    setup.config = currentConfig();
    setup.periodUs = currentPeriodUs();
    try {
        mSessions.push_back(Session::start(std::move(setup)));
    } catch (const std::system_error& e) {
        SIM_LOGE("register session: no thread: %s", e.what());
        return -EAGAIN;
    }
    return 0;
}

int SimDevice::unregisterSession(const char* deviceId, const char* serviceId, int type) {
    if (deviceId == nullptr || serviceId == nullptr) {
        SIM_LOGE("unregister session: null id");
        return -EINVAL;
    }
    SIM_LOGI("unregister session: deviceId %s serviceId %s type %d", deviceId, serviceId, type);
    std::lock_guard<std::mutex> lock(mMutex);
    bool found = false;
    // The same ids and type may be registered more than once, so the loop goes on after a match
    // and stops them all.
    for (auto& session : mSessions) {
        if (session->matches(deviceId, serviceId, type)) {
            // Not joined here: the thread may be inside an upcall; deinit or close joins it.
            session->requestStop();
            found = true;
        }
    }
    if (!found)
        SIM_LOGW("unregister session: no such session");
    return found ? 0 : -ENOENT;
}

void SimDevice::stopSessions() {
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Taking the list out lets the joins run without mMutex, which a session thread may need
        // if its upcall calls back into the device.
        sessions.swap(mSessions);
    }
    // All are flagged before the first join, so the threads wind down side by side and not one
    // after another.
    for (auto& session : sessions)
        session->requestStop();
    for (auto& session : sessions) {
        if (!session->stopAndJoin()) {
            DeviceStats::instance().add(&sim_device_stats::threads_abandoned);
            SIM_LOGW("stopped from its own session thread, which finishes on its own");
        }
    }
}

void SimDevice::reapFinishedLocked() {
    for (auto it = mSessions.begin(); it != mSessions.end();) {
        // mFinished is set as the last step of run, so this join is short enough to make under the
        // lock.
        if ((*it)->finished()) {
            (*it)->stopAndJoin();
            it = mSessions.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace simdevice
