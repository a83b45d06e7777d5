// The thread pool: joined threads stay until the host stops the pool.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

namespace host_binder_test {
namespace {

TEST(ThreadPool, StartsOnceAndJoinReturnsWhenStopped) {
    EXPECT_FALSE(ABinderProcess_isThreadPoolStarted());
    EXPECT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(4));
    ABinderProcess_startThreadPool();
    EXPECT_TRUE(ABinderProcess_isThreadPoolStarted());
    EXPECT_FALSE(ABinderProcess_setThreadPoolMaxThreadCount(8));

    // Shared with the joined thread, which may outlive a failed test.
    auto joined = std::make_shared<std::promise<void>>();
    std::future<void> done = joined->get_future();
    std::thread([joined] {
        ABinderProcess_joinThreadPool();
        joined->set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    binder_host::stopThreadPool();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // A join that comes after the stop returns at once.
    ABinderProcess_joinThreadPool();
}

}  // namespace
}  // namespace host_binder_test
