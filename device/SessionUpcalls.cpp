// The device's session requests, passed to the client as sendMsg calls.
#include <cstdint>
#include <memory>
#include <string>

#include <android/binder_status.h>
#include <android/log.h>
#include <json/json.h>

#include "LogTag.h"
#include "MessageCodes.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/ClientCall.h"
#include "connection/ConnectionLock.h"
#include "connection/DeviceType.h"
#include "device/CallSucceeded.h"
#include "device/IdsPresent.h"
#include "device/Unowned.h"
#include "device/Upcalls.h"
#include "json/JsonUtil.h"
#include "json/MessageKeys.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// Turns the device's session callbacks into JSON requests to the registered client and the
// client's answers into results for the device. Each callback first rejects null ids, then
// SendToClient builds the request, sends it and records in a ClientReply how far it got. The open
// callbacks go on to read the session id out of the answer, while the close and parameter
// callbacks only log a failed transaction. The constant is the open callbacks' result for null
// ids, an invalid type, no registered client, a failed transaction or a refusal.
constexpr int kOpenFailed = -1;

// Identifiers in the log keep only their first and last byte.
std::string GetAnonyString(const std::string& value) {
    // Works on bytes and keeps the length: "abcdef" becomes "a****f", and an empty value stays
    // empty.
    std::string masked = value;
    if (masked.size() == 1) {
        masked[0] = '*';
    } else if (masked.size() == 2) {
        // With two bytes, first and last would be the whole identifier, so the second is masked as
        // well: "ab" becomes "a*".
        masked[1] = '*';
    } else if (masked.size() > 2) {
        masked.replace(1, masked.size() - 2, masked.size() - 2, '*');
    }
    return masked;
}

// An invalid type takes no lock; the lock calls for it only log their warnings, one each.
void WarnInvalidDeviceType(int type) {
    // SendToClient comes here only after IsValidDeviceType has refused the type; a valid one must
    // not be passed, as this pair is wanted for its warnings alone.
    ThreadLock(type);
    ThreadUnLock(type);
}

// What an upcall learned from its one call to the client.
struct ClientReply {
    // When this is false the other two fields say nothing about the client, so read it first.
    bool called = false;  // false: no callback was registered
    // Set from the call's status; it says that the transaction worked, not that the client agreed,
    // which is answer.ret.
    bool transportOk = false;
    // Written by sendMsg through a pointer; it counts as the client's word only when transportOk
    // is true.
    OptResult answer;
};

// connectLock by device type: an invalid type takes no lock, reads no callback and only warns.
template <typename BuildRequest>
ClientReply SendToClient(const char* upcall, int type, int32_t code, BuildRequest buildRequest) {
    // Starts as "not called", which is what an invalid type returns unchanged.
    ClientReply reply;
    if (IsValidDeviceType(type)) {
        std::string text;
        // The text is finished before CallClient is entered, so it is built even if no client
        // turns out to be registered. For an invalid type buildRequest never runs.
        JsonUtil::JsonValueToString(buildRequest(), text);
        // The lambda refers to text and reply, both locals here, so it must not be kept beyond
        // this call.
        reply.called = CallClient(upcall, [&](IAudioRemoteConnectCallback& callback) {
                           ndk::ScopedAStatus status = callback.sendMsg(code, text, &reply.answer);
                           // A failed transaction is reported through this field; the lambda
                           // returns true either way.
                           reply.transportOk = CallSucceeded(status);
                           return true;
                       }) == ClientCallOutcome::kCalled;
    } else {
        WarnInvalidDeviceType(type);
    }
    // An invalid type ends up here too, so it logs this line after its lock warnings.
    if (!reply.called) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: connectInterface is null!~", upcall);
    }
    return reply;
}

// Both ids must be non-null; the callbacks make sure of that with IdsPresent before any request is
// built.
Json::Value IdsRequest(const char* deviceId, const char* serviceId) {
    Json::Value request;
    request[Unowned(KEY_DEVICE_ID)] = Unowned(deviceId);
    request[Unowned(KEY_SERVICE_ID)] = Unowned(serviceId);
    return request;
}

Json::Value SessionRequest(const char* deviceId, const char* serviceId, int sessionId) {
    Json::Value request = IdsRequest(deviceId, serviceId);
    request[Unowned(KEY_SESSION_ID)] = Json::Value(static_cast<Json::Int>(sessionId));
    return request;
}

// The open requests: the answer's info carries the new session's id.
int OpenSessionResult(const char* upcall, const char* request, const ClientReply& reply) {
    // Checked before ret, because after a failed transaction the answer need not come from the
    // client. The callers have already logged this case.
    if (!reply.transportOk) {
        return kOpenFailed;
    }
    // The client's own code ends in the log: a ret of 5 reaches the device as -1.
    if (reply.answer.ret != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: %s refused by client, ret %d", upcall,
                            request, reply.answer.ret);
        return kOpenFailed;
    }
    Json::Value info;
    JsonUtil::StringToJsonValue(reply.answer.info, info);
    int32_t sessionId = 0;
    const int32_t rc = JsonUtil::JsonParseInt32(info, KEY_SESSION_ID, sessionId);
    // A lookup code of 0 returns the id found, for example 7. Any other code is handed to the
    // device as it is, so a failure is not always -1.
    return rc == 0 ? sessionId : rc;
}

// The one-way requests only care whether the call went through.
bool TransactionFailed(const ClientReply& reply) {
    // A call that was never made is left out, since SendToClient has already logged it; each
    // failure gives one error line.
    return reply.called && !reply.transportOk;
}

// The two close requests: one-way, the device learns nothing of the answer.
void CloseSession(const char* upcall, const char* request, int32_t code, const char* deviceId,
                  const char* serviceId, int sessionId, int type) {
    if (!IdsPresent(upcall, deviceId, serviceId)) {
        return;
    }
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s", upcall);
    // The lambda runs inside SendToClient, so capturing the parameters by reference is sound.
    const ClientReply reply = SendToClient(
        upcall, type, code, [&] { return SessionRequest(deviceId, serviceId, sessionId); });
    if (TransactionFailed(reply)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: AudioRemoteConnect: %s transaction error", upcall, request);
    }
}

}  // namespace

int OpenCtrlSessionCB(const char* deviceId, const char* serviceId, int type) {
    constexpr const char* kName = "OpenCtrlSessionCB";
    if (!IdsPresent(kName, deviceId, serviceId)) {
        return kOpenFailed;
    }
    // The masked ids cost two strings; build them only for a line that goes somewhere.
    if (__android_log_is_loggable(ANDROID_LOG_INFO, kLogTag, ANDROID_LOG_VERBOSE)) {
        // Needs the null check above, since a std::string cannot be made from a null pointer. The
        // masked temporaries live until the end of this statement, which keeps their c_str()
        // pointers valid for the print.
        __android_log_print(
            ANDROID_LOG_INFO, kLogTag, "OpenCtrlSessionCB deviceId %s serviceId %s type %d",
            GetAnonyString(deviceId).c_str(), GetAnonyString(serviceId).c_str(), type);
    }
    const ClientReply reply = SendToClient(kName, type, REQ_OPEN_CONTROL_SESSION,
                                           [&] { return IdsRequest(deviceId, serviceId); });
    // Covers an invalid type as well as a missing client; there is no answer to log in either
    // case.
    if (!reply.called) {
        return kOpenFailed;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "%s: openControlSession result %d info %s",
                        kName, reply.answer.ret, reply.answer.info.c_str());
    // Only logs; OpenSessionResult turns the same condition into -1.
    if (!reply.transportOk) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: AudioRemoteConnect: openControlSession transaction error", kName);
    }
    return OpenSessionResult(kName, "openControlSession", reply);
}

void CloseCtrlSessionCB(const char* deviceId, const char* serviceId, int sessionId, int type) {
    CloseSession("CloseCtrlSessionCB", "closeControlSession", REQ_CLOSE_CONTROL_SESSION, deviceId,
                 serviceId, sessionId, type);
}

void SetParameterCB(const char* deviceId, const char* serviceId, int sessionId, int type,
                    audio_parameter_profile profile) {
    constexpr const char* kName = "SetParameterCB";
    if (!IdsPresent(kName, deviceId, serviceId)) {
        return;
    }
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s", kName);
    // Extends the session request that the close calls send with the three profile values.
    const ClientReply reply = SendToClient(kName, type, REQ_SET_AUDIO_PARAMETER, [&] {
        Json::Value request = SessionRequest(deviceId, serviceId, sessionId);
        // The unsigned cast keeps values with the top bit set positive: 0x80000000 is sent as
        // 2147483648, not as a negative number.
        request[Unowned(KEY_SAMPLE_RATE)] =
            Json::Value(static_cast<Json::UInt>(profile.sampleRate));
        request[Unowned(KEY_CHANNEL_MASK)] =
            Json::Value(static_cast<Json::UInt>(profile.channelMask));
        request[Unowned(KEY_AUDIO_FORMAT)] =
            Json::Value(static_cast<Json::UInt>(profile.audioFormat));
        return request;
    });
    // Looks at the transaction alone; a nonzero ret from the client is not logged here.
    if (TransactionFailed(reply)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: AudioRemoteConnect: setAudioParameter transaction error", kName);
    }
}

// Takes the same path as OpenCtrlSessionCB under its own request code, but logs neither the ids
// nor the client's answer.
int OpenDataSessionCB(const char* deviceId, const char* serviceId, int type) {
    constexpr const char* kName = "OpenDataSessionCB";
    if (!IdsPresent(kName, deviceId, serviceId)) {
        return kOpenFailed;
    }
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s", kName);
    const ClientReply reply = SendToClient(kName, type, REQ_OPEN_DATA_SESSION,
                                           [&] { return IdsRequest(deviceId, serviceId); });
    if (!reply.called) {
        return kOpenFailed;
    }
    if (!reply.transportOk) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s :AudioRemoteConnect: openDataSession transaction error", kName);
    }
    return OpenSessionResult(kName, "openDataSession", reply);
}

void CloseDataSessionCB(const char* deviceId, const char* serviceId, int sessionId, int type) {
    CloseSession("CloseDataSessionCB", "closeDataSession", REQ_CLOSE_DATA_SESSION, deviceId,
                 serviceId, sessionId, type);
}

}  // namespace VIR_AUDIO_REMOTE
