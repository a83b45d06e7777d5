// audioremote-minimal-client: the least a client of the audio remote service does, to copy and
// build on. It waits for the service, registers its callback and one session, answers every
// request of the device, loops the stream back, and ends when the service dies.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/log.h>
#include <json/json.h>

#include "MessageCodes.h"
#include "ServiceInstance.h"

using namespace aidl::vendor::qarvo::hardware::audioremote;
using namespace VIR_AUDIO_REMOTE;

#define LOG(...) __android_log_print(ANDROID_LOG_INFO, "MINIMAL_CLIENT", __VA_ARGS__)

namespace {

std::string text(const Json::Value& value) {
    Json::StreamWriterBuilder oneLine;
    oneLine["indentation"] = "";
    return Json::writeString(oneLine, value);
}

// A number in a JSON text ("sessionId", or "head" then "len"), -1 if there is none. jsoncpp
// aborts on a conversion it cannot make, so it is asked for none.
int64_t number(const std::string& json, const char* key, const char* inner = nullptr) {
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(json.data(), json.data() + json.size(), &value, nullptr))
        return -1;
    for (const char* name : {key, inner}) {
        if (name != nullptr)
            value = value.isObject() ? value.get(name, Json::Value()) : Json::Value();
    }
    return value.isInt64() ? value.asInt64() : -1;
}

class Client : public BnAudioRemoteConnectCallback {
  public:
    ndk::ScopedAStatus sendMsg(int32_t code, const std::string& msg, OptResult* out) override {
        std::lock_guard<std::mutex> lock(mMutex);
        Json::Value answer, result;
        result["OptRet"] = 0;
        if (code == REQ_OPEN_CONTROL_SESSION || code == REQ_OPEN_DATA_SESSION) {
            answer["sessionId"] = result["sessionId"] = mNextSession++;
            out->info = text(answer);
            owe(code == REQ_OPEN_CONTROL_SESSION ? KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT
                                                 : KEY_NOTIFY_OPEN_DATA_SESSION_RESULT,
                result);
        } else if (code == REQ_SET_AUDIO_PARAMETER) {
            result["sessionId"] = static_cast<int32_t>(number(msg, "sessionId"));
            result["seqnum"] = mNextSeqnum++;
            owe(KEY_NOTIFY_SET_PARAMETER_RESULT, result);
        } else if (code == REQ_CLOSE_DATA_SESSION) {
            mLoopback.erase(number(msg, "sessionId"));
        }
        out->ret = 0;
        return ndk::ScopedAStatus::ok();
    }

    // What a session writes comes back to its reads: put your own audio path here.
    ndk::ScopedAStatus writeStreamBuffer(const InfoData& info, OptResult* out) override {
        std::lock_guard<std::mutex> lock(mMutex);
        std::deque<std::vector<uint8_t>>& kept = mLoopback[number(info.jsonMsg, "sessionId")];
        kept.push_back(info.data);
        if (kept.size() > 100)  // a device that never reads must not grow the client
            kept.pop_front();
        out->ret = 0;
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus readStreamBuffer(InfoData* info, OptResult* out) override {
        const int64_t len = number(info->jsonMsg, "head", "len");
        std::lock_guard<std::mutex> lock(mMutex);
        std::deque<std::vector<uint8_t>>& kept = mLoopback[number(info->jsonMsg, "sessionId")];
        if (!kept.empty() && len >= 0) {
            info->data = std::move(kept.front());
            info->data.resize(std::min<size_t>(info->data.size(), len));
            kept.pop_front();
        }
        out->ret = 0;
        return ndk::ScopedAStatus::ok();
    }

    // The next result to post; false once the service has died. Results go out from the main
    // thread, not from inside the request: a device may hold its own lock across a request and
    // take it again to hear the result.
    bool nextResult(std::pair<int32_t, std::string>* result) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mDied || !mOwed.empty(); });
        if (mDied)
            return false;
        *result = std::move(mOwed.front());
        mOwed.pop_front();
        return true;
    }

    static void onServiceDied(void* cookie) {
        auto* client = static_cast<Client*>(cookie);
        std::lock_guard<std::mutex> lock(client->mMutex);
        client->mDied = true;
        client->mChanged.notify_all();
    }

  private:
    void owe(int32_t key, const Json::Value& result) {
        mOwed.emplace_back(key, text(result));
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::pair<int32_t, std::string>> mOwed;
    std::map<int64_t, std::deque<std::vector<uint8_t>>> mLoopback;
    int32_t mNextSession = 1;
    int32_t mNextSeqnum = 1;
    bool mDied = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::printf(
            "usage: audioremote-minimal-client\n\nWaits for the audio remote service, "
            "registers with it and answers its device\nuntil the service dies.\n");
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr,
                     "audioremote-minimal-client: takes no arguments, not '%s'\n"
                     "Try 'audioremote-minimal-client --help'.\n",
                     argv[1]);
        return 2;
    }
    // The device's requests arrive on binder threads of this process.
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ABinderProcess_startThreadPool();
    ndk::SpAIBinder binder(AServiceManager_waitForService(kServiceInstance));
    const std::shared_ptr<IAudioRemoteConnect> service = IAudioRemoteConnect::fromBinder(binder);
    const std::shared_ptr<Client> client = ndk::SharedRefBase::make<Client>();
    // Watched before registering, so that a death during the registration is not missed.
    ndk::ScopedAIBinder_DeathRecipient watch(AIBinder_DeathRecipient_new(Client::onServiceDied));
    Json::Value session;
    session["deviceId"] = "minimal-remote-device";
    session["serviceId"] = "minimal-audio";
    session["type"] = 0;
    OptResult registered, posted;
    if (!service || AIBinder_linkToDeath(binder.get(), watch.get(), client.get()) != STATUS_OK ||
        !service->registerSessionCallback(client, &registered).isOk() || registered.ret != 0 ||
        !service->postMsg(KEY_INIT_REGISTER_SESSION, text(session), &posted).isOk() ||
        posted.ret != 0) {
        LOG("could not register with %s", kServiceInstance);
        return 1;
    }
    LOG("registered with %s", kServiceInstance);
    for (std::pair<int32_t, std::string> result; client->nextResult(&result);) {
        posted.ret = -1;
        service->postMsg(result.first, result.second, &posted);
        LOG("posted %d: ret %d", result.first, posted.ret);
    }
    // The library tears its side down by itself when a client dies; nothing is owed to it.
    LOG("the service died");
    return 0;
}
