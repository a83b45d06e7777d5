#include "ReferenceClient.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <json/json.h>

#include "ClientLog.h"
#include "Loopback.h"
#include "MessageCodes.h"
#include "PostWorker.h"

namespace audioremote {

using namespace VIR_AUDIO_REMOTE;  // the message codes

namespace {

constexpr int32_t kNotUnderstood = -EINVAL;
// What one data session's loopback holds at most: a device that writes and never reads must
// not grow the client without bound. The oldest bytes go first.
constexpr size_t kLoopbackLimit = 1 << 22;

std::string toText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool parseObject(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), out, &errors) && out->isObject();
}

int32_t intMember(const Json::Value& object, const char* key, int32_t fallback) {
    if (!object.isObject())
        return fallback;
    const Json::Value& member = object[key];
    return member.isInt() ? member.asInt() : fallback;
}

// Reports a call to the onCall hook when it goes out of scope.
class CallTimer {
  public:
    CallTimer(const ClientOptions& options, const char* method, int32_t code)
        : mHook(options.onCall), mMethod(method), mCode(code) {
        if (mHook)
            mBegin = std::chrono::steady_clock::now();
    }
    ~CallTimer() {
        if (mHook)
            mHook(ClientCall{mMethod, mCode, mBegin, std::chrono::steady_clock::now()});
    }
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

  private:
    const std::function<void(const ClientCall&)>& mHook;
    const char* mMethod;
    int32_t mCode;
    std::chrono::steady_clock::time_point mBegin;
};

}  // namespace

struct ReferenceClient::State {
    State(ClientOptions o, CallScope s) : options(std::move(o)), scope(std::move(s)) {}

    void asClient(const std::function<void()>& call) const {
        if (scope)
            scope(call);
        else
            call();
    }

    int32_t post(int32_t keyCode, const std::string& text) {
        std::shared_ptr<IAudioRemoteConnect> target;
        {
            std::lock_guard<std::mutex> lock(mutex);
            target = service;
        }
        if (!target)
            return kClientNoService;
        int32_t ret = kClientTransportFailed;
        asClient([&] {
            CallTimer timer(options, "postMsg", keyCode);
            OptResult result;
            if (target->postMsg(keyCode, text, &result).isOk())
                ret = result.ret;
        });
        return ret;
    }

    void notePosted(int32_t keyCode, const std::string& text, int32_t ret, uint64_t asked) {
        std::lock_guard<std::mutex> lock(mutex);
        stats.postsSent++;
        if (ret == 0) {
            CLIENT_LOGI("posted %d %s", keyCode, text.c_str());
        } else if (asked != generation || died) {
            // Owed to a service that has died since: nobody is left to take it.
            CLIENT_LOGI("post %d dropped: the service it was for is gone", keyCode);
        } else {
            stats.postsFailed++;
            CLIENT_LOGW("post %d %s: ret %d", keyCode, text.c_str(), ret);
        }
    }

    void postFromWorker(int32_t keyCode, const std::string& text) {
        uint64_t asked;
        {
            std::lock_guard<std::mutex> lock(mutex);
            asked = generation;
        }
        notePosted(keyCode, text, post(keyCode, text), asked);
    }

    void serviceGone(uint64_t which) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (which != generation || died)
                return;
            died = true;
            service.reset();
            serviceBinder = ndk::SpAIBinder();
        }
        deathChanged.notify_all();
    }

    const ClientOptions options;
    const CallScope scope;
    std::unique_ptr<PostWorker> worker;
    ndk::ScopedAIBinder_DeathRecipient recipient;

    mutable std::mutex mutex;
    std::condition_variable deathChanged;
    std::shared_ptr<IAudioRemoteConnect> service;
    ndk::SpAIBinder serviceBinder;
    void* deathCookie = nullptr;
    // One per connection: a death notice or a post is matched to the service it was about.
    uint64_t generation = 0;
    bool died = false;
    int32_t nextSessionId = 1;
    int32_t nextSeqnum = 1;
    // One per data session: sessions stream at the same time.
    std::map<int32_t, Loopback> loopbacks;
    std::map<int32_t, std::vector<uint8_t>> audio;
    ClientStats stats;
};

namespace {

// Death notices carry a number rather than a pointer: one that arrives after its client is
// gone finds nothing instead of freed memory.
struct DeathWatches {
    std::mutex mutex;
    uintptr_t next = 1;
    std::map<uintptr_t, std::pair<std::weak_ptr<ReferenceClient::State>, uint64_t>> byCookie;
};

// Never destroyed: a notice may come while the process ends.
DeathWatches& deathWatches() {
    static auto* watches = new DeathWatches;
    return *watches;
}

void* watchDeath(const std::shared_ptr<ReferenceClient::State>& state, uint64_t generation) {
    DeathWatches& w = deathWatches();
    std::lock_guard<std::mutex> lock(w.mutex);
    const uintptr_t cookie = w.next++;
    w.byCookie[cookie] = {state, generation};
    return reinterpret_cast<void*>(cookie);
}

void forgetDeath(void* cookie) {
    DeathWatches& w = deathWatches();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.byCookie.erase(reinterpret_cast<uintptr_t>(cookie));
}

void onServiceDied(void* cookie) {
    std::shared_ptr<ReferenceClient::State> state;
    uint64_t generation = 0;
    {
        DeathWatches& w = deathWatches();
        std::lock_guard<std::mutex> lock(w.mutex);
        auto found = w.byCookie.find(reinterpret_cast<uintptr_t>(cookie));
        if (found == w.byCookie.end())
            return;
        state = found->second.first.lock();
        generation = found->second.second;
        w.byCookie.erase(found);
    }
    if (state)
        state->serviceGone(generation);
}

}  // namespace

std::shared_ptr<ReferenceClient> ReferenceClient::create(ClientOptions options) {
    return ndk::SharedRefBase::make<ReferenceClient>(std::move(options));
}

ReferenceClient::ReferenceClient(ClientOptions options, CallScope scope)
    : mState(std::make_shared<State>(std::move(options), std::move(scope))) {
    mState->recipient =
        ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new(onServiceDied));
    // The worker holds the state only while it posts, so the state can still go away.
    std::weak_ptr<State> weak = mState;
    mState->worker = std::make_unique<PostWorker>([weak](int32_t keyCode, const std::string& text) {
        if (auto state = weak.lock())
            state->postFromWorker(keyCode, text);
    });
}

ReferenceClient::~ReferenceClient() {
    mState->worker->stop();
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mState->deathCookie != nullptr)
        forgetDeath(mState->deathCookie);
    if (mState->serviceBinder.get() != nullptr)
        AIBinder_unlinkToDeath(mState->serviceBinder.get(), mState->recipient.get(),
                               mState->deathCookie);
}

int32_t ReferenceClient::connect() {
    State& s = *mState;
    const char* instance = s.options.serviceInstance.c_str();
    int32_t ret = kClientNoService;
    s.asClient([&] {
        const auto deadline = std::chrono::steady_clock::now() + s.options.serviceTimeout;
        ndk::SpAIBinder binder(AServiceManager_checkService(instance));
        while (binder.get() == nullptr) {
            if (std::chrono::steady_clock::now() >= deadline) {
                CLIENT_LOGE("service %s not found", instance);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            binder.set(AServiceManager_checkService(instance));
        }
        std::shared_ptr<IAudioRemoteConnect> service = IAudioRemoteConnect::fromBinder(binder);
        if (!service) {
            CLIENT_LOGE("%s is not an IAudioRemoteConnect", instance);
            return;
        }
        // The connection is recorded before it is watched, so that a death notice arriving at
        // once finds it and is not lost.
        uint64_t generation;
        void* cookie;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            generation = ++s.generation;
            cookie = watchDeath(mState, generation);
            if (s.deathCookie != nullptr)
                forgetDeath(s.deathCookie);
            s.deathCookie = cookie;
            s.service = service;
            s.serviceBinder = binder;
            s.died = false;
        }
        if (AIBinder_linkToDeath(binder.get(), s.recipient.get(), cookie) != STATUS_OK) {
            s.serviceGone(generation);
            CLIENT_LOGE("%s died before the client could watch it", instance);
            return;
        }
        OptResult result;
        ndk::ScopedAStatus status =
            service->registerSessionCallback(ref<ReferenceClient>(), &result);
        if (!status.isOk()) {
            CLIENT_LOGE("registerSessionCallback: %s", status.getDescription().c_str());
            ret = kClientTransportFailed;
            return;
        }
        CLIENT_LOGI("registered with %s: ret %d", instance, result.ret);
        ret = result.ret;
    });
    return ret;
}

namespace {

std::string sessionText(const ClientOptions& o, const std::string& serviceId) {
    Json::Value msg;
    msg["deviceId"] = o.deviceId;
    msg["serviceId"] = serviceId;
    msg["type"] = o.deviceType;
    return toText(msg);
}

}  // namespace

int32_t ReferenceClient::registerSession(const std::string& serviceId) {
    const ClientOptions& o = mState->options;
    const std::string& service = serviceId.empty() ? o.serviceId : serviceId;
    const int32_t ret = mState->post(KEY_INIT_REGISTER_SESSION, sessionText(o, service));
    CLIENT_LOGI("register session %s/%s: ret %d", o.deviceId.c_str(), service.c_str(), ret);
    return ret;
}

int32_t ReferenceClient::unregisterSession(const std::string& serviceId) {
    const ClientOptions& o = mState->options;
    const std::string& service = serviceId.empty() ? o.serviceId : serviceId;
    const int32_t ret = mState->post(KEY_UNINIT_REGISTER_SESSION, sessionText(o, service));
    CLIENT_LOGI("unregister session %s/%s: ret %d", o.deviceId.c_str(), service.c_str(), ret);
    return ret;
}

void ReferenceClient::stop() {
    mState->worker->stop();
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->service.reset();
}

bool ReferenceClient::waitForPosts(std::chrono::milliseconds timeout) {
    return mState->worker->waitIdle(timeout);
}

bool ReferenceClient::waitForServiceDeath(std::chrono::steady_clock::time_point deadline) {
    State& s = *mState;
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.deathChanged.wait_until(lock, deadline, [&s] { return s.died; });
}

bool ReferenceClient::serviceDied() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->died;
}

ClientStats ReferenceClient::stats() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->stats;
}

StreamAudio ReferenceClient::streamAudio() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Session ids only grow, so their order is the order the sessions opened.
    return StreamAudio(mState->audio.begin(), mState->audio.end());
}

const ClientOptions& ReferenceClient::options() const {
    return mState->options;
}

int32_t ReferenceClient::post(int32_t keyCode, const std::string& text) {
    return mState->post(keyCode, text);
}

void ReferenceClient::notePosted(int32_t keyCode, const std::string& text, int32_t ret,
                                 uint64_t asked) {
    mState->notePosted(keyCode, text, ret, asked);
}

uint64_t ReferenceClient::generation() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->generation;
}

ReferenceClient::OpenAnswer ReferenceClient::answerOpen(bool /*control*/) {
    return OpenAnswer{};
}

void ReferenceClient::deliverResult(int32_t keyCode, std::string text) {
    mState->worker->enqueue(keyCode, std::move(text));
}

void ReferenceClient::beforeStreamCall(bool /*read*/, int32_t /*sessionId*/, uint32_t /*count*/) {}

void ReferenceClient::afterRead(int32_t /*sessionId*/, uint32_t /*len*/,
                                std::vector<uint8_t>* /*data*/) {}

ndk::ScopedAStatus ReferenceClient::readStreamBuffer(InfoData* info, OptResult* aidlReturn) {
    CallTimer timer(mState->options, "readStreamBuffer", -1);
    if (info == nullptr || aidlReturn == nullptr)
        return ndk::ScopedAStatus::ok();
    aidlReturn->ret = 0;
    Json::Value request;
    const Json::Value* len = nullptr;
    if (parseObject(info->jsonMsg, &request) && request["head"].isObject())
        len = &request["head"]["len"];
    if (len == nullptr || !len->isUInt()) {
        CLIENT_LOGE("read: no length in %s", info->jsonMsg.c_str());
        aidlReturn->ret = kNotUnderstood;
        return ndk::ScopedAStatus::ok();
    }
    const uint32_t wanted = len->asUInt();
    const int32_t session = intMember(request, "sessionId", -1);
    State& s = *mState;
    uint32_t count;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        count = ++s.stats.reads;
    }
    beforeStreamCall(true, session, count);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        info->data = s.loopbacks[session].pop(wanted);
        s.stats.bytesReturned += info->data.size();
    }
    afterRead(session, wanted, &info->data);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus ReferenceClient::writeStreamBuffer(const InfoData& info, OptResult* aidlReturn) {
    CallTimer timer(mState->options, "writeStreamBuffer", -1);
    if (aidlReturn == nullptr)
        return ndk::ScopedAStatus::ok();
    aidlReturn->ret = 0;
    Json::Value request;
    const int32_t session =
        parseObject(info.jsonMsg, &request) ? intMember(request, "sessionId", -1) : -1;
    State& s = *mState;
    uint32_t count;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        count = ++s.stats.writes;
    }
    beforeStreamCall(false, session, count);
    std::lock_guard<std::mutex> lock(s.mutex);
    Loopback& loopback = s.loopbacks[session];
    loopback.push(info.data);
    if (loopback.pending() > kLoopbackLimit)
        loopback.pop(loopback.pending() - kLoopbackLimit);
    if (s.options.keepAudio) {
        std::vector<uint8_t>& kept = s.audio[session];
        kept.insert(kept.end(), info.data.begin(), info.data.end());
    }
    s.stats.bytesReceived += info.data.size();
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus ReferenceClient::sendMsg(int32_t code, const std::string& msg,
                                            OptResult* aidlReturn) {
    CallTimer timer(mState->options, "sendMsg", code);
    if (aidlReturn == nullptr)
        return ndk::ScopedAStatus::ok();
    aidlReturn->ret = 0;
    aidlReturn->info.clear();
    Json::Value request;
    const bool parsed = parseObject(msg, &request);
    const bool open = code == REQ_OPEN_CONTROL_SESSION || code == REQ_OPEN_DATA_SESSION;
    const bool control = code == REQ_OPEN_CONTROL_SESSION || code == REQ_CLOSE_CONTROL_SESSION;
    const OpenAnswer answer = open ? answerOpen(control) : OpenAnswer{};
    // Results owed for this request, handed over once the state is unlocked.
    std::vector<std::pair<int32_t, std::string>> owed;
    {
        State& s = *mState;
        std::lock_guard<std::mutex> lock(s.mutex);
        switch (code) {
            case REQ_OPEN_CONTROL_SESSION:
            case REQ_OPEN_DATA_SESSION: {
                if (answer.ret != 0) {
                    s.stats.refusedOpens++;
                    aidlReturn->ret = answer.ret;
                    CLIENT_LOGW("refused open %s session: ret %d", control ? "control" : "data",
                                answer.ret);
                    break;
                }
                const int32_t id = s.nextSessionId++;
                Json::Value reply;
                reply["sessionId"] = id;
                aidlReturn->info = toText(reply);
                (control ? s.stats.controlOpens : s.stats.dataOpens)++;
                CLIENT_LOGI("opened %s session %d", control ? "control" : "data", id);
                Json::Value result;
                result["sessionId"] = id;
                result["OptRet"] = answer.resultRet;
                owed.emplace_back(control ? KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT
                                          : KEY_NOTIFY_OPEN_DATA_SESSION_RESULT,
                                  toText(result));
                break;
            }
            case REQ_CLOSE_CONTROL_SESSION:
            case REQ_CLOSE_DATA_SESSION:
                (control ? s.stats.controlCloses : s.stats.dataCloses)++;
                CLIENT_LOGI("closed %s session %d", control ? "control" : "data",
                            parsed ? intMember(request, "sessionId", -1) : -1);
                break;
            case REQ_SET_AUDIO_PARAMETER: {
                if (!parsed || !request["sessionId"].isInt()) {
                    CLIENT_LOGE("set parameter: no session in %s", msg.c_str());
                    aidlReturn->ret = kNotUnderstood;
                    break;
                }
                const int32_t session = request["sessionId"].asInt();
                s.stats.parameterSets++;
                s.stats.lastSampleRate = intMember(request, "sampleRate", 0);
                s.stats.lastChannelMask = intMember(request, "channelMask", 0);
                s.stats.lastAudioFormat = intMember(request, "audioFormat", 0);
                CLIENT_LOGI("session %d: %d Hz, channel mask 0x%x, format %d", session,
                            s.stats.lastSampleRate, s.stats.lastChannelMask,
                            s.stats.lastAudioFormat);
                Json::Value result;
                result["sessionId"] = session;
                result["OptRet"] = 0;
                result["seqnum"] = s.nextSeqnum++;
                owed.emplace_back(KEY_NOTIFY_SET_PARAMETER_RESULT, toText(result));
                break;
            }
            default:
                s.stats.unknownRequests++;
                aidlReturn->ret = kNotUnderstood;
                CLIENT_LOGW("unknown request %d: %s", code, msg.c_str());
                break;
        }
    }
    for (auto& result : owed)
        deliverResult(result.first, std::move(result.second));
    return ndk::ScopedAStatus::ok();
}

}  // namespace audioremote
