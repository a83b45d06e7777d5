// The running service as its clients see it, from outside: each instance that VINTF declares is
// found through the service manager and held to what a client relies on, and after every test it
// must still serve. The same source runs on a device against the installed service (the init
// script, the SELinux domain, the library and the real device module) and on the host against
// audioremote-host with the simulated device.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <aidl/Gtest.h>
#include <aidl/Vintf.h>
#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>

namespace {

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

// This program started again as another client: it registers and waits to be killed.
constexpr const char* kAsClient = "--as-client";
// What a call answers when it did not come back as a transaction.
constexpr int32_t kNoAnswer = INT_MIN;

// Refuses every request of the device, which then gives its session up at once: nothing streams
// while the tests run, and a refusal is an answer every device module must take.
class RefusingCallback : public BnAudioRemoteConnectCallback {
  public:
    ndk::ScopedAStatus readStreamBuffer(InfoData*, OptResult* result) override {
        result->ret = -1;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus writeStreamBuffer(const InfoData&, OptResult* result) override {
        result->ret = -1;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendMsg(int32_t, const std::string&, OptResult* result) override {
        result->ret = -1;
        return ndk::ScopedAStatus::ok();
    }
};

int32_t RegisterCallback(IAudioRemoteConnect& service,
                         const std::shared_ptr<IAudioRemoteConnectCallback>& callback) {
    OptResult result;
    result.ret = kNoAnswer;
    return service.registerSessionCallback(callback, &result).isOk() ? result.ret : kNoAnswer;
}

std::shared_ptr<IAudioRemoteConnect> FindService(const std::string& instance) {
    return IAudioRemoteConnect::fromBinder(
        ndk::SpAIBinder(AServiceManager_waitForService(instance.c_str())));
}

// The other client's side: registers, says so on stdout, and stays until killed.
int RunAsClient(const std::string& instance) {
    ABinderProcess_setThreadPoolMaxThreadCount(1);
    ABinderProcess_startThreadPool();
    std::shared_ptr<IAudioRemoteConnect> service = FindService(instance);
    if (service == nullptr)
        return 1;
    auto callback = ndk::SharedRefBase::make<RefusingCallback>();
    std::printf("registered %d\n", RegisterCallback(*service, callback));
    std::fflush(stdout);
    for (;;)
        pause();
}

// Another client process: this program again, run with kAsClient. Killed when it goes.
class OtherClient {
  public:
    explicit OtherClient(const std::string& instance) {
        char self[PATH_MAX] = {};
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        int out[2];
        if (length <= 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        std::string asClient = kAsClient;
        std::string name = instance;
        char* argv[] = {self, &asClient[0], &name[0], nullptr};
        mPid = fork();
        if (mPid == 0) {
            dup2(out[1], STDOUT_FILENO);
            execv(self, argv);
            _exit(127);
        }
        close(out[1]);
        mOut = out[0];
    }
    ~OtherClient() {
        if (mPid > 0)
            kill();
        if (mOut >= 0)
            close(mOut);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // Its registration's answer, or kNoAnswer when it said nothing within the bound.
    int32_t registration() {
        std::string line;
        pollfd ready{mOut, POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 30000) == 1 && read(mOut, &c, 1) == 1 && c != '\n')
            line += c;
        int32_t ret = kNoAnswer;
        return std::sscanf(line.c_str(), "registered %d", &ret) == 1 ? ret : kNoAnswer;
    }
    // SIGKILL, as a crash ends a client; its wait status.
    int kill() {
        ::kill(mPid, SIGKILL);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        return status;
    }

  private:
    pid_t mPid = -1;
    int mOut = -1;
};

class AudioRemoteConnectAidl : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        service = FindService(GetParam());
        ASSERT_NE(service, nullptr) << GetParam() << " is declared but not served";
    }
    // Leaves no callback of this process behind, and the service serving.
    void TearDown() override {
        if (service == nullptr)
            return;
        OptResult result;
        EXPECT_TRUE(service->unRegisterSessionCallback(&result).isOk());
        ExpectServing();
    }

    void ExpectServing() {
        EXPECT_EQ(AIBinder_ping(service->asBinder().get()), STATUS_OK);
        EXPECT_EQ(post(40000, "{}"), -8) << "the service stopped answering";
    }
    int32_t post(int32_t keyCode, const std::string& text) {
        OptResult result;
        result.ret = kNoAnswer;
        return service->postMsg(keyCode, text, &result).isOk() ? result.ret : kNoAnswer;
    }
    int32_t registerNew() {
        return RegisterCallback(*service, ndk::SharedRefBase::make<RefusingCallback>());
    }

    std::shared_ptr<IAudioRemoteConnect> service;
};

TEST_P(AudioRemoteConnectAidl, AnswersTheFrozenVersionAndHash) {
    int32_t version = 0;
    ASSERT_TRUE(service->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, IAudioRemoteConnect::version);
    std::string hash;
    ASSERT_TRUE(service->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(hash, IAudioRemoteConnect::hash);
}

TEST_P(AudioRemoteConnectAidl, RegistersACallbackAndTheNextOneReplacesIt) {
    EXPECT_EQ(registerNew(), 0);
    EXPECT_EQ(registerNew(), 0);
}

TEST_P(AudioRemoteConnectAidl, UnregistersWithOrWithoutACallback) {
    ASSERT_EQ(registerNew(), 0);
    OptResult result;
    EXPECT_TRUE(service->unRegisterSessionCallback(&result).isOk());
    EXPECT_TRUE(service->unRegisterSessionCallback(&result).isOk());
    ExpectServing();
    EXPECT_EQ(registerNew(), 0);
}

struct Post {
    const char* name;
    int32_t keyCode;
    std::string text;
    std::set<int32_t> answers;
};

// A session the device never asked for: a module may refuse to register or remove it.
const std::vector<Post> kEveryKeyCode = {
    {"OpenControlSessionResult", 40001, R"({"sessionId":1,"OptRet":0})", {0}},
    {"SetParameterResult", 40002, R"({"sessionId":1,"OptRet":0,"seqnum":1})", {0}},
    {"OpenDataSessionResult", 40003, R"({"sessionId":2,"OptRet":-1})", {0}},
    {"RegisterSession", 40004, R"({"deviceId":"vts-device","serviceId":"vts","type":0})", {0, -3}},
    {"UnregisterSession",
     40005,
     R"({"deviceId":"vts-device","serviceId":"vts","type":0})",
     {0, -7}},
};

// Refused before any of it reaches the device.
const std::vector<Post> kBadInput = {
    {"EmptyText", 40001, "", {-9}},
    {"BrokenText", 40004, R"({"deviceId":)", {-9}},
    {"NumberAtTheRoot", 40001, "42", {-9}},
    {"NestedTooDeep", 40001, std::string(5000, '[') + std::string(5000, ']'), {-9}},
    {"KeyCodeBelow", 40000, R"({"sessionId":1,"OptRet":0})", {-8}},
    {"KeyCodeAbove", 40006, R"({"sessionId":1,"OptRet":0})", {-8}},
    {"UnknownKeyCodeEmptyText", 40006, "", {-9}},
    {"MemberMissing", 40001, R"({"sessionId":1})", {-192001}},
    {"MemberNull", 40002, R"({"sessionId":1,"OptRet":null,"seqnum":1})", {-192002}},
    {"IntegerAsText", 40003, R"({"sessionId":"2","OptRet":0})", {-192003}},
    {"TextAsNumber", 40004, R"({"deviceId":7,"serviceId":"vts","type":0})", {-192004}},
    {"DeviceIdTooLong",
     40004,
     R"({"deviceId":")" + std::string(129, 'd') + R"(","serviceId":"vts","type":0})",
     {-3}},
    {"ServiceIdTooLong",
     40005,
     R"({"deviceId":"vts-device","serviceId":")" + std::string(65, 's') + R"(","type":0})",
     {-7}},
    {"UnknownDeviceType", 40005, R"({"deviceId":"vts-device","serviceId":"vts","type":2})", {-7}},
    {"NegativeDeviceType", 40005, R"({"deviceId":"vts-device","serviceId":"vts","type":-1})", {-7}},
};

class PostTest : public AudioRemoteConnectAidl {
  protected:
    void check(const Post& p) {
        const int32_t answer = post(p.keyCode, p.text);
        EXPECT_EQ(p.answers.count(answer), 1u) << p.name << " answered " << answer;
        ExpectServing();
    }
};

// With a client registered, so that the device is open and each message reaches it.
TEST_P(PostTest, EveryKeyCodeIsAnswered) {
    ASSERT_EQ(registerNew(), 0);
    for (const Post& p : kEveryKeyCode)
        check(p);
}

TEST_P(PostTest, BadInputIsRefusedWithItsCode) {
    ASSERT_EQ(registerNew(), 0);
    for (const Post& p : kBadInput)
        check(p);
}

TEST_P(AudioRemoteConnectAidl, ASecondClientProcessRegistersBesideThisOne) {
    ASSERT_EQ(registerNew(), 0);
    OtherClient other(GetParam());
    EXPECT_EQ(other.registration(), 0);
    ExpectServing();
    EXPECT_EQ(registerNew(), 0);
}

// The death is the service's to notice; the next client must find it ready, as after any crash.
TEST_P(AudioRemoteConnectAidl, AfterAClientIsKilledTheNextOneRegisters) {
    {
        OtherClient dying(GetParam());
        ASSERT_EQ(dying.registration(), 0);
        const int status = dying.kill();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    ExpectServing();
    EXPECT_EQ(registerNew(), 0);
    EXPECT_EQ(post(40001, R"({"sessionId":1,"OptRet":0})"), 0);
}

std::vector<std::string> Instances() {
    return android::getAidlHalInstanceNames(IAudioRemoteConnect::descriptor);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AudioRemoteConnectAidl);
INSTANTIATE_TEST_SUITE_P(PerInstance, AudioRemoteConnectAidl, ::testing::ValuesIn(Instances()),
                         android::PrintInstanceNameToString);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PostTest);
INSTANTIATE_TEST_SUITE_P(PerInstance, PostTest, ::testing::ValuesIn(Instances()),
                         android::PrintInstanceNameToString);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kAsClient)
        return RunAsClient(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    ABinderProcess_setThreadPoolMaxThreadCount(1);
    ABinderProcess_startThreadPool();
    return RUN_ALL_TESTS();
}
