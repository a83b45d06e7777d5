#include "LeanPaths.h"

#include <algorithm>
#include <cstring>

#include <json/json.h>

#include "MessageCodes.h"

// Debian's jsoncpp marks the writer and the reader deprecated; the library uses them too.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ar_lean {
namespace {

using Key = Json::StaticString;
using namespace VIR_AUDIO_REMOTE;  // the key codes

std::string Write(const Json::Value& value) {
    Json::FastWriter writer;
    std::string text = writer.write(value);
    text.pop_back();  // the writer's line feed
    return text;
}

// Where the call to the client would take the request: the compiler may not drop what it sees.
template <typename T>
void Send(const T& carried) {
    asm volatile("" : : "r"(carried.data()) : "memory");
}

Json::Value Ids(const char* deviceId, const char* serviceId) {
    Json::Value request;
    request[Key("deviceId")] = Key(deviceId);
    request[Key("serviceId")] = Key(serviceId);
    return request;
}

Json::Value Session(const char* deviceId, const char* serviceId, int sessionId) {
    Json::Value request = Ids(deviceId, serviceId);
    request[Key("sessionId")] = Json::Value(static_cast<Json::Int>(sessionId));
    return request;
}

Json::Value Unsigned(uint32_t value) {
    return Json::Value(static_cast<Json::UInt>(value));
}

bool Parse(const std::string& text, Json::Value& value) {
    Json::Reader reader(Json::Features::strictMode());
    return reader.parse(text, value, false) && value.isObject();
}

const Json::Value* Member(const Json::Value& object, const char* key) {
    return object.find(key, key + std::strlen(key));
}

bool Int(const Json::Value& object, const char* key, int32_t& out) {
    const Json::Value* member = Member(object, key);
    if (member == nullptr || !member->isInt()) {
        return false;
    }
    out = member->asInt();
    return true;
}

bool String(const Json::Value& object, const char* key, std::string& out) {
    const Json::Value* member = Member(object, key);
    if (member == nullptr || !member->isString()) {
        return false;
    }
    out = member->asString();
    return true;
}

}  // namespace

std::string idsRequest(const char* deviceId, const char* serviceId) {
    return Write(Ids(deviceId, serviceId));
}

std::string sessionRequest(const char* deviceId, const char* serviceId, int sessionId) {
    return Write(Session(deviceId, serviceId, sessionId));
}

std::string setParameterRequest(const char* deviceId, const char* serviceId, int sessionId,
                                const audio_parameter_profile& profile) {
    Json::Value value = Session(deviceId, serviceId, sessionId);
    value[Key("sampleRate")] = Unsigned(profile.sampleRate);
    value[Key("channelMask")] = Unsigned(profile.channelMask);
    value[Key("audioFormat")] = Unsigned(profile.audioFormat);
    return Write(value);
}

std::string writeRequest(const char* deviceId, const char* serviceId, int sessionId,
                         const virtual_stream_data& stream) {
    Json::Value head;
    head[Key("type")] = Unsigned(stream.type);
    head[Key("len")] = Unsigned(stream.len);
    Json::Value& reserved = head[Key("streamReserved")];
    for (uint32_t item : stream.reserved) {
        Json::Value entry;
        entry[Key("reserved")] = Unsigned(item);
        reserved.append(std::move(entry));
    }
    Json::Value value = Session(deviceId, serviceId, sessionId);
    value[Key("head")] = std::move(head);
    return Write(value);
}

std::string readRequest(const char* deviceId, const char* serviceId, int sessionId,
                        const virtual_stream_data& stream) {
    Json::Value value = Session(deviceId, serviceId, sessionId);
    value[Key("head")][Key("len")] = Unsigned(stream.len);
    return Write(value);
}

int32_t openSession(const char* deviceId, const char* serviceId, const std::string& answer) {
    Send(idsRequest(deviceId, serviceId));
    Json::Value reply;
    int32_t sessionId = -1;
    if (Parse(answer, reply)) {
        Int(reply, "sessionId", sessionId);
    }
    return sessionId;
}

void closeSession(const char* deviceId, const char* serviceId, int sessionId) {
    Send(sessionRequest(deviceId, serviceId, sessionId));
}

void setParameter(const char* deviceId, const char* serviceId, int sessionId,
                  const audio_parameter_profile& profile) {
    Send(setParameterRequest(deviceId, serviceId, sessionId, profile));
}

void writeStream(const char* deviceId, const char* serviceId, int sessionId,
                 const virtual_stream_data& stream) {
    const std::string request = writeRequest(deviceId, serviceId, sessionId, stream);
    const std::vector<uint8_t> data(stream.data, stream.data + stream.len);
    Send(request);
    Send(data);
}

int readStream(const char* deviceId, const char* serviceId, int sessionId,
               const virtual_stream_data& stream, const std::vector<uint8_t>& received) {
    Send(readRequest(deviceId, serviceId, sessionId, stream));
    const size_t copied = std::min<size_t>(received.size(), stream.len);
    std::memcpy(stream.data, received.data(), copied);
    return static_cast<int>(copied);
}

int32_t readPost(int32_t keyCode, const std::string& text) {
    Json::Value message;
    if (!Parse(text, message)) {
        return -1;
    }
    int32_t number = 0;
    bool found = false;
    if (keyCode == KEY_INIT_REGISTER_SESSION || keyCode == KEY_UNINIT_REGISTER_SESSION) {
        // Both texts are handed to the device, so both are kept.
        std::string deviceId;
        std::string serviceId;
        found = String(message, "deviceId", deviceId) && String(message, "serviceId", serviceId) &&
                Int(message, "type", number);
    } else {
        found = Int(message, "sessionId", number) && Int(message, "OptRet", number);
        if (keyCode == KEY_NOTIFY_SET_PARAMETER_RESULT) {
            found = found && Int(message, "seqnum", number);
        }
    }
    return found ? 0 : -1;
}

}  // namespace ar_lean
