// A client registered as the service's callback, a log capture, and bounded lock probes.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <host/log_capture.h>

#include "FakeClient.h"
#include "LockProbes.h"
#include "ServerLog.h"
#include "Waits.h"
#include "connection/AudioRemoteConnect.h"

namespace ar_test {

inline void SetCallback(std::shared_ptr<IAudioRemoteConnectCallback> callback) {
    VIR_AUDIO_REMOTE::ThreadLock(0);
    VIR_AUDIO_REMOTE::AudioRemoteConnect::connectDevInterface = std::move(callback);
    VIR_AUDIO_REMOTE::ThreadUnLock(0);
}

// The client's proxy is the registered callback, as after a registration.
class UpcallTest : public ::testing::Test {
  protected:
    void SetUp() override { SetCallback(client.proxy()); }
    void TearDown() override { SetCallback(nullptr); }

    FakeClient client{"upcall-client"};
    host_log::LogCapture log;
};

}  // namespace ar_test
