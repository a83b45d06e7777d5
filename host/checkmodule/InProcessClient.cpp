// The scripted client in a simulated process (a host binder peer) of this process. Its binder
// belongs to that peer, so the service reaches it only through a proxy, and its death is the
// peer's death, with the death notifications a crash would give.
#include <algorithm>
#include <bitset>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>
#include <android/binder_manager.h>
#include <host/binder_host.h>
#include <json/json.h>

#include "MessageCodes.h"
#include "ScriptedClient.h"

namespace checkmodule {
namespace {

using namespace VIR_AUDIO_REMOTE;  // the message codes

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;
using Clock = std::chrono::steady_clock;

constexpr const char* kServiceInstance =
    "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default";

// The client's own codes, returned through the same int32_t as the service's ret.
constexpr int32_t kNoService = -1000001;
constexpr int32_t kTransportFailed = -1000002;
constexpr int32_t kNotUnderstood = -22;

// What the client keeps of the bytes written to it, to hand back to the reads.
constexpr size_t kLoopbackLimit = 1 << 22;

// The empty indentation keeps the message on one line.
std::string toText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Malformed text and JSON that is not an object both become an empty object, so callers can look
// up members without checking and get their fallbacks.
Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) ||
        !value.isObject())
        return Json::Value(Json::objectValue);
    return value;
}

// A missing member reads as null, and a number outside the int range fails isInt(); both give the
// fallback.
int32_t intMember(const Json::Value& object, const char* key, int32_t fallback) {
    const Json::Value& member = object[key];
    return member.isInt() ? member.asInt() : fallback;
}

// Bytes per second of the stream the device set up: the read cadence. Formats follow the
// platform's audio format numbers; an unknown one counts as 16-bit.
uint64_t bytesPerSecond(uint32_t sampleRate, uint32_t channelMask, uint32_t audioFormat) {
    uint32_t sampleBytes = 2;
    switch (audioFormat) {
        case 2:
            sampleBytes = 1;
            break;
        case 3:
        case 4:
        case 5:
            sampleBytes = 4;
            break;
        case 6:
            sampleBytes = 3;
            break;
    }
    // Each set bit of the mask is a channel, and an empty mask counts as one. For example 48000
    // Hz, mask 3 and a format not listed above give 48000 * 2 * 2 = 192000 bytes per second.
    const size_t channels = std::max<size_t>(1, std::bitset<32>(channelMask).count());
    return uint64_t{sampleRate} * channels * sampleBytes;
}

// The read clock of one session: when its first paced read came and how many bytes have been asked
// for since, that read included.
struct Paced {
    Clock::time_point start;
    uint64_t bytes = 0;
};

// The state that the callback, on the service's calls, and the drive's side work on together. The
// mutex guards all of it. Both hold it by shared_ptr, so a callback the service still references
// keeps it alive after the client is gone.
struct Script {
    std::mutex mutex;
    std::condition_variable activity;
    ClientFigures figures;
    OpenAnswer nextControlAnswer = OpenAnswer::Accept;
    int32_t nextSessionId = 1;
    int32_t nextSeqnum = 1;
    // Result notifications as key code and JSON text, queued while a request is answered and
    // posted later by serve().
    std::deque<std::pair<int32_t, std::string>> owed;
    uint64_t cadence = 0;  // bytes per second; 0 until the device sets its parameters
    std::map<int32_t, Paced> paced;
    std::deque<uint8_t> loopback;
    bool dieArmed = false;
    bool dieInReads = true;
    int32_t dieFromSession = 0;
};

class Callback : public BnAudioRemoteConnectCallback {
  public:
    Callback(std::shared_ptr<Script> script, binder_host::PeerId peer)
        : mScript(std::move(script)), mPeer(peer) {}

    // Answers a request at once and queues its result for serve(). Even a refused or unknown
    // request returns an ok status; the refusal travels in the ret of the answer.
    ndk::ScopedAStatus sendMsg(int32_t code, const std::string& msg,
                               OptResult* aidlReturn) override {
        OptResult answer;
        const Json::Value request = parse(msg);
        Script& s = *mScript;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            switch (code) {
                case REQ_OPEN_CONTROL_SESSION:
                case REQ_OPEN_DATA_SESSION:
                    answerOpen(s, code == REQ_OPEN_CONTROL_SESSION, &answer);
                    break;
                case REQ_SET_AUDIO_PARAMETER: {
                    s.figures.parameterSets++;
                    // From here on nextReadDue() paces the reads. A rate that is missing or 0
                    // gives a cadence of 0, which means no pacing.
                    s.cadence =
                        bytesPerSecond(static_cast<uint32_t>(intMember(request, "sampleRate", 0)),
                                       static_cast<uint32_t>(intMember(request, "channelMask", 0)),
                                       static_cast<uint32_t>(intMember(request, "audioFormat", 0)));
                    Json::Value result;
                    // The session id is echoed back, or -1 if the request had none.
                    result["sessionId"] = intMember(request, "sessionId", -1);
                    result["seqnum"] = s.nextSeqnum++;
                    result["OptRet"] = 0;
                    s.owed.emplace_back(KEY_NOTIFY_SET_PARAMETER_RESULT, toText(result));
                    break;
                }
                case REQ_CLOSE_CONTROL_SESSION:
                case REQ_CLOSE_DATA_SESSION:
                    s.figures.closes++;
                    break;
                default:
                    s.figures.unknownRequests++;
                    answer.ret = kNotUnderstood;
                    break;
            }
        }
        s.activity.notify_all();
        if (aidlReturn != nullptr)
            *aidlReturn = answer;
        return ndk::ScopedAStatus::ok();
    }

    // Counts the write before checking for the scripted death, so the fatal write is in the
    // figures, but its bytes never reach the loopback.
    ndk::ScopedAStatus writeStreamBuffer(const InfoData& info, OptResult* aidlReturn) override {
        const int32_t session = intMember(parse(info.jsonMsg), "sessionId", -1);
        Script& s = *mScript;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.figures.writes++;
            if (diesHere(s, false, session))
                return die(s);
            s.loopback.insert(s.loopback.end(), info.data.begin(), info.data.end());
            // The oldest bytes go first: with the full 4194304 held, a write of 1000 more drops
            // the first 1000.
            if (s.loopback.size() > kLoopbackLimit)
                s.loopback.erase(s.loopback.begin(),
                                 s.loopback.begin() + (s.loopback.size() - kLoopbackLimit));
        }
        s.activity.notify_all();
        if (aidlReturn != nullptr)
            aidlReturn->ret = 0;
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus readStreamBuffer(InfoData* info, OptResult* aidlReturn) override {
        if (info == nullptr || aidlReturn == nullptr)
            return ndk::ScopedAStatus::ok();
        const Json::Value request = parse(info->jsonMsg);
        const int32_t session = intMember(request, "sessionId", -1);
        const Json::Value& head = request["head"];
        // A length that is missing or not an unsigned number counts as 0, and the read then
        // returns no data.
        const uint32_t len = head.isObject() && head["len"].isUInt() ? head["len"].asUInt() : 0;
        Script& s = *mScript;
        Clock::time_point due;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.figures.reads++;
            if (diesHere(s, true, session))
                return die(s);
            // Worked out under the lock, but slept on after it is released; otherwise a waiting
            // read would hold up writes, requests and the drive's figures().
            due = nextReadDue(s, session, len);
            // The device asked for len bytes: it gets exactly that many, what was written to
            // the client first, silence after.
            const size_t fromLoopback = std::min<size_t>(len, s.loopback.size());
            info->data.assign(s.loopback.begin(), s.loopback.begin() + fromLoopback);
            s.loopback.erase(s.loopback.begin(), s.loopback.begin() + fromLoopback);
            info->data.resize(len, 0);
        }
        // A remote end delivers audio in real time: the read returns when its buffer is due.
        std::this_thread::sleep_until(due);
        s.activity.notify_all();
        aidlReturn->ret = 0;
        return ndk::ScopedAStatus::ok();
    }

  private:
    // Called with the script locked. Only control opens follow the scripted answer; a data open is
    // always accepted.
    void answerOpen(Script& s, bool control, OptResult* answer) {
        OpenAnswer how = OpenAnswer::Accept;
        if (control) {
            how = s.nextControlAnswer;
            // A scripted answer serves one open, then the client accepts again.
            s.nextControlAnswer = OpenAnswer::Accept;
        }
        if (how == OpenAnswer::Refuse) {
            s.figures.refusedOpens++;
            answer->ret = -1;
            return;
        }
        // Control and data sessions draw from the same numbers, and a refused open uses none up.
        const int32_t id = s.nextSessionId++;
        Json::Value info;
        info["sessionId"] = id;
        answer->info = toText(info);
        (control ? s.figures.controlOpens : s.figures.dataOpens)++;
        Json::Value result;
        result["sessionId"] = id;
        // A FailedResult open still gets a session id and counts as an open; only the later
        // notification says -1.
        result["OptRet"] = how == OpenAnswer::FailedResult ? -1 : 0;
        s.owed.emplace_back(
            control ? KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT : KEY_NOTIFY_OPEN_DATA_SESSION_RESULT,
            toText(result));
    }

    // The due time is the session's start plus the play time of all bytes asked for so far. At
    // 192000 bytes per second, reads of 3840 bytes fall due 20 ms, 40 ms and 60 ms after the
    // start. Counting from the start keeps sleep errors from adding up, and a late reader gets due
    // times already past and catches up without sleeping.
    static Clock::time_point nextReadDue(Script& s, int32_t session, uint32_t len) {
        const auto now = Clock::now();
        // Leaves the session out of the map, so its clock starts with the first read after a
        // cadence is set.
        if (s.cadence == 0)
            return now;
        auto found = s.paced.find(session);
        if (found == s.paced.end())
            found = s.paced.emplace(session, Paced{now, 0}).first;
        found->second.bytes += len;
        const auto audio =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                static_cast<double>(found->second.bytes) / static_cast<double>(s.cadence)));
        return found->second.start + audio;
    }

    // Sessions with an id below dieFromSession were opened before the death was armed and are
    // spared.
    static bool diesHere(const Script& s, bool read, int32_t session) {
        return s.dieArmed && s.dieInReads == read && session >= s.dieFromSession;
    }

    // Called with the script locked, from inside the device's upcall.
    ndk::ScopedAStatus die(Script& s) {
        s.dieArmed = false;
        s.figures.dead = true;
        s.figures.diedInsideUpcall = true;
        binder_host::killPeer(mPeer);
        s.activity.notify_all();
        // What the service would see of a call into a process that is gone.
        return ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT);
    }

    std::shared_ptr<Script> mScript;
    const binder_host::PeerId mPeer;
};

class InProcessClient : public ScriptedClient {
  public:
    // The callback is made from the script and the peer, so both members must stay declared before
    // mCallback: members are initialised in order of declaration.
    explicit InProcessClient(ClientIds ids)
        : ScriptedClient(std::move(ids)),
          mPeer(binder_host::newPeer("check-module-client")),
          mScript(std::make_shared<Script>()),
          mCallback(ndk::SharedRefBase::make<Callback>(mScript, mPeer)) {}

    // Looks for the service every 10 ms. The first look comes before the deadline is tested, so a
    // timeout of 0 still tries once.
    int32_t connect(std::chrono::milliseconds timeout) override {
        binder_host::PeerScope scope(mPeer);
        const auto deadline = Clock::now() + timeout;
        ndk::SpAIBinder binder(AServiceManager_checkService(kServiceInstance));
        while (binder.get() == nullptr) {
            if (Clock::now() >= deadline)
                return kNoService;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            binder.set(AServiceManager_checkService(kServiceInstance));
        }
        mService = IAudioRemoteConnect::fromBinder(binder);
        if (!mService)
            return kNoService;
        OptResult result;
        // A call that fails in transport gives kTransportFailed; one that gets through gives the
        // service's own ret, which may also be a refusal.
        if (!mService->registerSessionCallback(mCallback, &result).isOk())
            return kTransportFailed;
        return result.ret;
    }

    int32_t registerSession() override {
        return post(KEY_INIT_REGISTER_SESSION, sessionText(ids().serviceId));
    }

    int32_t unregisterSession(const std::string& serviceId) override {
        return post(KEY_UNINIT_REGISTER_SESSION, sessionText(serviceId));
    }

    void answerNextControlOpen(OpenAnswer answer) override {
        std::lock_guard<std::mutex> lock(mScript->mutex);
        mScript->nextControlAnswer = answer;
    }

    void dieInsideNextStreamCall(bool reads) override {
        std::lock_guard<std::mutex> lock(mScript->mutex);
        mScript->dieArmed = true;
        mScript->dieInReads = reads;
        // The next id to be given out is the threshold: with sessions 1 and 2 open it is 3, so
        // their calls go on and the first matching call on session 3 or later is fatal.
        mScript->dieFromSession = mScript->nextSessionId;
    }

    void die() override {
        {
            std::lock_guard<std::mutex> lock(mScript->mutex);
            // Disarmed, so that a stream call still on its way cannot mark this death as one
            // inside an upcall.
            mScript->dieArmed = false;
            mScript->figures.dead = true;
        }
        binder_host::killPeer(mPeer);
    }

    void serve(std::chrono::milliseconds wait) override {
        Script& s = *mScript;
        std::deque<std::pair<int32_t, std::string>> owed;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // The queue is taken out whole so that posting runs without the lock; a request the
            // service makes during a post needs that same mutex in sendMsg().
            owed.swap(s.owed);
        }
        for (const auto& result : owed) {
            const int32_t ret = post(result.first, result.second);
            std::lock_guard<std::mutex> lock(s.mutex);
            s.figures.resultsPosted++;
            // Counts the client's own negative codes too, so a post after the peer's death is both
            // posted and refused.
            if (ret != 0)
                s.figures.resultsRefused++;
        }
        std::unique_lock<std::mutex> lock(s.mutex);
        // A request that came in during the posts has already given its notification, and waiting
        // would miss it. Its result is in owed, so return at once and let the next call post it.
        if (s.owed.empty())
            s.activity.wait_for(lock, wait);
    }

    ClientFigures figures() const override {
        std::lock_guard<std::mutex> lock(mScript->mutex);
        return mScript->figures;
    }

  private:
    std::string sessionText(const std::string& serviceId) const {
        Json::Value msg;
        msg["deviceId"] = ids().deviceId;
        msg["serviceId"] = serviceId;
        msg["type"] = ids().type;
        return toText(msg);
    }

    // Sends nothing before connect() has found the service or after the peer has died; both give
    // kNoService.
    int32_t post(int32_t keyCode, const std::string& text) {
        if (!mService || !binder_host::isPeerAlive(mPeer))
            return kNoService;
        // For the length of the call this thread acts as the client's peer, not as the checker's
        // own process.
        binder_host::PeerScope scope(mPeer);
        OptResult result;
        if (!mService->postMsg(keyCode, text, &result).isOk())
            return kTransportFailed;
        return result.ret;
    }

    const binder_host::PeerId mPeer;
    std::shared_ptr<Script> mScript;
    std::shared_ptr<Callback> mCallback;
    std::shared_ptr<IAudioRemoteConnect> mService;
};

}  // namespace

std::unique_ptr<ScriptedClient> makeInProcessClient(ClientIds ids) {
    return std::make_unique<InProcessClient>(std::move(ids));
}

}  // namespace checkmodule
