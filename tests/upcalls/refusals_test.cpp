// Upcalls that give up before or instead of calling the client, and what they leave behind.
#include <dirent.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include "UpcallFixture.h"
#include "connection/ClientCallWatchdog.h"
#include "connection/ConnectionLock.h"
#include "connection/ThreadStart.h"
#include "device/Upcalls.h"

namespace ar_test {
namespace {

using namespace VIR_AUDIO_REMOTE;
using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;

// What a void upcall "returns" in these tables.
constexpr int kNoResult = 424242;

// Both stream entries of the table pass this array, and the 4 in their initialisers matches its
// length, so change them together.
uint8_t gBuffer[4] = {1, 2, 3, 4};

// Puts upcalls with different signatures behind one call taking a device id, a service id and a
// type, so a single test body can run for the whole table.
struct AnyUpcall {
    const char* name;
    std::function<int(const char*, const char*, int)> call;
    int failure;  // the result when the client is not reached
    // True for the upcalls that take a device type. It decides which error line a test expects and
    // whether SessionUpcalls picks the entry.
    bool session;
};

// gtest finds this by argument-dependent lookup when it prints a parameter, so it has to stay in
// the namespace of AnyUpcall. Without it a failure would show the raw bytes of the struct.
void PrintTo(const AnyUpcall& c, std::ostream* os) {
    *os << c.name;
}

// For the void upcalls the failure value is the same kNoResult that a successful call yields, so
// comparing results proves nothing there; the tests also check the log and the client's requests.
// The first entry is used by index in the watchdog sleep test, which needs an upcall that reaches
// the client.
const AnyUpcall kUpcalls[] = {
    {"OpenCtrlSessionCB",
     [](const char* d, const char* s, int t) { return OpenCtrlSessionCB(d, s, t); }, -1, true},
    {"CloseCtrlSessionCB",
     [](const char* d, const char* s, int t) {
         CloseCtrlSessionCB(d, s, 3, t);
         return kNoResult;
     },
     kNoResult, true},
    {"SetParameterCB",
     [](const char* d, const char* s, int t) {
         SetParameterCB(d, s, 3, t, {16000, 1, 1});
         return kNoResult;
     },
     kNoResult, true},
    {"OpenDataSessionCB",
     [](const char* d, const char* s, int t) { return OpenDataSessionCB(d, s, t); }, -1, true},
    {"CloseDataSessionCB",
     [](const char* d, const char* s, int t) {
         CloseDataSessionCB(d, s, 3, t);
         return kNoResult;
     },
     kNoResult, true},
    {"WriteStreamBufferCB",
     [](const char* d, const char* s, int) {
         // The type argument is left unnamed and dropped, since a stream upcall takes none. Tests
         // that vary the type therefore have to leave the stream entries out.
         WriteStreamBufferCB(d, s, 3, virtual_stream_data{0, 4, {0, 0}, gBuffer});
         return kNoResult;
     },
     kNoResult, false},
    {"ReadStreamBufferCB",
     [](const char* d, const char* s, int) {
         return ReadStreamBufferCB(d, s, 3, virtual_stream_data{0, 4, {0, 0}, gBuffer});
     },
     0, false},
};

std::string UpcallName(const AnyUpcall& upcall) {
    return upcall.name;
}

// Builds the first line a session upcall is expected to log. OpenCtrlSessionCB with type 2 gives
// "OpenCtrlSessionCB deviceId d* serviceId s* type 2", while the others log just their name. The
// masked ids are fixed text that fits "d1" and "s1", so a test using other ids would need a
// different line.
Line EntryLine(const AnyUpcall& upcall, int type) {
    if (std::string(upcall.name) == "OpenCtrlSessionCB") {
        return {ANDROID_LOG_INFO,
                "OpenCtrlSessionCB deviceId d* serviceId s* type " + std::to_string(type)};
    }
    return {ANDROID_LOG_INFO, upcall.name};
}

// Filters the table by its session flag, which leaves five of the seven entries, in table order.
const std::vector<AnyUpcall> SessionUpcalls() {
    std::vector<AnyUpcall> session;
    for (const AnyUpcall& upcall : kUpcalls) {
        if (upcall.session)
            session.push_back(upcall);
    }
    return session;
}

// Device types other than 0 and 1 take no lock and never reach the client.
class InvalidTypeTest : public UpcallTest,
                        public ::testing::WithParamInterface<std::tuple<AnyUpcall, int>> {};

TEST_P(InvalidTypeTest, RefusedWithoutWaitingForLock) {
    const auto& [upcall, type] = GetParam();
    int result = 0;
    {
        // The holder keeps connectLock for the whole call, so an upcall that tried to take it
        // would block and exceed the bound. The block ends before the checks, which need no lock.
        LockHolder holder;
        // Structured bindings cannot be captured in C++17.
        const AnyUpcall& u = upcall;
        const int t = type;
        result = Bounded<int>("an upcall with an invalid type while connectLock is held",
                              [&] { return u.call("d1", "s1", t); });
    }
    EXPECT_EQ(result, upcall.failure);
    EXPECT_TRUE(client.requests().empty());
    const std::string t = std::to_string(type);
    // Comparing whole vectors fixes both the order and the number of lines. The two warnings show
    // that lock and unlock are still called with the bad type and refuse it themselves, after
    // which the upcall reports a missing interface although a client is registered.
    EXPECT_EQ(ServerLines(log),
              (std::vector<Line>{
                  EntryLine(upcall, type),
                  {ANDROID_LOG_WARN, "lock invalid device type " + t},
                  {ANDROID_LOG_WARN, "unlock invalid device type " + t},
                  {ANDROID_LOG_ERROR, std::string(upcall.name) + ": connectInterface is null!~"}}));
}

// Takes the values just outside the valid range 0 to 1 on either side: five session upcalls times
// two types makes ten cases.
INSTANTIATE_TEST_SUITE_P(Session, InvalidTypeTest,
                         ::testing::Combine(::testing::ValuesIn(SessionUpcalls()),
                                            ::testing::Values(2, -1)),
                         [](const auto& info) {
                             // A gtest parameter name may hold only letters, digits and
                             // underscores, so the minus sign has to be spelled out: type -1 gives
                             // "SetParameterCB_Minus1" and type 2 gives "SetParameterCB_2".
                             const int type = std::get<1>(info.param);
                             return UpcallName(std::get<0>(info.param)) + "_" +
                                    (type < 0 ? "Minus" + std::to_string(-type)
                                              : std::to_string(type));
                         });

// No client has registered: one error line, and connectLock is released again.
class NoCallbackTest : public ::testing::TestWithParam<AnyUpcall> {
  protected:
    // This fixture registers nothing itself and relies on the callback being null, which
    // UpcallTest restores in its TearDown.
    host_log::LogCapture log;
};

TEST_P(NoCallbackTest, OneErrorLineLockFree) {
    const AnyUpcall& upcall = GetParam();
    EXPECT_EQ(upcall.call("d1", "s1", 1), upcall.failure);
    std::vector<Line> expected;
    // Session upcalls log their entry line before the error, whereas the stream upcalls log
    // nothing on entry and word the error differently.
    if (upcall.session) {
        expected = {EntryLine(upcall, 1),
                    {ANDROID_LOG_ERROR, std::string(upcall.name) + ": connectInterface is null!~"}};
    } else {
        expected = {{ANDROID_LOG_ERROR, std::string(upcall.name) + ": get connect service failed"}};
    }
    EXPECT_EQ(ServerLines(log), expected);
    // Catches an early return on the error path that skips the unlock, which the result and the
    // log would not reveal.
    ExpectConnectLockFree("afterwards");
}

INSTANTIATE_TEST_SUITE_P(All, NoCallbackTest, ::testing::ValuesIn(kUpcalls),
                         [](const auto& info) { return UpcallName(info.param); });

// A null identifier is refused before any lock, by every upcall.
class NullIdTest : public UpcallTest,
                   public ::testing::WithParamInterface<std::tuple<AnyUpcall, bool>> {};

TEST_P(NullIdTest, RefusedBeforeLock) {
    const auto& [upcall, nullDevice] = GetParam();
    int result = 0;
    {
        LockHolder holder;
        // One id is null at a time, so a check that covers just one of them fails half the cases.
        // The type passed below is the valid 0, which leaves the null id as the sole reason to
        // refuse.
        const char* deviceId = nullDevice ? nullptr : "d1";
        const char* serviceId = nullDevice ? "s1" : nullptr;
        const AnyUpcall& u = upcall;
        result = Bounded<int>("an upcall with a null id while connectLock is held",
                              [&] { return u.call(deviceId, serviceId, 0); });
    }
    EXPECT_EQ(result, upcall.failure);
    EXPECT_TRUE(client.requests().empty());
    // The single line also shows that the null check comes before the entry line of the session
    // upcalls.
    EXPECT_EQ(
        ServerLines(log),
        (std::vector<Line>{{ANDROID_LOG_ERROR, std::string(upcall.name) + ": input para null"}}));
}

INSTANTIATE_TEST_SUITE_P(All, NullIdTest,
                         ::testing::Combine(::testing::ValuesIn(kUpcalls), ::testing::Bool()),
                         [](const auto& info) {
                             return UpcallName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_NullDevice" : "_NullService");
                         });

// A client that does not answer is named in the log every watchdog period until it answers;
// nothing else about the call changes.
class HungClientTest : public UpcallTest, public ::testing::WithParamInterface<AnyUpcall> {
  protected:
    // The period is set through free functions and outlives the fixture, so the old value is kept
    // here and put back in TearDown. At 20 ms several reports fit into a short test.
    void SetUp() override {
        UpcallTest::SetUp();
        mPrevious = ClientCallWatchdogPeriod();
        SetClientCallWatchdogPeriod(std::chrono::milliseconds(20));
    }
    void TearDown() override {
        SetClientCallWatchdogPeriod(mPrevious);
        UpcallTest::TearDown();
    }
    // Counts error lines such as "ReadStreamBufferCB: the client has not answered for 40 ms". The
    // search from position 0 is a starts-with test, and because it runs first, the subtraction of
    // 3 from the size cannot underflow. The number itself is not checked.
    int reports(const std::string& upcall) const {
        int count = 0;
        for (const Line& line : ServerLines(log)) {
            count += line.first == ANDROID_LOG_ERROR &&
                     line.second.rfind(upcall + ": the client has not answered for ", 0) == 0 &&
                     line.second.size() > upcall.size() + 35 &&
                     line.second.compare(line.second.size() - 3, 3, " ms") == 0;
        }
        return count;
    }

  private:
    std::chrono::milliseconds mPrevious{0};
};

TEST_P(HungClientTest, IsReportedEveryPeriodUntilItAnswers) {
    const AnyUpcall& upcall = GetParam();
    bool reportedTwiceWhileHung = false;
    // Withholds the answer until two reports are in the log, since one alone would not show that
    // reporting repeats. The deadline turns a silent watchdog into a failed expectation instead of
    // an endless wait.
    client.setResponder([&](const ClientRequest&) {
        const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
        while (reports(upcall.name) < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reportedTwiceWhileHung = reports(upcall.name) >= 2;
        return ClientAnswer{false, 0, R"({"sessionId":1})", {}};
    });

    upcall.call("d1", "s1", 0);

    EXPECT_TRUE(reportedTwiceWhileHung);
    EXPECT_EQ(client.requests().size(), 1u);
    const int afterwards = reports(upcall.name);
    // Five periods of 20 ms pass here, so a watchdog still tracking the answered call would have
    // added lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reports(upcall.name), afterwards);
}

INSTANTIATE_TEST_SUITE_P(All, HungClientTest, ::testing::ValuesIn(kUpcalls),
                         [](const auto& info) { return UpcallName(info.param); });

// How often the watchdog thread has gone to sleep; -1 if it is not running.
long WatchdogSleeps() {
    // Each entry of this directory is a thread of the process. The thread is recognised by its
    // name in comm, and the count comes from the kernel's voluntary context switches, which grow
    // when a thread blocks of its own accord.
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    long sleeps = -1;
    while (const dirent* task = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        // A thread that has exited since readdir, or the "." entry, has no readable comm and is
        // skipped. Linux cuts comm to 15 characters, so a longer watchdog name would not match
        // here.
        if (!std::getline(comm, name) || name != kClientCallWatchdogThreadName) {
            continue;
        }
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                // For a line ending in ":", a tab and "12" this yields 12, as stol skips the
                // leading whitespace.
                sleeps = std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    closedir(tasks);
    return sleeps;
}

// A call the client answers in time costs the watchdog thread nothing: waking it for every
// call put a second thread's wake-up on every stream buffer.
TEST_F(UpcallTest, AnsweredCallsLeaveTheWatchdogThreadAsleep) {
    const std::chrono::milliseconds previous = ClientCallWatchdogPeriod();
    // A period far longer than the test keeps timeouts from waking the thread and adding to the
    // count.
    SetClientCallWatchdogPeriod(std::chrono::seconds(30));
    const AnyUpcall& upcall = kUpcalls[0];
    upcall.call("d1", "s1", 0);  // starts the thread, or wakes it
    // Gives the thread time to settle back to sleep, so that its start is not counted against the
    // calls below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long before = WatchdogSleeps();
    ASSERT_GE(before, 0);

    for (int i = 0; i < 200; ++i) {
        upcall.call("d1", "s1", 0);
    }

    // One wake-up per call would add about 200; the margin of 2 allows for a stray one. The 201
    // requests below are the first call plus the loop.
    EXPECT_LE(WatchdogSleeps() - before, 2);
    EXPECT_EQ(client.requests().size(), 201u);
    SetClientCallWatchdogPeriod(previous);
}

// While the client answers, connectLock stays taken: a probe started inside the answer must not
// get it before the call has returned.
class LockAcrossCallTest : public UpcallTest, public ::testing::WithParamInterface<AnyUpcall> {};

TEST_P(LockAcrossCallTest, ProbeWaitsForTheCall) {
    const AnyUpcall& upcall = GetParam();
    std::promise<void> probeLocked;
    std::future<void> locked = probeLocked.get_future();
    std::thread probe;
    // Starts as true so that the final check cannot pass unless the responder ran and measured it.
    bool lockedDuringCall = true;
    client.setResponder([&](const ClientRequest&) {
        // The probe must not be joined inside the responder: it waits for the lock that the call
        // holds until the responder has answered, so joining here would deadlock.
        probe = std::thread([&probeLocked] {
            ThreadLock(0);
            probeLocked.set_value();
            ThreadUnLock(0);
        });
        // Only a lock that is not held lets the probe through in this window.
        lockedDuringCall =
            locked.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
        return ClientAnswer{false, 0, R"({"sessionId":1})", {}};
    });

    upcall.call("d1", "s1", 0);

    ASSERT_TRUE(probe.joinable()) << "client not called";
    probe.join();
    EXPECT_FALSE(lockedDuringCall);
}

INSTANTIATE_TEST_SUITE_P(All, LockAcrossCallTest, ::testing::ValuesIn(kUpcalls),
                         [](const auto& info) { return UpcallName(info.param); });

// The device calling back from its own deinit/close, where teardown holds connectLock on this
// very thread: answered as if no client were registered, without touching the lock.
class TeardownTest : public UpcallTest, public ::testing::WithParamInterface<AnyUpcall> {};

TEST_P(TeardownTest, AnsweredAsWithoutClient) {
    const AnyUpcall& upcall = GetParam();
    const int result = Bounded<int>("an upcall from inside the teardown", [&] {
        // Lock, scope and upcall share one lambda because the case under test is a single thread
        // that already owns the lock. The inner block ends the teardown scope before the lock is
        // released.
        ThreadLock(0);
        int r;
        {
            DeviceTeardownScope teardown;
            r = upcall.call("d1", "s1", 0);
        }
        ThreadUnLock(0);
        return r;
    });
    EXPECT_EQ(result, upcall.failure);
    // UpcallTest has registered a client, so an empty request list shows that the teardown scope,
    // not a missing callback, stopped the call.
    EXPECT_TRUE(client.requests().empty());
    const Line failure =
        upcall.session
            ? Line{ANDROID_LOG_ERROR, std::string(upcall.name) + ": connectInterface is null!~"}
            : Line{ANDROID_LOG_ERROR, std::string(upcall.name) + ": get connect service failed"};
    // Just the last line is compared, which leaves open what an upcall logs before its error.
    EXPECT_EQ(ServerLines(log).back(), failure);
    ExpectConnectLockFree("afterwards");
}

INSTANTIATE_TEST_SUITE_P(All, TeardownTest, ::testing::ValuesIn(kUpcalls),
                         [](const auto& info) { return UpcallName(info.param); });

// The watchdog's thread cannot be started: the calls go on unwatched, the log says so once,
// and nothing is left held.
TEST_F(UpcallTest, CallsGoOnWithoutAWatchdogThreadThatCannotStart) {
    // The failure can only be provoked on the first start, so this test needs a process in which
    // no earlier call has started the thread.
    if (WatchdogSleeps() >= 0) {
        GTEST_SKIP() << "the watchdog thread was started by an earlier test in this process";
    }
    const std::chrono::milliseconds previous = ClientCallWatchdogPeriod();
    SetClientCallWatchdogPeriod(std::chrono::milliseconds(5));
    FailThreadStartsForTesting(EAGAIN);
    client.setResponder([&](const ClientRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // ten watchdog periods
        return ClientAnswer{false, 0, R"({"sessionId":7})", {}};
    });

    // The 7 is the sessionId from the client's answer, so both calls completed normally. Making
    // two of them, one per valid type, is what gives the "once" in the log check below its
    // meaning.
    EXPECT_EQ(OpenCtrlSessionCB("d1", "s1", 0), 7);
    EXPECT_EQ(OpenCtrlSessionCB("d1", "s1", 1), 7);

    EXPECT_EQ(
        log.matching(std::string(kClientCallWatchdogThreadName) + ": cannot start a thread (" +
                     strerror(EAGAIN) + "): calls to the client go on without a watchdog")
            .size(),
        1u);
    for (const Line& line : ServerLines(log)) {
        EXPECT_EQ(line.second.find("the client has not answered"), std::string::npos)
            << line.second;
    }
    EXPECT_EQ(WatchdogSleeps(), -1);
    EXPECT_EQ(client.requests().size(), 2u);
    ExpectConnectLockFree("after the unwatched calls");
    // Passing 0 ends the forced failure. Like the period, the setting lasts beyond this test and
    // would affect later ones.
    FailThreadStartsForTesting(0);
    SetClientCallWatchdogPeriod(previous);
}

}  // namespace
}  // namespace ar_test
