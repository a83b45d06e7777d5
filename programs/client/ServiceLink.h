// A client's link to the service: finds it by its instance name, watches it for death,
// registers the client's callback with it, and makes the client's calls on it. One link follows
// one service after another: each connect() is a connection of its own, numbered, so that a
// late death notice or a post is matched to the service it was about.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>

#include "ClientCalls.h"

namespace audioremote {

using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback;

// Runs a call the client makes as the client's process. A client simulated inside another
// process (the host's in-process road) passes its own; by default the call just runs.
using CallScope = std::function<void(const std::function<void()>& call)>;

class ServiceLink {
  public:
    ServiceLink(std::string instance, std::chrono::milliseconds timeout, CallScope scope,
                CallHook onCall);
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // Finds the service (for up to the timeout), watches it, and registers `callback`: the
    // service's ret, or kClientNoService / kClientTransportFailed.
    int32_t connect(const std::shared_ptr<IAudioRemoteConnectCallback>& callback);
    // postMsg on the calling thread: the ret, or a client-side failure code.
    int32_t post(int32_t keyCode, const std::string& text);
    // The link lets go of the service: later calls give kClientNoService.
    void release();

    // The number of the latest connection.
    uint64_t generation() const;
    // True when connection `asked` is no longer the live one: replaced, or its service died.
    bool gone(uint64_t asked) const;
    bool serviceDied() const;
    // True when the service last connected to died before `deadline`.
    bool waitForServiceDeath(std::chrono::steady_clock::time_point deadline);

    struct Shared;

  private:
    std::shared_ptr<Shared> mShared;
};

}  // namespace audioremote
