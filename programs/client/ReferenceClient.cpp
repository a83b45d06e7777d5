#include "ReferenceClient.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <json/json.h>

#include "ClientJson.h"
#include "ClientLog.h"
#include "MessageCodes.h"
#include "PostWorker.h"

namespace audioremote {

using namespace VIR_AUDIO_REMOTE;  // the message codes

struct ReferenceClient::State {
    State(ClientOptions o, CallScope s)
        : options(std::move(o)),
          link(options.serviceInstance, options.serviceTimeout, std::move(s), options.onCall),
          streams(options.keepAudio) {}

    int32_t post(int32_t keyCode, const std::string& text) { return link.post(keyCode, text); }

    void notePosted(int32_t keyCode, const std::string& text, int32_t ret, uint64_t asked) {
        const bool gone = ret != 0 && link.gone(asked);
        std::lock_guard<std::mutex> lock(mutex);
        stats.postsSent++;
        if (ret == 0) {
            CLIENT_LOGI("posted %d %s", keyCode, text.c_str());
        } else if (gone) {
            // Owed to a service that has died since: nobody is left to take it.
            CLIENT_LOGI("post %d dropped: the service it was for is gone", keyCode);
        } else {
            stats.postsFailed++;
            CLIENT_LOGW("post %d %s: ret %d", keyCode, text.c_str(), ret);
        }
    }

    void postResult(int32_t keyCode, const std::string& text) {
        const uint64_t asked = link.generation();
        notePosted(keyCode, text, post(keyCode, text), asked);
    }

    const ClientOptions options;
    ServiceLink link;
    SessionAnswers sessions;
    std::unique_ptr<PostWorker> worker;

    SessionStreams streams;
    mutable std::mutex mutex;
    ClientStats stats;  // the posts'; the parts count the rest
};

std::shared_ptr<ReferenceClient> ReferenceClient::create(ClientOptions options,
                                                         ClientConduct conduct) {
    return ndk::SharedRefBase::make<ReferenceClient>(std::move(options), std::move(conduct));
}

ReferenceClient::ReferenceClient(ClientOptions options, ClientConduct conduct, CallScope scope)
    : mConduct(std::move(conduct)),
      mState(std::make_shared<State>(std::move(options), std::move(scope))) {
    // The worker holds the state only while it posts, so the state can still go away.
    std::weak_ptr<State> weak = mState;
    mState->worker = std::make_unique<PostWorker>([weak](int32_t keyCode, const std::string& text) {
        if (auto state = weak.lock())
            state->postResult(keyCode, text);
    });
}

ReferenceClient::~ReferenceClient() {
    mState->worker->stop();
}

int32_t ReferenceClient::connect() {
    return mState->link.connect(ref<ReferenceClient>());
}

namespace {

// Registering and unregistering send the same three members, so both name the same session.
std::string sessionText(const ClientOptions& o, const std::string& serviceId) {
    Json::Value msg;
    msg["deviceId"] = o.deviceId;
    msg["serviceId"] = serviceId;
    msg["type"] = o.deviceType;
    return toText(msg);
}

}  // namespace

// An empty argument selects the options' serviceId. The post runs on the calling thread, bypassing
// the worker's queue and the post counters.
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
    mState->link.release();
}

bool ReferenceClient::waitForPosts(std::chrono::milliseconds timeout) {
    return mState->worker->waitIdle(timeout);
}

bool ReferenceClient::waitForServiceDeath(std::chrono::steady_clock::time_point deadline) {
    return mState->link.waitForServiceDeath(deadline);
}

bool ReferenceClient::serviceDied() const {
    return mState->link.serviceDied();
}

ClientStats ReferenceClient::stats() const {
    ClientStats stats;
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        stats = mState->stats;
    }
    mState->sessions.countInto(&stats);
    mState->streams.countInto(&stats);
    return stats;
}

StreamAudio ReferenceClient::streamAudio() const {
    return mState->streams.audio();
}

const ClientOptions& ReferenceClient::options() const {
    return mState->options;
}

int32_t ReferenceClient::post(int32_t keyCode, const std::string& text) {
    return mState->post(keyCode, text);
}

void ReferenceClient::queueResult(int32_t keyCode, std::string text) {
    if (mState->worker->enqueue(keyCode, text) || mState->worker->started())
        return;
    // No thread to post it from: the result is lost, and counted so.
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->stats.postsFailed++;
    CLIENT_LOGW("post %d %s: not posted", keyCode, text.c_str());
}

void ReferenceClient::postResult(int32_t keyCode, const std::string& text) {
    mState->postResult(keyCode, text);
}

ndk::ScopedAStatus ReferenceClient::readStreamBuffer(InfoData* info, OptResult* aidlReturn) {
    CallTimer timer(mState->options.onCall, "readStreamBuffer", -1);
    if (info == nullptr || aidlReturn == nullptr)
        return ndk::ScopedAStatus::ok();
    aidlReturn->ret = 0;
    Json::Value request;
    const Json::Value* len = nullptr;
    if (parseObject(info->jsonMsg, &request) && request["head"].isObject())
        len = &request["head"]["len"];
    if (len == nullptr || !len->isUInt()) {
        CLIENT_LOGE("read: no length in %s", info->jsonMsg.c_str());
        aidlReturn->ret = kRequestNotUnderstood;
        return ndk::ScopedAStatus::ok();
    }
    const uint32_t wanted = len->asUInt();
    const int32_t session = intMember(request, "sessionId", -1);
    const uint32_t count = mState->streams.countRead();
    if (mConduct.beforeStreamCall)
        mConduct.beforeStreamCall(*this, true, session, count);
    info->data = mState->streams.read(session, wanted);
    if (mConduct.afterRead)
        mConduct.afterRead(*this, session, wanted, &info->data);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus ReferenceClient::writeStreamBuffer(const InfoData& info, OptResult* aidlReturn) {
    CallTimer timer(mState->options.onCall, "writeStreamBuffer", -1);
    if (aidlReturn == nullptr)
        return ndk::ScopedAStatus::ok();
    aidlReturn->ret = 0;
    Json::Value request;
    const int32_t session =
        parseObject(info.jsonMsg, &request) ? intMember(request, "sessionId", -1) : -1;
    const uint32_t count = mState->streams.countWrite();
    if (mConduct.beforeStreamCall)
        mConduct.beforeStreamCall(*this, false, session, count);
    mState->streams.write(session, info.data);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus ReferenceClient::sendMsg(int32_t code, const std::string& msg,
                                            OptResult* aidlReturn) {
    CallTimer timer(mState->options.onCall, "sendMsg", code);
    if (aidlReturn == nullptr)
        return ndk::ScopedAStatus::ok();
    const bool open = code == REQ_OPEN_CONTROL_SESSION || code == REQ_OPEN_DATA_SESSION;
    const OpenAnswer answer = open && mConduct.answerOpen
                                  ? mConduct.answerOpen(*this, code == REQ_OPEN_CONTROL_SESSION)
                                  : OpenAnswer{};
    // Results owed for this request, handed over once the answer is made.
    OwedResults owed;
    mState->sessions.answer(code, msg, answer, aidlReturn, &owed);
    for (auto& result : owed) {
        if (mConduct.deliverResult)
            mConduct.deliverResult(*this, result.first, std::move(result.second));
        else
            queueResult(result.first, std::move(result.second));
    }
    return ndk::ScopedAStatus::ok();
}

}  // namespace audioremote
