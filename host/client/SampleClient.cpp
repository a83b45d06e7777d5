#include <client/SampleClient.h>

#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>
#include <android/binder_manager.h>
#include <json/json.h>

#include "ClientLog.h"
#include "Loopback.h"
#include "MessageCodes.h"
#include "PostWorker.h"

namespace arhost {

using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;
using namespace VIR_AUDIO_REMOTE;  // the message codes

namespace {

constexpr int32_t kNotUnderstood = -EINVAL;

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
    const Json::Value& member = object[key];
    return member.isInt() ? member.asInt() : fallback;
}

}  // namespace

struct SampleClient::State {
    State(SampleClientOptions o, binder_host::PeerId p) : options(std::move(o)), peer(p) {}
    ~State() {
        if (worker)
            worker->stop();
    }

    // Calls the service as the client's process: the ret, or a client-side failure code.
    int32_t post(int32_t keyCode, const std::string& text) {
        std::shared_ptr<IAudioRemoteConnect> target;
        {
            std::lock_guard<std::mutex> lock(mutex);
            target = service;
        }
        if (!target)
            return kClientNoService;
        binder_host::PeerScope scope(peer);
        OptResult result;
        ndk::ScopedAStatus status = target->postMsg(keyCode, text, &result);
        if (!status.isOk())
            return kClientTransportFailed;
        return result.ret;
    }

    // On the worker thread.
    void postResult(int32_t keyCode, const std::string& text) {
        int32_t ret = post(keyCode, text);
        std::lock_guard<std::mutex> lock(mutex);
        stats.postsSent++;
        if (ret != 0) {
            stats.postsFailed++;
            CLIENT_LOGW("post %d %s: ret %d", keyCode, text.c_str(), ret);
        } else {
            CLIENT_LOGI("posted %d %s", keyCode, text.c_str());
        }
    }

    const SampleClientOptions options;
    const binder_host::PeerId peer;
    std::unique_ptr<PostWorker> worker;

    mutable std::mutex mutex;
    std::shared_ptr<IAudioRemoteConnect> service;
    ndk::ScopedAIBinder_Weak weakBinder;
    int32_t refuseOpens = 0;
    int32_t nextSessionId = 1;
    int32_t nextSeqnum = 1;
    // One per data session: sessions stream at the same time.
    std::map<int32_t, Loopback> loopbacks;
    std::vector<uint8_t> received;
    SampleClientStats stats;
};

std::shared_ptr<SampleClient> SampleClient::create(SampleClientOptions options) {
    binder_host::PeerId peer = options.thisProcess ? binder_host::kSelfPeer
                                                   : binder_host::newPeer(options.peerName.c_str());
    return ndk::SharedRefBase::make<SampleClient>(Key{}, std::move(options), peer);
}

SampleClient::SampleClient(Key, SampleClientOptions options, binder_host::PeerId peer)
    : mPeer(peer), mState(std::make_shared<State>(std::move(options), peer)) {
    mState->refuseOpens = mState->options.refuseOpens;
    // The worker holds the state only while it posts, so the state can still go away.
    std::weak_ptr<State> weak = mState;
    mState->worker = std::make_unique<PostWorker>([weak](int32_t keyCode, const std::string& text) {
        if (auto state = weak.lock())
            state->postResult(keyCode, text);
    });
}

SampleClient::~SampleClient() = default;

ndk::SpAIBinder SampleClient::binder() {
    // Made while acting for the client's peer, so the binder belongs to the client's process.
    binder_host::PeerScope scope(mPeer);
    ndk::SpAIBinder own = asBinder();
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->weakBinder.set(AIBinder_Weak_new(own.get()));
    return own;
}

int32_t SampleClient::connect() {
    const auto& options = mState->options;
    binder_host::PeerScope scope(mPeer);
    const auto deadline = std::chrono::steady_clock::now() + options.serviceTimeout;
    const char* instance = options.serviceInstance.c_str();
    ndk::SpAIBinder serviceBinder(AServiceManager_checkService(instance));
    while (serviceBinder.get() == nullptr) {
        if (std::chrono::steady_clock::now() >= deadline) {
            CLIENT_LOGE("service %s not found", instance);
            return kClientNoService;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        serviceBinder.set(AServiceManager_checkService(instance));
    }
    std::shared_ptr<IAudioRemoteConnect> service = IAudioRemoteConnect::fromBinder(serviceBinder);
    if (!service) {
        CLIENT_LOGE("%s is not an IAudioRemoteConnect", instance);
        return kClientNoService;
    }
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->service = service;
    }
    ndk::SpAIBinder own = binder();
    OptResult result;
    ndk::ScopedAStatus status = service->registerSessionCallback(ref<SampleClient>(), &result);
    if (!status.isOk()) {
        CLIENT_LOGE("registerSessionCallback: %s", status.getDescription().c_str());
        return kClientTransportFailed;
    }
    CLIENT_LOGI("registered with %s: ret %d", instance, result.ret);
    return result.ret;
}

int32_t SampleClient::registerSession(const std::string& serviceId) {
    const auto& o = mState->options;
    const std::string& service = serviceId.empty() ? o.serviceId : serviceId;
    Json::Value msg;
    msg["deviceId"] = o.deviceId;
    msg["serviceId"] = service;
    msg["type"] = o.deviceType;
    int32_t ret = mState->post(KEY_INIT_REGISTER_SESSION, toText(msg));
    CLIENT_LOGI("register session %s/%s: ret %d", o.deviceId.c_str(), service.c_str(), ret);
    return ret;
}

int32_t SampleClient::unregisterSession(const std::string& serviceId) {
    const auto& o = mState->options;
    const std::string& service = serviceId.empty() ? o.serviceId : serviceId;
    Json::Value msg;
    msg["deviceId"] = o.deviceId;
    msg["serviceId"] = service;
    msg["type"] = o.deviceType;
    int32_t ret = mState->post(KEY_UNINIT_REGISTER_SESSION, toText(msg));
    CLIENT_LOGI("unregister session %s/%s: ret %d", o.deviceId.c_str(), service.c_str(), ret);
    return ret;
}

void SampleClient::setRefuseOpens(int32_t ret) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->refuseOpens = ret;
}

bool SampleClient::waitForPosts(std::chrono::milliseconds timeout) {
    return mState->worker->waitIdle(timeout);
}

void SampleClient::kill() {
    CLIENT_LOGI("client process %d dies", mPeer);
    binder_host::killPeer(mPeer);
    mState->worker->stop();
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->service.reset();
}

bool SampleClient::binderHeld() {
    ndk::SpAIBinder strong;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        if (mState->weakBinder.get() == nullptr)
            return false;
        strong = mState->weakBinder.promote();
    }
    return strong.get() != nullptr;
}

SampleClientStats SampleClient::stats() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->stats;
}

std::vector<uint8_t> SampleClient::receivedBytes() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->received;
}

ndk::ScopedAStatus SampleClient::readStreamBuffer(InfoData* info, OptResult* aidlReturn) {
    if (info == nullptr || aidlReturn == nullptr)
        return ndk::ScopedAStatus::ok();
    aidlReturn->ret = 0;
    try {
        Json::Value request;
        const Json::Value* len = nullptr;
        if (parseObject(info->jsonMsg, &request)) {
            len = request["head"].isObject() ? &request["head"]["len"] : nullptr;
        }
        if (len == nullptr || !len->isUInt()) {
            CLIENT_LOGE("read: no length in %s", info->jsonMsg.c_str());
            aidlReturn->ret = kNotUnderstood;
            return ndk::ScopedAStatus::ok();
        }
        const int32_t session = intMember(request, "sessionId", -1);
        std::lock_guard<std::mutex> lock(mState->mutex);
        info->data = mState->loopbacks[session].pop(len->asUInt());
        mState->stats.reads++;
        mState->stats.bytesReturned += info->data.size();
    } catch (const std::exception& e) {
        CLIENT_LOGE("read: %s", e.what());
        aidlReturn->ret = -EFAULT;
    } catch (...) {
        aidlReturn->ret = -EFAULT;
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus SampleClient::writeStreamBuffer(const InfoData& info, OptResult* aidlReturn) {
    if (aidlReturn == nullptr)
        return ndk::ScopedAStatus::ok();
    aidlReturn->ret = 0;
    bool hang = false;
    try {
        Json::Value request;
        const int32_t session =
            parseObject(info.jsonMsg, &request) ? intMember(request, "sessionId", -1) : -1;
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->loopbacks[session].push(info.data);
        mState->received.insert(mState->received.end(), info.data.begin(), info.data.end());
        mState->stats.writes++;
        mState->stats.bytesReceived += info.data.size();
        hang = mState->stats.writes == mState->options.hangAtWrite;
    } catch (const std::exception& e) {
        CLIENT_LOGE("write: %s", e.what());
        aidlReturn->ret = -EFAULT;
    } catch (...) {
        aidlReturn->ret = -EFAULT;
    }
    if (hang) {
        CLIENT_LOGW("hanging inside write %u", mState->options.hangAtWrite);
        if (mState->options.onHang)
            mState->options.onHang();
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus SampleClient::sendMsg(int32_t code, const std::string& msg,
                                         OptResult* aidlReturn) {
    if (aidlReturn == nullptr)
        return ndk::ScopedAStatus::ok();
    aidlReturn->ret = 0;
    aidlReturn->info.clear();
    // Results posted from inside this answer, once the state is unlocked.
    std::vector<std::pair<int32_t, std::string>> inside;
    const bool postInside = mState->options.postInsideAnswers;
    const auto queue = [&](int32_t keyCode, std::string text) {
        if (postInside)
            inside.emplace_back(keyCode, std::move(text));
        else
            mState->worker->enqueue(keyCode, std::move(text));
    };
    try {
        Json::Value request;
        bool parsed = parseObject(msg, &request);
        State& s = *mState;
        std::lock_guard<std::mutex> lock(s.mutex);
        switch (code) {
            case REQ_OPEN_CONTROL_SESSION:
            case REQ_OPEN_DATA_SESSION: {
                const bool control = code == REQ_OPEN_CONTROL_SESSION;
                if (s.refuseOpens != 0) {
                    s.stats.refusedOpens++;
                    aidlReturn->ret = s.refuseOpens;
                    CLIENT_LOGW("refused open %s session: ret %d", control ? "control" : "data",
                                s.refuseOpens);
                    break;
                }
                const int32_t id = s.nextSessionId++;
                Json::Value answer;
                answer["sessionId"] = id;
                aidlReturn->info = toText(answer);
                (control ? s.stats.controlOpens : s.stats.dataOpens)++;
                CLIENT_LOGI("opened %s session %d", control ? "control" : "data", id);
                Json::Value result;
                result["sessionId"] = id;
                result["OptRet"] = 0;
                queue(control ? KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT
                              : KEY_NOTIFY_OPEN_DATA_SESSION_RESULT,
                      toText(result));
                break;
            }
            case REQ_CLOSE_CONTROL_SESSION:
            case REQ_CLOSE_DATA_SESSION: {
                const bool control = code == REQ_CLOSE_CONTROL_SESSION;
                (control ? s.stats.controlCloses : s.stats.dataCloses)++;
                CLIENT_LOGI("closed %s session %d", control ? "control" : "data",
                            parsed ? intMember(request, "sessionId", -1) : -1);
                break;
            }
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
                queue(KEY_NOTIFY_SET_PARAMETER_RESULT, toText(result));
                break;
            }
            default:
                s.stats.unknownRequests++;
                aidlReturn->ret = kNotUnderstood;
                CLIENT_LOGW("unknown request %d: %s", code, msg.c_str());
                break;
        }
    } catch (const std::exception& e) {
        CLIENT_LOGE("request %d: %s", code, e.what());
        aidlReturn->ret = -EFAULT;
    } catch (...) {
        aidlReturn->ret = -EFAULT;
    }
    for (const auto& result : inside)
        mState->postResult(result.first, result.second);
    return ndk::ScopedAStatus::ok();
}

}  // namespace arhost
