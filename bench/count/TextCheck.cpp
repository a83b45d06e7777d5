#include "TextCheck.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>

#include "BenchWorld.h"
#include "LeanPaths.h"
#include "MessageCodes.h"
#include "audio_remote_hw_device.h"
#include "connection/AudioRemoteConnect.h"
#include "device/Upcalls.h"

namespace ar_count {
namespace {

using namespace VIR_AUDIO_REMOTE;
using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;

// Keeps the last text it was sent; answers an open with a session id.
class RecordingCallback : public BnAudioRemoteConnectCallback {
  public:
    ndk::ScopedAStatus sendMsg(int32_t code, const std::string& text, OptResult* result) override {
        last = text;
        result->ret = 0;
        if (code == REQ_OPEN_CONTROL_SESSION || code == REQ_OPEN_DATA_SESSION) {
            result->info = "{\"sessionId\":1}";
        }
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus writeStreamBuffer(const InfoData& info, OptResult* result) override {
        last = info.jsonMsg;
        result->ret = 0;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus readStreamBuffer(InfoData* info, OptResult* result) override {
        last = info->jsonMsg;
        result->ret = 0;
        return ndk::ScopedAStatus::ok();
    }

    std::string last;
};

void Install(const std::shared_ptr<IAudioRemoteConnectCallback>& callback) {
    ThreadLock(0);
    AudioRemoteConnect::connectDevInterface = callback;
    ThreadUnLock(0);
}

}  // namespace

bool leanTextsMatch() {
    using ar_bench::kDeviceId;
    using ar_bench::kServiceId;
    auto client = ndk::SharedRefBase::make<RecordingCallback>();
    Install(client);
    // Unsigned fields at their largest, a negative session id: the kinds the texts must keep.
    const audio_parameter_profile profile{48000, 0xffffffffu, 1};
    uint8_t bytes[4] = {1, 2, 3, 4};
    virtual_stream_data stream{};
    stream.type = 0xffffffffu;
    stream.len = sizeof(bytes);
    stream.data = bytes;
    stream.reserved[0] = 7;
    stream.reserved[1] = 0xffffffffu;
    const int session = -1;
    struct Case {
        const char* name;
        std::function<void()> upcall;
        std::string lean;
    };
    const std::vector<Case> cases = {
        {"OpenCtrlSessionCB", [] { OpenCtrlSessionCB(kDeviceId, kServiceId, 0); },
         ar_lean::idsRequest(kDeviceId, kServiceId)},
        {"CloseCtrlSessionCB", [] { CloseCtrlSessionCB(kDeviceId, kServiceId, session, 1); },
         ar_lean::sessionRequest(kDeviceId, kServiceId, session)},
        {"SetParameterCB", [&] { SetParameterCB(kDeviceId, kServiceId, session, 0, profile); },
         ar_lean::setParameterRequest(kDeviceId, kServiceId, session, profile)},
        {"OpenDataSessionCB", [] { OpenDataSessionCB(kDeviceId, kServiceId, 1); },
         ar_lean::idsRequest(kDeviceId, kServiceId)},
        {"CloseDataSessionCB", [] { CloseDataSessionCB(kDeviceId, kServiceId, session, 0); },
         ar_lean::sessionRequest(kDeviceId, kServiceId, session)},
        {"WriteStreamBufferCB",
         [&] { WriteStreamBufferCB(kDeviceId, kServiceId, session, stream); },
         ar_lean::writeRequest(kDeviceId, kServiceId, session, stream)},
        {"ReadStreamBufferCB", [&] { ReadStreamBufferCB(kDeviceId, kServiceId, session, stream); },
         ar_lean::readRequest(kDeviceId, kServiceId, session, stream)},
    };
    bool same = true;
    for (const Case& c : cases) {
        client->last.clear();
        c.upcall();
        if (client->last != c.lean) {
            std::fprintf(stderr, "ar_count: %s sends %s, the lean baseline %s\n", c.name,
                         client->last.c_str(), c.lean.c_str());
            same = false;
        }
    }
    Install(nullptr);
    return same;
}

}  // namespace ar_count
