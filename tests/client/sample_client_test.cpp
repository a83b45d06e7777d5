// The sample client as the service sees it: through a proxy of its binder, with a stand-in
// service that records what the client posts.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnect.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>
#include <android/binder_manager.h>
#include <client/SampleClient.h>
#include <host/binder_host.h>
#include <toolkit/Threads.h>

namespace {

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback;
using arhost::InfoData;
using arhost::OptResult;
using arhost::SampleClient;
using arhost::SampleClientOptions;

// Plays the service's part against a SampleClient: the tests call the client's callback and check
// its answers, its counters and its posts. Where posts matter, a RecordingService is published and
// the client connects to it; the tests that need only the callback take it from the client's
// binder through proxyOf. Opens, parameters and closes go through sendMsg as a numeric code with
// JSON, while audio goes through writeStreamBuffer and readStreamBuffer behind a JSON header.
// Results are posted apart from the answers, so waitForPosts has to come before posts or post
// counters are checked.
Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// One postMsg call as it arrived. The thread is kept so that a test can tell a post made from
// inside a callback from one made elsewhere.
struct Post {
    int32_t keyCode;
    Json::Value msg;
    std::thread::id thread;
};

// Posts can arrive on a thread other than the test's, so mMutex guards both the callback and the
// list. The accessors return copies made under the lock, which lets a test walk its list while the
// client goes on posting.
class RecordingService : public BnAudioRemoteConnect {
  public:
    ndk::ScopedAStatus registerSessionCallback(
        const std::shared_ptr<IAudioRemoteConnectCallback>& callback, OptResult* ret) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = callback;
        ret->ret = 0;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus unRegisterSessionCallback(OptResult*) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback.reset();
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus postMsg(int32_t keyCode, const std::string& msg, OptResult* ret) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // parse carries its own EXPECT, so a post that is not valid JSON fails the test here,
        // before its content is compared.
        mPosts.push_back({keyCode, parse(msg), std::this_thread::get_id()});
        ret->ret = 0;
        return ndk::ScopedAStatus::ok();
    }

    std::shared_ptr<IAudioRemoteConnectCallback> callback() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback;
    }
    std::vector<Post> posts() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPosts;
    }
    // Lets go of the service's reference without the client having asked for it. A copy obtained
    // from callback() is a reference of its own and must be reset as well before the binder counts
    // as released.
    void dropCallback() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback.reset();
    }

  private:
    std::mutex mMutex;
    std::shared_ptr<IAudioRemoteConnectCallback> mCallback;
    std::vector<Post> mPosts;
};

// Builds the expected side of a comparison. JSON objects compare by member, so the order of the
// pairs does not matter, and starting from objectValue makes an empty list an empty object instead
// of null.
Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value v(Json::objectValue);
    for (const auto& m : members)
        v[m.first] = m.second;
    return v;
}

// The client's callback as another process holds it.
std::shared_ptr<IAudioRemoteConnectCallback> proxyOf(SampleClient& client) {
    auto proxy = IAudioRemoteConnectCallback::fromBinder(client.binder());
    // For a binder of the same process fromBinder may return the implementation itself, and the
    // calls would then be plain virtual calls. isRemote rules that out.
    EXPECT_TRUE(proxy && proxy->isRemote());
    return proxy;
}

// Takes one session through by hand: control open (60001), parameters (60005), data open (60003)
// and control close (60002). The first three each owe the service a result, posted as 40001, 40002
// and 40003 in that order; the close owes none.
TEST(SampleClientTest, RegistersAndPostsEachResultFromItsOwnThreadAfterAnswering) {
    auto service = ndk::SharedRefBase::make<RecordingService>();
    // connect looks the service up by this instance name, so it is published first.
    ASSERT_EQ(0, AServiceManager_addService(service->asBinder().get(),
                                            VIR_AUDIO_REMOTE::kServiceInstance));
    SampleClientOptions options;
    options.deviceId = "dev-7";
    options.serviceId = "svc-7";
    auto client = SampleClient::create(options);
    ASSERT_EQ(0, client->connect());
    auto callback = service->callback();
    ASSERT_TRUE(callback);
    EXPECT_TRUE(callback->isRemote());
    EXPECT_TRUE(client->binderHeld());

    ASSERT_EQ(0, client->registerSession());
    OptResult ctrl, param, data, close;
    ASSERT_TRUE(
        callback->sendMsg(60001, R"({"deviceId":"dev-7","serviceId":"svc-7"})", &ctrl).isOk());
    ASSERT_TRUE(callback
                    ->sendMsg(60005,
                              R"({"audioFormat":1,"channelMask":3,"deviceId":"dev-7",)"
                              R"("sampleRate":48000,"serviceId":"svc-7","sessionId":1})",
                              &param)
                    .isOk());
    ASSERT_TRUE(
        callback->sendMsg(60003, R"({"deviceId":"dev-7","serviceId":"svc-7"})", &data).isOk());
    ASSERT_TRUE(callback->sendMsg(60002, R"({"sessionId":1})", &close).isOk());
    ASSERT_TRUE(client->waitForPosts(std::chrono::seconds(10)));

    EXPECT_EQ(0, ctrl.ret);
    EXPECT_EQ(object({{"sessionId", 1}}), parse(ctrl.info));
    EXPECT_EQ(0, param.ret);
    EXPECT_EQ(0, data.ret);
    // Both kinds of session draw on one run of ids: the control open got 1, so the data open gets
    // 2.
    EXPECT_EQ(object({{"sessionId", 2}}), parse(data.info));
    EXPECT_EQ(0, close.ret);

    std::vector<Post> posts = service->posts();
    ASSERT_EQ(4u, posts.size());
    EXPECT_EQ(40004, posts[0].keyCode);
    EXPECT_EQ(object({{"deviceId", "dev-7"}, {"serviceId", "svc-7"}, {"type", 0}}), posts[0].msg);
    EXPECT_EQ(40001, posts[1].keyCode);
    EXPECT_EQ(object({{"sessionId", 1}, {"OptRet", 0}}), posts[1].msg);
    EXPECT_EQ(40002, posts[2].keyCode);
    // The parameter request carried no seqnum, so the 1 here comes from the client.
    EXPECT_EQ(object({{"sessionId", 1}, {"OptRet", 0}, {"seqnum", 1}}), posts[2].msg);
    EXPECT_EQ(40003, posts[3].keyCode);
    EXPECT_EQ(object({{"sessionId", 2}, {"OptRet", 0}}), posts[3].msg);
    // Starts at 1 because post 0 is the 40004 that came from registerSession. The other three
    // answer callbacks made on this thread and must not have been posted from it.
    for (size_t i = 1; i < posts.size(); ++i) {
        EXPECT_NE(std::this_thread::get_id(), posts[i].thread) << "post " << i;
    }

    auto stats = client->stats();
    EXPECT_EQ(1u, stats.controlOpens);
    EXPECT_EQ(1u, stats.dataOpens);
    EXPECT_EQ(1u, stats.parameterSets);
    EXPECT_EQ(48000, stats.lastSampleRate);
    EXPECT_EQ(1u, stats.controlCloses);
    // The service recorded four posts, but this counter covers only the results of callbacks, not
    // the 40004 of the registration.
    EXPECT_EQ(3u, stats.postsSent);
    EXPECT_EQ(0u, stats.postsFailed);

    // Once the service lets go of the callback, nothing outside the client holds its binder.
    callback.reset();
    service->dropCallback();
    EXPECT_FALSE(client->binderHeld());
    client->kill();
    // The registration would otherwise outlive the test. Another test publishes under the same
    // name, and the last one in this file relies on finding no service at all.
    binder_host::resetServiceManager();
}

// Without a thread to post from, the client still answers; the results it owes are counted as
// failed posts and nothing reaches the service.
TEST(SampleClientTest, AnswersWithoutAPostThreadAndCountsTheLostResults) {
    auto service = ndk::SharedRefBase::make<RecordingService>();
    ASSERT_EQ(
        0, AServiceManager_addService(service->asBinder().get(), VIR_AUDIO_REMOTE::kServiceInstance));
    // Thread starts fail only while the client is being created, which is when its post thread
    // would start. The 0 afterwards lets threads start normally again before connect.
    toolkit::failThreadStartsForTesting(EAGAIN);
    auto client = SampleClient::create(SampleClientOptions{});
    toolkit::failThreadStartsForTesting(0);
    ASSERT_EQ(0, client->connect());
    auto callback = service->callback();
    ASSERT_TRUE(callback);

    OptResult ctrl;
    ASSERT_TRUE(callback->sendMsg(60001, R"({"deviceId":"d","serviceId":"s"})", &ctrl).isOk());
    EXPECT_EQ(0, ctrl.ret);
    // A lost result counts as settled, so the wait ends with true even though nothing was sent.
    EXPECT_TRUE(client->waitForPosts(std::chrono::seconds(10)));
    EXPECT_TRUE(service->posts().empty());
    EXPECT_EQ(1u, client->stats().postsFailed);

    callback.reset();
    service->dropCallback();
    client->kill();
    binder_host::resetServiceManager();
}

TEST(SampleClientTest, AnswersOpensWithTheRefusalItIsToldToGive) {
    // Each case sets the refusal by one route and leaves the other at 0, which stands for not
    // refusing. The second client is therefore created willing and told to refuse afterwards.
    struct Case {
        const char* name;
        int32_t fromOptions;
        int32_t fromSetter;
    };
    for (const Case& c : {Case{"from options", -5, 0}, Case{"told later", 0, -5}}) {
        SCOPED_TRACE(c.name);
        SampleClientOptions options;
        options.refuseOpens = c.fromOptions;
        auto client = SampleClient::create(options);
        if (c.fromSetter != 0)
            client->setRefuseOpens(c.fromSetter);
        auto callback = proxyOf(*client);
        for (int32_t code : {60001, 60003}) {
            OptResult answer;
            ASSERT_TRUE(
                callback->sendMsg(code, R"({"deviceId":"d","serviceId":"s"})", &answer).isOk());
            // The binder call itself succeeds and the refusal travels in ret. info stays empty
            // because there is no session id to hand out.
            EXPECT_EQ(-5, answer.ret) << code;
            EXPECT_EQ("", answer.info) << code;
        }
        ASSERT_TRUE(client->waitForPosts(std::chrono::seconds(10)));
        auto stats = client->stats();
        EXPECT_EQ(2u, stats.refusedOpens);
        EXPECT_EQ(0u, stats.controlOpens + stats.dataOpens);
        EXPECT_EQ(0u, stats.postsSent);  // nothing opened, so no result to post
    }
}

// Builds a request for up to len bytes: readRequest(4, 3) asks for 4 bytes of session 3. data is
// left empty for the client to fill, and the default session 2 is the one the single-session
// loopback tests write to.
InfoData readRequest(int64_t len, int32_t session = 2) {
    InfoData info;
    info.jsonMsg = R"({"deviceId":"d","head":{"len":)" + std::to_string(len) +
                   R"(},"serviceId":"s","sessionId":)" + std::to_string(session) + "}";
    return info;
}

TEST(SampleClientTest, EachDataSessionGetsBackItsOwnBytes) {
    auto client = SampleClient::create();
    auto callback = proxyOf(*client);
    for (int32_t session : {3, 4}) {
        InfoData info;
        info.jsonMsg = R"({"head":{"len":1},"sessionId":)" + std::to_string(session) + "}";
        info.data = {static_cast<uint8_t>(session)};
        OptResult answer;
        ASSERT_TRUE(callback->writeStreamBuffer(info, &answer).isOk());
    }
    // Reads in the reverse of the write order, so one queue shared by both sessions would give
    // session 4 the byte of session 3. Each read asks for 4 bytes where 1 is held and must get
    // just that one, without padding.
    for (int32_t session : {4, 3}) {
        InfoData info = readRequest(4, session);
        OptResult answer;
        ASSERT_TRUE(callback->readStreamBuffer(&info, &answer).isOk());
        EXPECT_EQ(info.data, std::vector<uint8_t>{static_cast<uint8_t>(session)});
    }
    client->kill();
}

TEST(SampleClientTest, KeepsEachSessionsBytesOnlyWhenAskedTo) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept for a WAV" : "not kept");
        SampleClientOptions options;
        options.keepAudio = keep;
        auto client = SampleClient::create(options);
        auto callback = proxyOf(*client);
        // Two sessions' writes interleaved, as two device threads make them.
        for (int32_t session : {3, 4, 3, 4}) {
            InfoData info;
            info.jsonMsg = R"({"head":{"len":2},"sessionId":)" + std::to_string(session) + "}";
            info.data = {static_cast<uint8_t>(session), static_cast<uint8_t>(session)};
            OptResult answer;
            ASSERT_TRUE(callback->writeStreamBuffer(info, &answer).isOk());
            // Read back at once, as the device does: nothing waits in the loopback.
            InfoData read = readRequest(2, session);
            ASSERT_TRUE(callback->readStreamBuffer(&read, &answer).isOk());
        }
        // The reads above have already emptied the loopback, so these bytes come from a separate
        // store: two writes of 2 bytes make 4 for each session, joined in order despite the
        // interleaving.
        const audioremote::StreamAudio audio = client->streamAudio();
        if (!keep) {
            EXPECT_TRUE(audio.empty());
        } else {
            const audioremote::StreamAudio expected = {{3, {3, 3, 3, 3}}, {4, {4, 4, 4, 4}}};
            EXPECT_EQ(expected, audio);
        }
        client->kill();
    }
}

TEST(SampleClientTest, ALoopbackNobodyReadsKeepsOnlyItsNewestFourMiB) {
    auto client = SampleClient::create();
    auto callback = proxyOf(*client);
    // Has to equal the 262144 in the header below. Sixteen such chunks fill 4 MiB, so of the 20
    // written, numbers 1 to 4 are pushed out and 5 to 20 remain.
    constexpr size_t kChunk = 256 * 1024;
    // 20 chunks, 5 MiB in all, each filled with its number.
    for (uint8_t chunk = 1; chunk <= 20; ++chunk) {
        InfoData info;
        info.jsonMsg = R"({"head":{"len":262144},"sessionId":2})";
        info.data.assign(kChunk, chunk);
        OptResult answer;
        ASSERT_TRUE(callback->writeStreamBuffer(info, &answer).isOk());
    }
    std::vector<uint8_t> firsts;
    size_t total = 0;
    // Each read asks for exactly one chunk, so its first byte names the chunk it came from. An
    // empty answer means the loopback is drained and ends the loop.
    for (;;) {
        InfoData info = readRequest(kChunk);
        OptResult answer;
        ASSERT_TRUE(callback->readStreamBuffer(&info, &answer).isOk());
        if (info.data.empty())
            break;
        firsts.push_back(info.data.front());
        total += info.data.size();
    }
    EXPECT_EQ(size_t{4} << 20, total);
    // The oldest four chunks went; the rest come back in order.
    const std::vector<uint8_t> expected = {5,  6,  7,  8,  9,  10, 11, 12,
                                           13, 14, 15, 16, 17, 18, 19, 20};
    EXPECT_EQ(expected, firsts);
    client->kill();
}

TEST(SampleClientTest, LoopbackReturnsTheBytesWrittenInOrder) {
    // reads[i] is the answer expected for readLens[i]. The writes form one run of bytes without
    // boundaries: {1, 2, 3} and {4, 5} read two at a time give {1, 2}, {3, 4} and a short {5},
    // where the second read spans both writes.
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> writes;
        std::vector<int64_t> readLens;
        std::vector<std::vector<uint8_t>> reads;
    };
    const std::vector<Case> cases = {
        {"same sizes", {{1, 2}, {3, 4}}, {2, 2, 2}, {{1, 2}, {3, 4}, {}}},
        {"reads smaller than writes", {{1, 2, 3}, {4, 5}}, {2, 2, 2}, {{1, 2}, {3, 4}, {5}}},
        {"reads larger than writes", {{1}, {2}, {3}}, {2, 8}, {{1, 2}, {3}}},
        {"empty write", {{}, {9}}, {4}, {{9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = SampleClient::create();
        auto callback = proxyOf(*client);
        for (const auto& bytes : c.writes) {
            InfoData info;
            info.jsonMsg =
                R"({"head":{"len":)" + std::to_string(bytes.size()) + R"(},"sessionId":2})";
            info.dataType = 2;
            info.data = bytes;
            OptResult answer;
            ASSERT_TRUE(callback->writeStreamBuffer(info, &answer).isOk());
            EXPECT_EQ(0, answer.ret);
        }
        std::vector<std::vector<uint8_t>> reads;
        for (int64_t len : c.readLens) {
            InfoData info = readRequest(len);
            OptResult answer;
            ASSERT_TRUE(callback->readStreamBuffer(&info, &answer).isOk());
            // Finding fewer bytes than asked for, or none, is not an error: the third read of
            // "same sizes" returns nothing and still answers 0.
            EXPECT_EQ(0, answer.ret);
            reads.push_back(info.data);
        }
        EXPECT_EQ(c.reads, reads);
    }
}

TEST(SampleClientTest, RefusesRequestsItCannotRead) {
    auto client = SampleClient::create();
    auto callback = proxyOf(*client);
    for (const char* header : {"", "{}", R"({"head":{}})", R"({"head":{"len":-1}})"}) {
        SCOPED_TRACE(header);
        InfoData info;
        info.jsonMsg = header;
        OptResult answer;
        // A refused request is still a successful binder call; only ret tells the caller, and data
        // must stay empty.
        ASSERT_TRUE(callback->readStreamBuffer(&info, &answer).isOk());
        EXPECT_NE(0, answer.ret);
        EXPECT_TRUE(info.data.empty());
    }
    OptResult answer;
    ASSERT_TRUE(callback->sendMsg(60009, "{}", &answer).isOk());
    EXPECT_NE(0, answer.ret);
    // Valid JSON with a known code, but only the sample rate of the members a full parameter
    // request carries, so it is refused too.
    ASSERT_TRUE(callback->sendMsg(60005, R"({"sampleRate":48000})", &answer).isOk());
    EXPECT_NE(0, answer.ret);
}

TEST(SampleClientTest, ConnectGivesUpWhenNoServiceIsPublished) {
    SampleClientOptions options;
    // connect waits this long for a service to appear, so a short limit keeps the test quick.
    options.serviceTimeout = std::chrono::milliseconds(50);
    auto client = SampleClient::create(options);
    EXPECT_EQ(arhost::kClientNoService, client->connect());
    // Without a connection there is nothing to post to, and registerSession reports the same code
    // as connect did.
    EXPECT_EQ(arhost::kClientNoService, client->registerSession());
}

}  // namespace
