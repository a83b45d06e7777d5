/*
 * Posts messages to an AudioRemoteConnect service that sits on a fake device, then compares the
 * answer, the device calls, the log lines and the stored client callback with what a table row
 * expects. A row is a DispatchCase built by chained setters, and PostMsgTest plays it: open the
 * device, script its answers, store the client, start the log capture, post once, compare. The
 * device pointer and the client callback are static members of the service class, so they outlive
 * a test and TearDown has to clear them away. Two further tests cover a null result pointer and
 * the lock state during device calls.
 */
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <gtest/gtest.h>
#include <host/log_capture.h>

#include "FakeDevice.h"
#include "JsonTexts.h"
#include "LockProbes.h"
#include "ServerLog.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/CallbackSlot.h"

namespace {

using ar_test::ConnectLockIsFree;
using ar_test::Line;
using ar_test::ServerLines;
using ar_test::SessionText;

using namespace VIR_AUDIO_REMOTE;
using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;

// Android log priorities as plain numbers: 4 is info, 5 warning and 6 error. A Line pairs one of
// them with the exact text.
constexpr int kInfo = 4;
constexpr int kWarn = 5;
constexpr int kError = 6;

using Call = std::vector<std::string>;  // entry point, then its arguments

// Expected ahead of a case's own lines whatever the message holds: a post with an empty text or a
// null result pointer logs it first too.
const Line kStartLine{kInfo, "funcname: postMsg, AudioRemoteConnect post message start"};

// Flattens the recorded device calls into string lists, so register_session with d1, s1 and 0
// becomes one list of four strings. Order and repeats are kept, which lets a single comparison
// catch an extra, a lost or a swapped call.
std::vector<Call> Calls(const ar_test::FakeDevice& device) {
    std::vector<Call> calls;
    for (const ar_test::DeviceCall& call : device.calls()) {
        Call flat{call.entry};
        flat.insert(flat.end(), call.args.begin(), call.args.end());
        calls.push_back(std::move(flat));
    }
    return calls;
}

// Stands in for the registered client; dispatch never calls it.
class IdleCallback : public BnAudioRemoteConnectCallback {
  public:
    ndk::ScopedAStatus readStreamBuffer(InfoData*, OptResult* ret) override { return Ok(ret); }
    ndk::ScopedAStatus writeStreamBuffer(const InfoData&, OptResult* ret) override {
        return Ok(ret);
    }
    ndk::ScopedAStatus sendMsg(int32_t, const std::string&, OptResult* ret) override {
        return Ok(ret);
    }

  private:
    // Sets the code to 0 and leaves info as the caller passed it; the binder status reports
    // success as well.
    static ndk::ScopedAStatus Ok(OptResult* ret) {
        ret->ret = 0;
        return ndk::ScopedAStatus::ok();
    }
};

// One postMsg and everything it should cause.
struct DispatchCase {
    // Doubles as the gtest parameter name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    std::string name;
    int32_t keyCode;
    std::string text;
    // The code expected in the result, not in the binder status, which stays ok even for a refused
    // message.
    int32_t ret = 0;
    // Left empty, this demands that the post does not reach the device at all.
    std::vector<Call> calls;
    std::vector<Line> lines;  // after the start line
    // False skips loadConnectHwDev, so the post runs with connectHwDev null. The result
    // notifications then log an error, while register and unregister log nothing more; the answer
    // is 0 in both groups.
    bool deviceOpen = true;
    // Return codes by entry point name. An entry point not listed here keeps the fake device's own
    // answer.
    std::map<std::string, int> deviceResults;
    // True when the post must leave connectDevInterface null; otherwise the stored client has to
    // be the same object as before.
    bool releasesCallback = false;
    // Who stored the client's callback: nobody known (stored directly), or a registration made
    // by this process or by another one.
    enum class Registrant {
        kUnknown,
        kThisProcess,
        kAnotherProcess
    } registrant = Registrant::kUnknown;

    // Takes what every case must name. The defaults describe a post that answers 0, calls nothing,
    // logs only the start line and keeps the client, so a setter is needed only for a departure
    // from that.
    DispatchCase(std::string n, int32_t k, std::string t)
        : name(std::move(n)), keyCode(k), text(std::move(t)) {}
    DispatchCase& Ret(int32_t r) {
        ret = r;
        return *this;
    }
    // Appends, so a case expecting several device calls chains this once per call, in the order
    // they should happen.
    DispatchCase& Reaches(Call call) {
        calls.push_back(std::move(call));
        return *this;
    }
    // Replaces the whole list, unlike Reaches: a second call in the same chain would drop the
    // lines of the first.
    DispatchCase& Logs(std::vector<Line> l) {
        lines = std::move(l);
        return *this;
    }
    DispatchCase& NoDevice() {
        deviceOpen = false;
        return *this;
    }
    DispatchCase& DeviceAnswers(const std::string& entry, int rc) {
        deviceResults[entry] = rc;
        return *this;
    }
    DispatchCase& RegisteredBy(Registrant who) {
        registrant = who;
        return *this;
    }
    DispatchCase& ReleasesCallback() {
        releasesCallback = true;
        return *this;
    }
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of DispatchCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

class DispatchFixture : public testing::Test {
  protected:
    // Loading the device may itself leave calls in the record. They are cleared here, so a case
    // lists only what its own post causes.
    void OpenDevice() {
        ASSERT_EQ(AudioRemoteConnect::loadConnectHwDev(), 0);
        ASSERT_NE(AudioRemoteConnect::connectHwDev, nullptr);
        mDevice.clearCalls();
    }

    // Stores the client by one of two routes. A known registrant goes through
    // StoreRegisteredCallback together with a process id; kUnknown writes the static pointer
    // directly, so no process id is passed along with it.
    void RegisterClient(DispatchCase::Registrant registrant = DispatchCase::Registrant::kUnknown) {
        if (registrant != DispatchCase::Registrant::kUnknown) {
            const pid_t self = ::getpid();
            // The id self + 1 merely has to differ from this process; no such process needs to
            // exist.
            StoreRegisteredCallback(
                mClient, registrant == DispatchCase::Registrant::kThisProcess ? self : self + 1);
            return;
        }
        // Lock 0 guards connectDevInterface: the direct writes and the read in this fixture all
        // hold it.
        ThreadLock(0);
        AudioRemoteConnect::connectDevInterface = mClient;
        ThreadUnLock(0);
    }

    // Copies the pointer under the lock and compares later without it. The copy holds a reference,
    // so the client stays alive even if the service drops its own.
    std::shared_ptr<IAudioRemoteConnectCallback> RegisteredClient() {
        ThreadLock(0);
        std::shared_ptr<IAudioRemoteConnectCallback> client =
            AudioRemoteConnect::connectDevInterface;
        ThreadUnLock(0);
        return client;
    }

    // Runs after each test, including those that never opened the device, so unInitModule has to
    // cope with a null connectHwDev. The client is dropped first, and callsAfterClose is read last
    // because only then has the module been shut down.
    void TearDown() override {
        ThreadLock(0);
        AudioRemoteConnect::connectDevInterface = nullptr;
        ThreadUnLock(0);
        AudioRemoteConnect::unInitModule();
        EXPECT_EQ(mDevice.callsAfterClose(), 0);
    }

    // Declared first so that it is destroyed last, after the service and the client.
    ar_test::FakeDevice mDevice;
    // Binder objects of the NDK are made through SharedRefBase::make, which sets up the reference
    // they hold to themselves.
    std::shared_ptr<AudioRemoteConnect> mService = ndk::SharedRefBase::make<AudioRemoteConnect>();
    std::shared_ptr<IAudioRemoteConnectCallback> mClient = ndk::SharedRefBase::make<IdleCallback>();
};

class PostMsgTest : public DispatchFixture, public testing::WithParamInterface<DispatchCase> {};

TEST_P(PostMsgTest, AnswersCallsTheDeviceAndLogs) {
    const DispatchCase& c = GetParam();
    if (c.deviceOpen) {
        OpenDevice();
    }
    for (const auto& [entry, rc] : c.deviceResults) {
        mDevice.setResult(entry, rc);
    }
    RegisterClient(c.registrant);
    // Noted before the post, so the last check can tell that dispatch neither opened, closed nor
    // replaced the device, even after a refusal.
    audio_remote_hw_device* device = AudioRemoteConnect::connectHwDev;
    // Starts only now, because lines logged while the device was opened or the client stored would
    // break the exact comparison below.
    host_log::LogCapture log;
    OptResult result;
    // Neither value is one a case expects from postMsg. A leftover 12345 would show that the code
    // was never written, even where 0 is expected, and the info text shows that postMsg leaves
    // that member alone.
    result.ret = 12345;
    result.info = "untouched";

    ndk::ScopedAStatus status = mService->postMsg(c.keyCode, c.text, &result);

    // Refusals travel in result.ret only: a text that fails to parse gives -9 there, and the
    // binder call still succeeds.
    EXPECT_TRUE(status.isOk());
    EXPECT_EQ(result.ret, c.ret);
    EXPECT_EQ(result.info, "untouched");
    EXPECT_EQ(Calls(mDevice), c.calls);
    // The whole log is compared in order, so one unexpected server line fails the case.
    std::vector<Line> lines{kStartLine};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(ServerLines(log), lines);
    EXPECT_EQ(RegisteredClient(), c.releasesCallback ? nullptr : mClient);
    EXPECT_EQ(AudioRemoteConnect::connectHwDev, device);
}

// Each key code from 40001 to 40005 has its own opening line, in the order of these five
// constants. It is logged before any member is read, so it also precedes a member error; a bad key
// code or unreadable text produces none of them.
const Line kOpenControl{kInfo, "received notify open control session result"};
// The reading order differs from the calling order here. Members are read as sessionId, OptRet,
// seqnum, but the device gets seqnum before OptRet: session 4, OptRet 0 and seqnum 9 arrive as 4,
// 9, 0.
const Line kSetParameter{kInfo, "received notify set parameter result"};
const Line kOpenData{kInfo, "received notify open data session result"};
// Registration answers -3 both for an id over its length limit and for a device refusal, but only
// the refusal lets go of the client. The device type is passed on unchecked, so 7 reaches the
// device.
const Line kRegister{kInfo, "init register session start"};
// Unregistration answers -7 for its refusals and keeps the client. Unlike registration it checks
// the device type: 0 and 1 pass, -1 and 2 do not. Lengths come first, so a 65-character service id
// with type 5 is reported as a bad id.
const Line kUnregister{kInfo, "un register session start"};

// Goes with the answer -192001. An array as document ends here too, since it has no named members.
Line NoMember(const char* function, const char* key) {
    return {kWarn, std::string(function) + " convert failed. because no member " + key};
}

// The number is the type found, not the one wanted: 4 for a text and 1 for an integer. The answer
// depends on the reader, -192003 from JsonParseInt32 and -192004 from JsonParseString.
Line TypeErr(const char* function, const char* key, int type) {
    return {kWarn, std::string(function) + " convert failed. because member " + key + " type err " +
                       std::to_string(type)};
}

// A member that is present but null is told apart from an absent one and answers -192002.
Line NullMember(const char* function, const char* key) {
    return {kWarn, std::string(function) + " convert failed. because member " + key + " is null"};
}

// Follows the Refused line when the text cannot be used, and the answer is -9. An empty text gives
// -9 as well but logs a line of its own instead of these two.
const Line kParseFailed{kError, "postMsg: parse string to json failed"};

// The line repeats the refused text in full, so for kDeepDocument it carries all 2002 characters.
Line Refused(const std::string& text) {
    return {kWarn, "StringToJsonValue convert (" + text + ") failed."};
}

// The longest device id accepted is 128 characters and the longest service id 64. Each limit has a
// partner one character longer, and the cases pair a long id with one at its limit so that only
// one of the two can cause the refusal.
const std::string kDeviceId128(128, 'd');
const std::string kDeviceId129(129, 'd');
const std::string kServiceId64(64, 's');
const std::string kServiceId65(65, 's');
// Well-formed text of 1001 nested arrays, refused for its depth alone.
const std::string kDeepDocument = std::string(1001, '[') + std::string(1001, ']');

// Reading stops at the first bad member, so a case with two faults expects only the first to be
// logged. The text is also judged before the key code: 40006 with an empty text answers -9, and
// only with a readable one does it answer -8.
INSTANTIATE_TEST_SUITE_P(
    KeyCodes, PostMsgTest,
    testing::Values(
        // Results of the device's earlier requests.
        DispatchCase("OpenControlResult", 40001, R"({"sessionId":3,"OptRet":-5,"extra":"x"})")
            .Reaches({"notify_open_control_session_result", "3", "-5"})
            .Logs({kOpenControl}),
        DispatchCase("OpenControlResultWithoutOptRet", 40001, R"({"sessionId":3})")
            .Ret(-192001)
            .Logs({kOpenControl, NoMember("JsonParseInt32", "OptRet")}),
        DispatchCase("OpenControlResultStopsAtFirstBadMember", 40001, R"({"sessionId":"3"})")
            .Ret(-192003)
            .Logs({kOpenControl, TypeErr("JsonParseInt32", "sessionId", 4)}),
        DispatchCase("OpenControlResultOnArray", 40001, "[1,2]")
            .Ret(-192001)
            .Logs({kOpenControl, NoMember("JsonParseInt32", "sessionId")}),
        DispatchCase("OpenControlResultWithoutDevice", 40001, R"({"sessionId":3,"OptRet":0})")
            .NoDevice()
            .Logs({kOpenControl,
                   {kError, "notifyOpenControlSessionResult: connectHwDev is null!~"}}),
        DispatchCase("SetParameterResultSwapsSeqnumAndOptRet", 40002,
                     R"({"sessionId":4,"OptRet":0,"seqnum":9})")
            .Reaches({"notify_set_parameter_result", "4", "9", "0"})
            .Logs({kSetParameter}),
        DispatchCase("SetParameterResultReadsSeqnumLast", 40002, R"({"sessionId":4,"OptRet":0})")
            .Ret(-192001)
            .Logs({kSetParameter, NoMember("JsonParseInt32", "seqnum")}),
        DispatchCase("SetParameterResultWithNullOptRet", 40002,
                     R"({"sessionId":4,"OptRet":null,"seqnum":9})")
            .Ret(-192002)
            .Logs({kSetParameter, NullMember("JsonParseInt32", "OptRet")}),
        DispatchCase("SetParameterResultWithoutDevice", 40002,
                     R"({"sessionId":4,"OptRet":0,"seqnum":9})")
            .NoDevice()
            .Logs({kSetParameter, {kError, "notifySetParameterResult: connectHwDev is null!~"}}),
        DispatchCase("OpenDataResult", 40003, R"({"OptRet":1,"sessionId":8})")
            .Reaches({"notify_open_data_session_result", "8", "1"})
            .Logs({kOpenData}),
        DispatchCase("OpenDataResultWithoutDevice", 40003, R"({"sessionId":8,"OptRet":1})")
            .NoDevice()
            .Logs({kOpenData, {kError, "notifyOpenDataSessionResult: connectHwDev is null!~"}}),

        // Session registration.
        DispatchCase("Register", 40004, SessionText("d1", "s1", 0))
            .Reaches({"register_session", "d1", "s1", "0"})
            .Logs({kRegister}),
        DispatchCase("RegisterAtLengthLimits", 40004, SessionText(kDeviceId128, kServiceId64, 1))
            .Reaches({"register_session", kDeviceId128, kServiceId64, "1"})
            .Logs({kRegister}),
        DispatchCase("RegisterEmptyIds", 40004, SessionText("", "", 0))
            .Reaches({"register_session", "", "", "0"})
            .Logs({kRegister}),
        DispatchCase("RegisterPassesAnyDeviceType", 40004, SessionText("d1", "s1", 7))
            .Reaches({"register_session", "d1", "s1", "7"})
            .Logs({kRegister}),
        DispatchCase("RegisterDeviceIdTooLong", 40004, SessionText(kDeviceId129, kServiceId64, 0))
            .Ret(-3)
            .Logs({kRegister, {kError, "initRegisterSession: deviceId or serviceId is invalid"}}),
        DispatchCase("RegisterServiceIdTooLong", 40004, SessionText(kDeviceId128, kServiceId65, 0))
            .Ret(-3)
            .Logs({kRegister, {kError, "initRegisterSession: deviceId or serviceId is invalid"}}),
        DispatchCase("RegisterNumericDeviceId", 40004,
                     R"({"deviceId":5,"serviceId":"s1","type":0})")
            .Ret(-192004)
            .Logs({kRegister, TypeErr("JsonParseString", "deviceId", 1)}),
        DispatchCase("RegisterWithoutServiceId", 40004, R"({"deviceId":"d1","type":0})")
            .Ret(-192001)
            .Logs({kRegister, NoMember("JsonParseString", "serviceId")}),
        DispatchCase("RegisterTypeAsText", 40004,
                     R"({"deviceId":"d1","serviceId":"s1","type":"0"})")
            .Ret(-192003)
            .Logs({kRegister, TypeErr("JsonParseInt32", "type", 4)}),
        DispatchCase("RegisterWithoutDevice", 40004, SessionText("d1", "s1", 0))
            .NoDevice()
            .Logs({kRegister}),
        DispatchCase("RegisterRefusedReleasesClient", 40004, SessionText("d1", "s1", 0))
            .DeviceAnswers("register_session", -22)
            .Ret(-3)
            .Reaches({"register_session", "d1", "s1", "0"})
            .Logs({kRegister})
            .ReleasesCallback(),
        // A refusal answers the process that posted (here this one): only a callback that process
        // registered goes with it.
        DispatchCase("RegisterRefusedReleasesItsOwnRegistration", 40004, SessionText("d1", "s1", 0))
            .RegisteredBy(DispatchCase::Registrant::kThisProcess)
            .DeviceAnswers("register_session", -22)
            .Ret(-3)
            .Reaches({"register_session", "d1", "s1", "0"})
            .Logs({kRegister})
            .ReleasesCallback(),
        DispatchCase("RegisterRefusedKeepsAnotherProcesssRegistration", 40004,
                     SessionText("d1", "s1", 0))
            .RegisteredBy(DispatchCase::Registrant::kAnotherProcess)
            .DeviceAnswers("register_session", -22)
            .Ret(-3)
            .Reaches({"register_session", "d1", "s1", "0"})
            .Logs({kRegister}),

        // Session unregistration.
        DispatchCase("Unregister", 40005, SessionText("d1", "s1", 1))
            .Reaches({"unregister_session", "d1", "s1", "1"})
            .Logs({kUnregister}),
        DispatchCase("UnregisterAtLengthLimits", 40005, SessionText(kDeviceId128, kServiceId64, 0))
            .Reaches({"unregister_session", kDeviceId128, kServiceId64, "0"})
            .Logs({kUnregister}),
        DispatchCase("UnregisterDeviceType2", 40005, SessionText("d1", "s1", 2))
            .Ret(-7)
            .Logs({kUnregister, {kError, "unInitRegisterSession: UNKNOW DeviceType 2"}}),
        DispatchCase("UnregisterNegativeDeviceType", 40005, SessionText("d1", "s1", -1))
            .Ret(-7)
            .Logs({kUnregister, {kError, "unInitRegisterSession: UNKNOW DeviceType -1"}}),
        DispatchCase("UnregisterChecksLengthBeforeType", 40005, SessionText("d1", kServiceId65, 5))
            .Ret(-7)
            .Logs({kUnregister,
                   {kError, "unInitRegisterSession: deviceId or serviceId is invalid"}}),
        DispatchCase("UnregisterDeviceIdTooLong", 40005, SessionText(kDeviceId129, "s1", 0))
            .Ret(-7)
            .Logs({kUnregister,
                   {kError, "unInitRegisterSession: deviceId or serviceId is invalid"}}),
        DispatchCase("UnregisterWithoutType", 40005, R"({"deviceId":"d1","serviceId":"s1"})")
            .Ret(-192001)
            .Logs({kUnregister, NoMember("JsonParseInt32", "type")}),
        DispatchCase("UnregisterWithoutDevice", 40005, SessionText("d1", "s1", 0))
            .NoDevice()
            .Logs({kUnregister}),
        DispatchCase("UnregisterRefusedKeepsClient", 40005, SessionText("d1", "s1", 0))
            .DeviceAnswers("unregister_session", 1)
            .Ret(-7)
            .Reaches({"unregister_session", "d1", "s1", "0"})
            .Logs({kUnregister, {kError, "unInitRegisterSession: UnregisterSession fail"}}),

        // The text is judged before the key code.
        DispatchCase("KeyCodeBelowRange", 40000, R"({"sessionId":3,"OptRet":0})")
            .Ret(-8)
            .Logs({{kInfo, "Invalid keyCode is 40000"}}),
        DispatchCase("KeyCodeAboveRange", 40006, R"({"sessionId":3,"OptRet":0})")
            .Ret(-8)
            .Logs({{kInfo, "Invalid keyCode is 40006"}}),
        DispatchCase("InvalidKeyCodeWithEmptyText", 40006, "")
            .Ret(-9)
            .Logs({{kError, "postMsg: msgData is empty"}}),
        DispatchCase("InvalidKeyCodeWithBrokenText", 40006, R"({"sessionId":)")
            .Ret(-9)
            .Logs({Refused(R"({"sessionId":)"), kParseFailed}),
        DispatchCase("NumberAsDocument", 40001, "5").Ret(-9).Logs({Refused("5"), kParseFailed}),
        DispatchCase("TextAsDocument", 40004, R"("d1")")
            .Ret(-9)
            .Logs({Refused(R"("d1")"), kParseFailed}),
        DispatchCase("DocumentTooDeep", 40001, kDeepDocument)
            .Ret(-9)
            .Logs({Refused(kDeepDocument), kParseFailed})),
    [](const testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

// With nowhere to write an answer, the post stops before dispatch: the message is valid and the
// device open, yet no entry point is called. The binder status still reports success.
TEST_F(DispatchFixture, NullResultIsLoggedAndLeftAlone) {
    OpenDevice();
    host_log::LogCapture log;

    ndk::ScopedAStatus status = mService->postMsg(40001, R"({"sessionId":3,"OptRet":0})", nullptr);

    EXPECT_TRUE(status.isOk());
    EXPECT_EQ(ServerLines(log),
              (std::vector<Line>{kStartLine, {kError, "postMsg: aidlReturn is null"}}));
    EXPECT_TRUE(Calls(mDevice).empty());
}

// A device may call an upcall, which takes connectLock, from inside any entry point.
class EntryPointLockTest : public DispatchFixture,
                           public testing::WithParamInterface<std::pair<int32_t, const char*>> {};

// The hook runs inside the device call and probes the lock there. If dispatch held connectLock at
// that moment, a device making an upcall from the entry point would block on it.
TEST_P(EntryPointLockTest, EntryPointRunsWithoutConnectLock) {
    const auto& [keyCode, entry] = GetParam();
    OpenDevice();
    // Starts false so that a hook that never fires cannot pass as a free lock.
    bool lockFree = false;
    mDevice.setHook(entry,
                    [&lockFree](audio_remote_hw_device*) { lockFree = ConnectLockIsFree(); });
    OptResult result;

    // One text serves all five key codes: it holds the members of each, and a handler ignores
    // those it does not read. Type 0 matters, as unregistration would turn away a value such as 2
    // before reaching the device.
    mService->postMsg(
        keyCode, R"({"sessionId":1,"OptRet":0,"seqnum":2,"deviceId":"d","serviceId":"s","type":0})",
        &result);

    EXPECT_EQ(mDevice.count(entry), 1);
    EXPECT_TRUE(lockFree);
}

// Pairs each key code with the one device entry point it leads to. A new key code that calls the
// device needs a row here as well as in the table above.
INSTANTIATE_TEST_SUITE_P(EntryPoints, EntryPointLockTest,
                         testing::Values(std::make_pair(40001,
                                                        "notify_open_control_session_result"),
                                         std::make_pair(40002, "notify_set_parameter_result"),
                                         std::make_pair(40003, "notify_open_data_session_result"),
                                         std::make_pair(40004, "register_session"),
                                         std::make_pair(40005, "unregister_session")),
                         [](const testing::TestParamInfo<std::pair<int32_t, const char*>>& info) {
                             return std::string(info.param.second);
                         });

}  // namespace
