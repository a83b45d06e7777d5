// A device written the ordinary way: a stream thread started in init, stopped and joined in
// deinit. Its teardown must finish although the thread is about to make an upcall, or is
// already waiting for connectLock, while deinit runs.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "LifecycleFixture.h"

namespace ar_test {
namespace {

class StreamingDevice {
  public:
    explicit StreamingDevice(FakeDevice& device) {
        device.setHook("init", [this](audio_remote_hw_device* dev) {
            mThread = std::thread([this, dev] {
                uint8_t bytes[16] = {};
                while (!mStop.load()) {
                    mAttempts.fetch_add(1);
                    virtual_stream_data stream{0, sizeof bytes, {0, 0}, bytes};
                    dev->write_stream_buffer_cb("dev-1", "svc-1", 1, stream);
                }
            });
        });
        device.setHook("deinit", [this](audio_remote_hw_device*) {
            // The thread goes on writing into the teardown before it is told to stop; a write
            // that waited for connectLock here would never end, and neither would the join.
            const int before = mAttempts.load();
            Eventually([&] { return mAttempts.load() > before + 2; });
            mStop = true;
            mThread.join();
        });
    }
    ~StreamingDevice() {
        mStop = true;
        if (mThread.joinable()) {
            mThread.join();
        }
    }

  private:
    std::atomic<bool> mStop{false};
    std::atomic<int> mAttempts{0};
    std::thread mThread;
};

class JoiningTeardownTest : public LifecycleTest {};

TEST_F(JoiningTeardownTest, DeinitThatJoinsAStreamingThreadFinishes) {
    StreamingDevice streaming(device);
    FakeClient client("streaming-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);
    ASSERT_TRUE(Eventually([&] { return client.requests().size() > 5; }));

    client.kill();
    DrainDeaths("death handling of a device that joins its stream thread");

    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "deinit", "close"}));
    EXPECT_EQ(slot(), nullptr);
    EXPECT_FALSE(log.matching("WriteStreamBufferCB: get connect service failed").empty());
    ExpectConnectLockFree("after the teardown");
}

}  // namespace
}  // namespace ar_test
