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
#include "service/AudioRemoteConnect.h"

namespace ar_test {

constexpr auto kBound = std::chrono::seconds(5);

using Line = std::pair<int, std::string>;  // priority, text

inline std::vector<Line> ServerLines(const host_log::LogCapture& log) {
    std::vector<Line> lines;
    for (const host_log::LogLine& line : log.lines()) {
        if (line.tag == "KORVA_AUDIO_SERVER") {
            lines.emplace_back(line.priority, line.text);
        }
    }
    return lines;
}

inline void SetCallback(std::shared_ptr<IAudioRemoteConnectCallback> callback) {
    VIR_AUDIO_REMOTE::ThreadLock(0);
    VIR_AUDIO_REMOTE::AudioRemoteConnect::connectDevInterface = std::move(callback);
    VIR_AUDIO_REMOTE::ThreadUnLock(0);
}

// Runs `work` on its own thread; nothing if it did not finish within the bound. The thread is
// left behind only when the test already fails, so `work` must own what it uses.
inline std::optional<int> Bounded(std::function<int()> work) {
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    std::thread([work = std::move(work), done] { done->set_value(work()); }).detach();
    if (result.wait_for(kBound) != std::future_status::ready) {
        return std::nullopt;
    }
    return result.get();
}

inline bool ConnectLockIsFree() {
    return Bounded([] {
               VIR_AUDIO_REMOTE::ThreadLock(0);
               VIR_AUDIO_REMOTE::ThreadUnLock(0);
               return 0;
           })
        .has_value();
}

// Holds connectLock on another thread for the life of the object.
class LockHolder {
  public:
    LockHolder() {
        std::future<void> held = mHeld.get_future();
        mThread = std::thread([this] {
            VIR_AUDIO_REMOTE::ThreadLock(0);
            mHeld.set_value();
            mRelease.get_future().wait_for(kBound);
            VIR_AUDIO_REMOTE::ThreadUnLock(0);
        });
        held.wait();
    }
    ~LockHolder() {
        mRelease.set_value();
        mThread.join();
    }

  private:
    std::promise<void> mHeld;
    std::promise<void> mRelease;
    std::thread mThread;
};

// The client's proxy is the registered callback, as after a registration.
class UpcallTest : public ::testing::Test {
  protected:
    void SetUp() override { SetCallback(client.proxy()); }
    void TearDown() override { SetCallback(nullptr); }

    FakeClient client{"upcall-client"};
    host_log::LogCapture log;
};

}  // namespace ar_test
