/*
 * Plays the client's end of the stress run: it checks each request that reaches a client and
 * answers it as the request's own serviceId says. The serviceId is parsed into a mode, which picks
 * the answer, and a seed, from which the expected session id, header fields and buffer bytes
 * follow. The free functions derive the same values for the device's end, so both must change
 * together. No state is kept between requests apart from atomic counters and a locked list of
 * faults, so upcalls may arrive on several threads at once. StressClient itself only ties this
 * callback to a ClientPeer and forwards to it.
 */
#include "StressClient.h"

#include <climits>
#include <cstdio>
#include <utility>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>
#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>
#include <json/json.h>
#include "MessageCodes.h"

namespace ar_test {

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;

// The top byte of the multiplied id sets the start, so buffers of different sessions tend to
// differ from their first byte. Each step adds 7, and each block of 256 bytes another 13, because
// 7 * 256 is 0 modulo 256 and the pattern would otherwise repeat in every block. For session 1 the
// start is 158, so index 0 gives 158, index 1 gives 165 and index 256 gives 171.
uint8_t PatternByte(int32_t sessionId, size_t index) {
    const uint32_t seed = static_cast<uint32_t>(sessionId) * 2654435761u;
    return static_cast<uint8_t>((seed >> 24) + index * 7 + (index >> 8) * 13);
}

void FillPattern(int32_t sessionId, uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        data[i] = PatternByte(sessionId, i);
    }
}

size_t FirstPatternMismatch(int32_t sessionId, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (data[i] != PatternByte(sessionId, i)) {
            return i;
        }
    }
    // Also the answer for an empty buffer, so callers test for a match by comparing the result
    // with len.
    return len;
}

std::string ServiceIdFor(int mode, int32_t seed) {
    return "m" + std::to_string(mode) + "-s" + std::to_string(seed);
}

namespace {

using namespace VIR_AUDIO_REMOTE;  // the message codes

// Accepts only the exact text ServiceIdFor writes. The count from %n catches trailing text:
// "m0-s5x" consumes 5 of 6 characters. Building the text again catches what sscanf lets pass, such
// as "m01-s5", which parses as 1 and 5 but is written "m1-s5". The outputs may be set even when
// this returns false, so use them only after true.
bool ParseServiceId(const std::string& text, int* mode, int32_t* seed) {
    int consumed = 0;
    return std::sscanf(text.c_str(), "m%d-s%d%n", mode, seed, &consumed) == 2 &&
           static_cast<size_t>(consumed) == text.size() && text == ServiceIdFor(*mode, *seed);
}

}  // namespace

// Has to agree with openAnswer, which sends the matching reply for each mode. A missing member and
// a text that is no JSON give the same code, while a refusal and a failed status both fall to the
// default of -1.
int ExpectedOpenResult(int mode, int32_t seed) {
    switch (mode) {
        case kOpenGivesSession:
            return seed;
        case kOpenNoMember:
        case kOpenNotJson:
            return -192001;
        case kOpenNullMember:
            return -192002;
        case kOpenStringMember:
            return -192003;
        default:
            return -1;
    }
}

size_t ReadAnswerLength(int32_t seed, uint32_t len) {
    // The cast keeps the remainder between 0 and 3 for negative seeds too: -1 becomes 4294967295,
    // which leaves 3. For a len of 1920 the four answers are 1920, 960, 1925 and 1 bytes.
    switch (static_cast<uint32_t>(seed) % 4) {
        case 0:
            return len;
        case 1:
            return len / 2;
        case 2:
            return static_cast<size_t>(len) + 5;
        default:
            return 1;
    }
}

void Mismatches::add(const std::string& what) {
    // fetch_add returns the count before this call, so calls 1 to 20 store their text and later
    // ones are only counted. A flood of faults then neither fills memory nor queues on the mutex.
    if (mCount.fetch_add(1) < 20) {
        std::lock_guard<std::mutex> lock(mMutex);
        mFirst.push_back(what);
    }
}

std::vector<std::string> Mismatches::first() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFirst;
}

// Checks each request against what the device must have sent and answers by the script.
class StressCallback : public BnAudioRemoteConnectCallback {
  public:
    StressCallback(std::shared_ptr<ClientTally> tally, std::shared_ptr<Mismatches> mismatches)
        : mTally(std::move(tally)), mMismatches(std::move(mismatches)) {}

    ndk::ScopedAStatus sendMsg(int32_t code, const std::string& msg,
                               OptResult* aidlReturn) override {
        // Counted before the request is parsed, so requests includes those that are turned away,
        // while writes and reads count only requests whose header was accepted.
        ++mTally->requests;
        Json::Value request;
        int mode = 0;
        int32_t seed = 0;
        if (!header(msg, "sendMsg", request, &mode, &seed)) {
            return failed();
        }
        const bool open = code == REQ_OPEN_CONTROL_SESSION || code == REQ_OPEN_DATA_SESSION;
        if (open) {
            // An open has no session yet. Its answer hands out the seed as the id, which is why
            // the later requests can be checked against the seed.
            expect(!request.isMember("sessionId"), "open request carries a sessionId", msg);
            return openAnswer(mode, seed, aidlReturn);
        }
        if (code == REQ_CLOSE_CONTROL_SESSION || code == REQ_CLOSE_DATA_SESSION ||
            code == REQ_SET_AUDIO_PARAMETER) {
            expect(signedMember(request, "sessionId") == seed, "request sessionId", msg);
        } else {
            expect(false, "unknown request code " + std::to_string(code), msg);
        }
        if (code == REQ_SET_AUDIO_PARAMETER) {
            // The values use the full unsigned range to show a sign or width lost on the way. Seed
            // 5 expects a sampleRate of 5, a channelMask of 4294967290 and an audioFormat of
            // 4294967295.
            expect(unsignedMember(request, "sampleRate") == static_cast<int64_t>(uint32_t(seed)) &&
                       unsignedMember(request, "channelMask") == ~uint32_t(seed) &&
                       unsignedMember(request, "audioFormat") == 4294967295u,
                   "set-parameter profile", msg);
        }
        // Modes go beyond 2 because the opens use them too, so they are folded into three answers:
        // success, a nonzero ret and a failed status. Mode 4, for example, leaves 1 and answers 3.
        if (mode % 3 == 2) {
            return failed();
        }
        aidlReturn->ret = mode % 3 == 0 ? 0 : 3;
        return ndk::ScopedAStatus::ok();
    }

    ndk::ScopedAStatus writeStreamBuffer(const InfoData& info, OptResult* aidlReturn) override {
        ++mTally->requests;
        Json::Value request;
        int mode = 0;
        int32_t seed = 0;
        if (!header(info.jsonMsg, "write", request, &mode, &seed)) {
            return failed();
        }
        ++mTally->writes;
        if (request["deviceId"].asString() == kCyclerDeviceId) {
            ++mTally->cyclerWrites;
        }
        const Json::Value& head = request["head"];
        const Json::Value& reserved = head["streamReserved"];
        expect(signedMember(request, "sessionId") == seed, "write sessionId", info.jsonMsg);
        expect(info.dataType == 2, "write dataType", info.jsonMsg);
        // The length is stated in the JSON head and again in the second streamReserved entry,
        // while the bytes travel beside it. All three have to agree.
        expect(unsignedMember(head, "len") == static_cast<int64_t>(info.data.size()),
               "write head len against the bytes (" + std::to_string(info.data.size()) + ")",
               info.jsonMsg);
        expect(unsignedMember(head, "type") == static_cast<int64_t>(uint32_t(seed)),
               "write head type", info.jsonMsg);
        expect(reserved.isArray() && reserved.size() == 2 &&
                   unsignedMember(reserved[0], "reserved") == ~uint32_t(seed) &&
                   unsignedMember(reserved[1], "reserved") == uint32_t(info.data.size()),
               "write streamReserved", info.jsonMsg);
        // The index of the first changed byte goes into the report. If it equals the size, the
        // whole buffer arrived as sent.
        const size_t bad = FirstPatternMismatch(seed, info.data.data(), info.data.size());
        expect(bad == info.data.size(), "write byte " + std::to_string(bad) + " changed",
               info.jsonMsg);
        if (mode % 3 == 2) {
            return failed();
        }
        aidlReturn->ret = mode % 3 == 0 ? 0 : 5;
        return ndk::ScopedAStatus::ok();
    }

    // info goes both ways: it arrives with the request in jsonMsg and no bytes, and leaves with
    // the answer's bytes in data. The mode is read as a ReadMode here, so the same number means
    // something else than in an open.
    ndk::ScopedAStatus readStreamBuffer(InfoData* info, OptResult* aidlReturn) override {
        ++mTally->requests;
        Json::Value request;
        int mode = 0;
        int32_t seed = 0;
        if (!header(info->jsonMsg, "read", request, &mode, &seed)) {
            return failed();
        }
        ++mTally->reads;
        const Json::Value& head = request["head"];
        const int64_t len = unsignedMember(head, "len");
        expect(signedMember(request, "sessionId") == seed, "read sessionId", info->jsonMsg);
        expect(info->dataType == 0 && info->data.empty(), "read request record", info->jsonMsg);
        expect(head.isObject() && head.size() == 1 && len >= 0, "read head", info->jsonMsg);
        switch (mode) {
            case kReadFills:
            case kReadRefusedWithBytes: {
                // A missing len arrives as -1 and was already reported above. Without this test
                // the cast would turn it into 4294967295 and the resize could ask for that many
                // bytes.
                const size_t n = len < 0 ? 0 : ReadAnswerLength(seed, uint32_t(len));
                info->data.resize(n);
                FillPattern(seed, info->data.data(), n);
                // A refused read carries the same bytes as a good one, so only ret tells them
                // apart.
                aidlReturn->ret = mode == kReadFills ? 0 : -1;
                return ndk::ScopedAStatus::ok();
            }
            case kReadNoBytes:
                aidlReturn->ret = 0;
                return ndk::ScopedAStatus::ok();
            default:
                return failed();
        }
    }

  private:
    static ndk::ScopedAStatus failed() {
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    }

    static int64_t signedMember(const Json::Value& object, const char* key) {
        if (!object.isObject() || !object[key].isInt()) {
            // Lies outside the range of a 32-bit seed, so a missing or mistyped member can never
            // pass for the expected value.
            return INT64_MIN;
        }
        return object[key].asInt();
    }

    static int64_t unsignedMember(const Json::Value& object, const char* key) {
        if (!object.isObject() || !object[key].isUInt()) {
            // The result is 64 bits wide so that this -1 stays distinct from 4294967295, which is
            // a value the checks expect.
            return -1;
        }
        return object[key].asUInt();
    }

    // Every request is one object with both ids as texts. A serviceId off the script (the
    // device also sends odd ones) gets a failed status, which every upcall takes as failure.
    bool header(const std::string& text, const char* kind, Json::Value& request, int* mode,
                int32_t* seed) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &request, &errors) ||
            !request.isObject() || !request["deviceId"].isString() ||
            !request["serviceId"].isString()) {
            // Only a malformed request counts as a fault. A well-formed one with an odd serviceId
            // just returns false below, without a report.
            expect(false, std::string(kind) + " request is not the expected object", text);
            return false;
        }
        return ParseServiceId(request["serviceId"].asString(), mode, seed);
    }

    ndk::ScopedAStatus openAnswer(int mode, int32_t seed, OptResult* aidlReturn) {
        aidlReturn->ret = 0;
        switch (mode) {
            case kOpenGivesSession:
                aidlReturn->info = "{\"sessionId\":" + std::to_string(seed) + "}";
                break;
            case kOpenRefused:
                aidlReturn->ret = 3;
                // The refusal still carries a usable looking id. A device that took it without
                // looking at ret would return 1, where ExpectedOpenResult gives -1.
                aidlReturn->info = "{\"sessionId\":1}";
                break;
            case kOpenNoMember:
                aidlReturn->info = "{}";
                break;
            case kOpenNullMember:
                aidlReturn->info = "{\"sessionId\":null}";
                break;
            case kOpenStringMember:
                aidlReturn->info = "{\"sessionId\":\"12\"}";
                break;
            case kOpenNotJson:
                aidlReturn->info = "no json";
                break;
            default:
                return failed();
        }
        return ndk::ScopedAStatus::ok();
    }

    void expect(bool holds, const std::string& what, const std::string& text) {
        if (!holds) {
            // The request text is cut to 200 characters to keep the stored reports short.
            mMismatches->add("client: " + what + " in " + text.substr(0, 200));
        }
    }

    // Shared with the StressClient, so the counters stay valid for an upcall still running after
    // that object is gone.
    std::shared_ptr<ClientTally> mTally;
    std::shared_ptr<Mismatches> mMismatches;
};

// Members are built in the order the header declares them, so mCallback already exists, empty,
// when Make receives it. If mClient were declared before it, Make would be handed a member not yet
// constructed.
StressClient::StressClient(std::shared_ptr<Mismatches> mismatches)
    : mTally(std::make_shared<ClientTally>()),
      mClient(ClientPeer::Make("stress-client", mCallback, mTally, std::move(mismatches))) {}

OptResult StressClient::registerWith(const ndk::SpAIBinder& service) {
    return mClient.registerWith(service);
}

OptResult StressClient::unregisterFrom(const ndk::SpAIBinder& service) {
    return mClient.unregisterFrom(service);
}

OptResult StressClient::post(const ndk::SpAIBinder& service, int32_t keyCode,
                             const std::string& text) {
    return mClient.post(service, keyCode, text);
}

// The tally can still be read afterwards, because this object holds its own share of it.
void StressClient::kill() {
    mClient.kill();
}

}  // namespace ar_test
