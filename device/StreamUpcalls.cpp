// The device's stream buffers, carried to the client and back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>
#include <android/binder_status.h>
#include <android/log.h>
#include <json/json.h>

#include "LogTag.h"
#include "MessageCodes.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/ClientCall.h"
#include "device/CallSucceeded.h"
#include "device/IdsPresent.h"
#include "device/Unowned.h"
#include "device/Upcalls.h"
#include "json/JsonUtil.h"
#include "json/MessageKeys.h"

namespace VIR_AUDIO_REMOTE {
namespace {

using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;

// A null AStatus is logged as EX_TRANSACTION_FAILED with "no status", so the AStatus_ getters only
// ever see a real one. A status without a message prints as an empty string, since %s must not get
// null.
void LogRunFailed(const char* upcall, const ndk::ScopedAStatus& status) {
    const bool present = status.get() != nullptr;
    const char* message = present ? AStatus_getMessage(status.get()) : "no status";
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: run failed: %d msg: %s", upcall,
                        present ? AStatus_getExceptionCode(status.get()) : EX_TRANSACTION_FAILED,
                        message != nullptr ? message : "");
}

// The returned value still points at deviceId and serviceId, so it has to be turned into text
// while both are valid. Both callers do that in the same expression that builds it.
Json::Value StreamRequest(const char* deviceId, const char* serviceId, int sessionId,
                          Json::Value head) {
    Json::Value request;
    request[Unowned(KEY_DEVICE_ID)] = Unowned(deviceId);
    request[Unowned(KEY_SERVICE_ID)] = Unowned(serviceId);
    request[Unowned(KEY_SESSION_ID)] = Json::Value(static_cast<Json::Int>(sessionId));
    request[Unowned(KEY_HEAD)] = std::move(head);
    return request;
}

Json::Value WriteHead(const virtual_stream_data& stream) {
    Json::Value head;
    head[Unowned(KEY_TYPE)] = Json::Value(static_cast<Json::UInt>(stream.type));
    head[Unowned(KEY_LEN)] = Json::Value(static_cast<Json::UInt>(stream.len));
    Json::Value reserved(Json::arrayValue);
    // Each word becomes an object of its own, in order: words 3 and 0 give an array of two
    // objects, holding 3 and 0 under KEY_RESERVED.
    for (uint32_t value : stream.reserved) {
        Json::Value item;
        item[Unowned(KEY_RESERVED)] = Json::Value(static_cast<Json::UInt>(value));
        reserved.append(std::move(item));
    }
    head[Unowned(KEY_STREAM_RESERVED)] = std::move(reserved);
    return head;
}

// For a read, len is the room in the device's buffer, and it later bounds the copy of the answer.
Json::Value ReadHead(const virtual_stream_data& stream) {
    Json::Value head;
    head[Unowned(KEY_LEN)] = Json::Value(static_cast<Json::UInt>(stream.len));
    return head;
}

}  // namespace

void WriteStreamBufferCB(const char* deviceId, const char* serviceId, int sessionId,
                         virtual_stream_data stream) {
    constexpr const char* kName = "WriteStreamBufferCB";
    // The ids are checked first because Unowned wraps the raw pointers without looking at them.
    if (!IdsPresent(kName, deviceId, serviceId)) {
        return;
    }
    // The byte count travels as a signed 32-bit length.
    if (stream.len > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        // A len of 2147483647 passes and 2147483648 stops here, before any bytes are copied.
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: len %u too large, refused", kName,
                            stream.len);
        return;
    }
    // connectLock serialises every call to the client across all device threads, so the
    // record is made before it is taken and the lock covers the call alone.
    InfoData info;
    JsonUtil::JsonValueToString(StreamRequest(deviceId, serviceId, sessionId, WriteHead(stream)),
                                info.jsonMsg);
    info.dataType = DATA_TYPE_WRITE;
    // Null data leaves the record empty and is acted on only inside the call below, so a missing
    // client is reported ahead of missing data. A non-null pointer with len 0 also gives an empty
    // record, but that one is sent.
    if (stream.data != nullptr) {
        info.data.assign(stream.data, stream.data + stream.len);
    }
    OptResult result;
    ndk::ScopedAStatus status;
    // The lambda fills status and result by reference. When it does not run or returns false,
    // status still holds no AStatus, so outcome must be checked before status is read.
    const ClientCallOutcome outcome = CallClient(kName, [&](IAudioRemoteConnectCallback& callback) {
        if (stream.data == nullptr) {
            return false;
        }
        status = callback.writeStreamBuffer(info, &result);
        return true;
    });
    if (outcome == ClientCallOutcome::kNoClient) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: get connect service failed", kName);
        return;
    }
    if (outcome == ClientCallOutcome::kSkipped) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: data null", kName);
        return;
    }

    // The client's ret means something only once the call itself has succeeded, hence this order.
    if (!CallSucceeded(status)) {
        LogRunFailed(kName, status);
    } else if (result.ret != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: ret error: %d", kName, result.ret);
    }
}

// Returns the number of bytes put into stream.data. Every failure gives 0, as does an empty
// answer, so the caller can tell them apart only by the log; the buffer is then unchanged.
int ReadStreamBufferCB(const char* deviceId, const char* serviceId, int sessionId,
                       virtual_stream_data stream) {
    constexpr const char* kName = "ReadStreamBufferCB";
    if (!IdsPresent(kName, deviceId, serviceId)) {
        return 0;
    }
    // Made before connectLock is taken, as for a write.
    InfoData info;
    JsonUtil::JsonValueToString(StreamRequest(deviceId, serviceId, sessionId, ReadHead(stream)),
                                info.jsonMsg);
    info.dataType = DATA_TYPE_READ;
    OptResult result;
    ndk::ScopedAStatus status;
    // This lambda returns true on every path, so kNoClient is the only outcome tested.
    if (CallClient(kName, [&](IAudioRemoteConnectCallback& callback) {
            // info goes both ways: it carries the request out, and its data is read afterwards as
            // the client's answer.
            status = callback.readStreamBuffer(&info, &result);
            return true;
        }) == ClientCallOutcome::kNoClient) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: get connect service failed", kName);
        return 0;
    }

    if (!CallSucceeded(status)) {
        LogRunFailed(kName, status);
        return 0;
    }
    if (result.ret != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: aidlReturn ret error: %d", kName,
                            result.ret);
        return 0;
    }
    const size_t received = info.data.size();
    // Tested before the buffer pointer, so an empty answer to a null buffer returns 0 without an
    // error.
    if (received == 0) {
        return 0;
    }
    if (stream.data == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: data null", kName);
        return 0;
    }
    // Never write past the device's buffer.
    const size_t copied = std::min<size_t>(received, stream.len);
    // With 4096 bytes received and a len of 1024, the first 1024 are kept and returned as a
    // success. With 100 received, copied is 100 and the rest of the buffer stays as it was.
    if (copied < received) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: client returned %zu bytes for a buffer of %u, kept %zu", kName,
                            received, stream.len, copied);
    }
    std::memcpy(stream.data, info.data.data(), copied);
    return static_cast<int>(copied);
}

}  // namespace VIR_AUDIO_REMOTE
