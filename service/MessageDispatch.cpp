// postMsg: the client's own messages to the device, one handler per key code.
#include <android/binder_ibinder.h>
#include <android/log.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "LogTag.h"
#include "MessageCodes.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/CallbackSlot.h"
#include "connection/DeviceSlot.h"
#include "connection/DeviceType.h"
#include "json/JsonUtil.h"
#include "json/MessageKeys.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// Takes a client's JSON message and turns it into at most one call on the open audio device.
// postMsg checks and parses the text, Dispatch picks a handler by key code, and the handler reads
// its members before it asks for the device, so a malformed message gets a lookup's error code
// whether or not a device is open. The handler's code travels back through aidlReturn->ret, while
// the binder status stays ok. No state is kept here between messages; a refused session
// registration also reaches into the callback registration and may drop the sender's callback.
constexpr size_t kMaxDeviceIdBytes = 128;
constexpr size_t kMaxServiceIdBytes = 64;

// What a register and an unregister message have in common. After a failed read it may be only
// partly filled, so callers return without using it.
struct SessionMembers {
    std::string deviceId;
    std::string serviceId;
    int32_t type = 0;
};

// The members in the given order; the first failing lookup's code, later ones unread.
int32_t ReadInt32Members(const Json::Value& msg,
                         std::initializer_list<std::pair<const std::string*, int32_t*>> members) {
    for (const auto& member : members) {
        // Members read before a failure have already been written to their targets. The handlers
        // return on a non-zero code, so such a partial result never reaches the device.
        const int32_t ret = JsonUtil::JsonParseInt32(msg, *member.first, *member.second);
        if (ret != 0) {
            return ret;
        }
    }
    return 0;
}

// A result notification reaches the open device, held open for the call; without one it is
// only logged, and the client still gets 0.
template <typename Notify>
int32_t NotifyDevice(const char* handler, Notify notify) {
    // Lives until the function returns, which keeps the device open throughout notify; the
    // reference passed to notify must not be kept beyond that.
    ScopedDeviceUse device;
    if (!device) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: connectHwDev is null!~", handler);
        return 0;
    }
    // Nothing is taken back from the device, so 0 tells the client that its message was well
    // formed, not that the device acted on it.
    notify(*device.get());
    return 0;
}

// "deviceId", "serviceId", "type" in that order; the first failing lookup's code.
int32_t ReadSessionMembers(const Json::Value& msg, SessionMembers& members) {
    int32_t ret = JsonUtil::JsonParseString(msg, KEY_DEVICE_ID, members.deviceId);
    if (ret != 0) {
        return ret;
    }
    ret = JsonUtil::JsonParseString(msg, KEY_SERVICE_ID, members.serviceId);
    if (ret != 0) {
        return ret;
    }
    return JsonUtil::JsonParseInt32(msg, KEY_TYPE, members.type);
}

// Counts bytes, not characters, and the limits themselves still pass: a deviceId of 128 bytes is
// accepted and one of 129 refused, a serviceId of 64 accepted and one of 65 refused. Empty ids
// pass too.
bool SessionIdsTooLong(const SessionMembers& members) {
    return members.deviceId.size() > kMaxDeviceIdBytes ||
           members.serviceId.size() > kMaxServiceIdBytes;
}

// Runs after parsing, so an unknown key code with unreadable text is answered RET_INVALID_MESSAGE,
// and RET_INVALID_KEY_CODE only comes back for text that parsed.
int32_t Dispatch(AudioRemoteConnect& service, int32_t keyCode, const Json::Value& msg) {
    switch (keyCode) {
        case KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT:
            __android_log_print(ANDROID_LOG_INFO, kLogTag,
                                "received notify open control session result");
            return service.notifyOpenControlSessionResult(msg);
        case KEY_NOTIFY_SET_PARAMETER_RESULT:
            __android_log_print(ANDROID_LOG_INFO, kLogTag, "received notify set parameter result");
            return service.notifySetParameterResult(msg);
        case KEY_NOTIFY_OPEN_DATA_SESSION_RESULT:
            __android_log_print(ANDROID_LOG_INFO, kLogTag,
                                "received notify open data session result");
            return service.notifyOpenDataSessionResult(msg);
        case KEY_INIT_REGISTER_SESSION:
            __android_log_print(ANDROID_LOG_INFO, kLogTag, "init register session start");
            return service.initRegisterSession(msg);
        case KEY_UNINIT_REGISTER_SESSION:
            __android_log_print(ANDROID_LOG_INFO, kLogTag, "un register session start");
            return service.unInitRegisterSession(msg);
        default:
            __android_log_print(ANDROID_LOG_INFO, kLogTag, "Invalid keyCode is %d", keyCode);
            return RET_INVALID_KEY_CODE;
    }
}

}  // namespace

ndk::ScopedAStatus AudioRemoteConnect::postMsg(int32_t keyCode, const std::string& msgData,
                                               OptResult* aidlReturn) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag,
                        "funcname: %s, AudioRemoteConnect post message start", "postMsg");
    // Without a result object there is nowhere to put a code, so the message is logged and dropped
    // before anything is parsed.
    if (aidlReturn == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: aidlReturn is null", "postMsg");
        return ndk::ScopedAStatus::ok();
    }
    if (msgData.empty()) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: msgData is empty", "postMsg");
        aidlReturn->ret = RET_INVALID_MESSAGE;
        return ndk::ScopedAStatus::ok();
    }
    Json::Value msg;
    if (JsonUtil::StringToJsonValue(msgData, msg) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: parse string to json failed",
                            "postMsg");
        aidlReturn->ret = RET_INVALID_MESSAGE;
        return ndk::ScopedAStatus::ok();
    }
    // A handler's failure is reported only here; the status returned below is ok either way, so a
    // client has to look at ret.
    aidlReturn->ret = Dispatch(*this, keyCode, msg);
    return ndk::ScopedAStatus::ok();
}

int32_t AudioRemoteConnect::notifyOpenControlSessionResult(const Json::Value& msg) {
    int32_t sessionId = 0;
    int32_t optRet = 0;
    const int32_t ret =
        ReadInt32Members(msg, {{&KEY_SESSION_ID, &sessionId}, {&KEY_OPT_RET, &optRet}});
    if (ret != 0) {
        return ret;
    }
    return NotifyDevice("notifyOpenControlSessionResult", [&](audio_remote_hw_device& dev) {
        dev.notify_open_control_session_result(sessionId, optRet);
    });
}

int32_t AudioRemoteConnect::notifySetParameterResult(const Json::Value& msg) {
    int32_t sessionId = 0;
    int32_t optRet = 0;
    int32_t seqnum = 0;
    // The order decides which error the client sees: with both OptRet and seqnum unreadable, it
    // gets the code of the OptRet lookup.
    const int32_t ret = ReadInt32Members(
        msg, {{&KEY_SESSION_ID, &sessionId}, {&KEY_OPT_RET, &optRet}, {&KEY_SEQNUM, &seqnum}});
    if (ret != 0) {
        return ret;
    }
    // Read as (sessionId, OptRet, seqnum); the device takes (sessionId, seqnum, optRet).
    return NotifyDevice("notifySetParameterResult", [&](audio_remote_hw_device& dev) {
        // Both values are int32_t, so swapping them would still compile. A message with session 7,
        // OptRet 0 and seqnum 42 must arrive as (7, 42, 0).
        dev.notify_set_parameter_result(sessionId, seqnum, optRet);
    });
}

int32_t AudioRemoteConnect::notifyOpenDataSessionResult(const Json::Value& msg) {
    int32_t sessionId = 0;
    int32_t optRet = 0;
    const int32_t ret =
        ReadInt32Members(msg, {{&KEY_SESSION_ID, &sessionId}, {&KEY_OPT_RET, &optRet}});
    if (ret != 0) {
        return ret;
    }
    return NotifyDevice("notifyOpenDataSessionResult", [&](audio_remote_hw_device& dev) {
        dev.notify_open_data_session_result(sessionId, optRet);
    });
}

int32_t AudioRemoteConnect::initRegisterSession(const Json::Value& msg) {
    SessionMembers members;
    int32_t ret = ReadSessionMembers(msg, members);
    if (ret != 0) {
        return ret;
    }
    if (SessionIdsTooLong(members)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: deviceId or serviceId is invalid",
                            "initRegisterSession");
        return RET_REGISTER_SESSION_FAILED;
    }
    // Any device type is the device's to judge here.
    int registered = 0;
    {
        // The use of the device ends with this block, before the callback is dropped below:
        // watchServedAgain can go as far as unInitModule when no client is left to serve.
        ScopedDeviceUse device;
        if (!device) {
            // With no device open nothing is registered, yet the client gets 0 and keeps its
            // callback.
            return 0;
        }
        registered = device.get()->register_session(members.deviceId.c_str(),
                                                    members.serviceId.c_str(), members.type);
    }
    if (registered == 0) {
        return 0;
    }
    // A refused registration leaves its client without a callback until it registers again;
    // another client's callback stays, and one it replaced is served again.
    watchServedAgain(DropCallbackRegisteredBy(AIBinder_getCallingPid()));
    // The device's own refusal code is not passed on; the client sees this one for each non-zero
    // answer.
    return RET_REGISTER_SESSION_FAILED;
}

int32_t AudioRemoteConnect::unInitRegisterSession(const Json::Value& msg) {
    SessionMembers members;
    int32_t ret = ReadSessionMembers(msg, members);
    if (ret != 0) {
        return ret;
    }
    if (SessionIdsTooLong(members)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: deviceId or serviceId is invalid",
                            "unInitRegisterSession");
        return RET_UNREGISTER_SESSION_FAILED;
    }
    // Unlike registration, the type is judged here before the device is asked for, so an invalid
    // one fails even when no device is open.
    if (!IsValidDeviceType(members.type)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: UNKNOW DeviceType %d",
                            "unInitRegisterSession", members.type);
        return RET_UNREGISTER_SESSION_FAILED;
    }
    // Can be held to the end of the function, because no callback is dropped here: ending a
    // session, or failing to, leaves the client's callback registered until
    // unRegisterSessionCallback or its death.
    ScopedDeviceUse device;
    if (!device) {
        return 0;
    }
    if (device.get()->unregister_session(members.deviceId.c_str(), members.serviceId.c_str(),
                                         members.type) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: UnregisterSession fail",
                            "unInitRegisterSession");
        return RET_UNREGISTER_SESSION_FAILED;
    }
    return 0;
}

}  // namespace VIR_AUDIO_REMOTE
