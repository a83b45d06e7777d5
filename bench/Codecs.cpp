/*
 * Does the JSON work of each path in two ways behind the same three function pointers. Both codecs
 * build requests through one shared tree builder and differ in the key strings and the writer; for
 * answers and posted messages each has its own parsing and lookups. The two post functions must go
 * on reading the same members for the same key codes, or their timings stop being comparable.
 */
#include "Codecs.h"

#include <json/json.h>

#include "BenchWorld.h"
#include "MessageCodes.h"
#include "json/JsonUtil.h"
#include "json/MessageKeys.h"

// Debian's jsoncpp marks the writer and the reader deprecated; the library uses them too.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ar_bench {
namespace {

using namespace VIR_AUDIO_REMOTE;  // the message codes and keys

// The member names of the requests; both codecs write the same text.
struct Keys {
    const char* deviceId;
    const char* serviceId;
    const char* sessionId;
    const char* sampleRate;
    const char* channelMask;
    const char* audioFormat;
    const char* head;
    const char* type;
    const char* len;
    const char* streamReserved;
    const char* reserved;
};

// Adds members by path: an open has just the two ids, a close adds the session id, and the other
// paths add their parameters or a head. StaticString makes jsoncpp keep the pointer instead of
// copying, so keys and id texts must outlive the returned value.
Json::Value Request(CodecPath path, uint32_t len, const Keys& keys) {
    using Key = Json::StaticString;
    Json::Value request;
    request[Key(keys.deviceId)] = Key(kDeviceId);
    request[Key(keys.serviceId)] = Key(kServiceId);
    if (path == CodecPath::kOpen) {
        return request;
    }
    request[Key(keys.sessionId)] = Json::Value(static_cast<Json::Int>(7));
    if (path == CodecPath::kSetParameter) {
        request[Key(keys.sampleRate)] = Json::Value(static_cast<Json::UInt>(48000));
        request[Key(keys.channelMask)] = Json::Value(static_cast<Json::UInt>(3));
        request[Key(keys.audioFormat)] = Json::Value(static_cast<Json::UInt>(1));
    } else if (path == CodecPath::kWrite || path == CodecPath::kRead) {
        Json::Value head;
        if (path == CodecPath::kWrite) {
            head[Key(keys.type)] = Json::Value(static_cast<Json::UInt>(1));
        }
        head[Key(keys.len)] = Json::Value(static_cast<Json::UInt>(len));
        // A write's head also carries a type and two reserved entries. With the lean keys and len
        // 1920 it is written as
        // {"len":1920,"streamReserved":[{"reserved":0},{"reserved":0}],"type":1}, while a read's
        // head is just {"len":1920}.
        if (path == CodecPath::kWrite) {
            Json::Value reserved(Json::arrayValue);
            for (int i = 0; i < 2; ++i) {
                Json::Value item;
                item[Key(keys.reserved)] = Json::Value(static_cast<Json::UInt>(0));
                reserved.append(std::move(item));
            }
            head[Key(keys.streamReserved)] = std::move(reserved);
        }
        request[Key(keys.head)] = std::move(head);
    }
    return request;
}

// Lean: literal keys jsoncpp does not copy, one lookup per member.

const Keys kLeanKeys = {"deviceId", "serviceId",   "sessionId",      "sampleRate",
                        "channelMask", "audioFormat", "head", "type", "len", "streamReserved",
                        "reserved"};

bool LeanParse(const std::string& text, Json::Value& value) {
    // Strict mode accepts only an object or array as the root and allows no comments, and the
    // false below tells the reader not to collect any.
    Json::Reader reader(Json::Features::strictMode());
    return reader.parse(text, value, false);
}

// find does one lookup and adds nothing when the member is absent. It may be called on an object
// or null value only, so callers test isObject first. A missing member, or one that does not fit
// an int, returns false and leaves out as it was.
bool LeanInt(const Json::Value& object, const char* key, int32_t& out) {
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    if (member == nullptr || !member->isInt()) {
        return false;
    }
    out = member->asInt();
    return true;
}

bool LeanString(const Json::Value& object, const char* key, std::string& out) {
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    if (member == nullptr || !member->isString()) {
        return false;
    }
    out = member->asString();
    return true;
}

void LeanRequest(CodecPath path, uint32_t len, std::string& out) {
    Json::FastWriter writer;
    out = writer.write(Request(path, len, kLeanKeys));
    // FastWriter ends its text with a newline, which is dropped here. The text is at least an
    // object's braces, so it is not empty.
    out.pop_back();
}

int32_t LeanSessionId(const std::string& answer) {
    Json::Value reply;
    int32_t sessionId = -1;
    if (LeanParse(answer, reply) && reply.isObject()) {
        // The result can be ignored: on failure sessionId keeps its -1, the same value a failed
        // parse returns.
        LeanInt(reply, "sessionId", sessionId);
    }
    return sessionId;
}

int32_t LeanPost(const PostCase& post) {
    Json::Value message;
    if (!LeanParse(post.text, message) || !message.isObject()) {
        return -1;
    }
    // number and text are overwritten by successive members, because what counts is that each one
    // is present with the right type.
    int32_t number = 0;
    std::string text;
    bool found = true;
    if (post.keyCode == KEY_INIT_REGISTER_SESSION || post.keyCode == KEY_UNINIT_REGISTER_SESSION) {
        // The && chain stops at the first missing member, so later lookups are skipped for an
        // incomplete message.
        found = LeanString(message, "deviceId", text) && LeanString(message, "serviceId", text) &&
                LeanInt(message, "type", number);
    } else {
        found = LeanInt(message, "sessionId", number) && LeanInt(message, "OptRet", number);
        if (post.keyCode == KEY_NOTIFY_SET_PARAMETER_RESULT) {
            found = found && LeanInt(message, "seqnum", number);
        }
    }
    return found ? 0 : -1;
}

// The library's way: its own helpers and its key strings.

void LibraryRequest(CodecPath path, uint32_t len, std::string& out) {
    // Filled on the first call and then reused. The pointers remain valid only while the key
    // strings are neither changed nor destroyed.
    static const Keys keys = {KEY_DEVICE_ID.c_str(),       KEY_SERVICE_ID.c_str(),
                              KEY_SESSION_ID.c_str(),      KEY_SAMPLE_RATE.c_str(),
                              KEY_CHANNEL_MASK.c_str(),    KEY_AUDIO_FORMAT.c_str(),
                              KEY_HEAD.c_str(),            KEY_TYPE.c_str(),
                              KEY_LEN.c_str(),             KEY_STREAM_RESERVED.c_str(),
                              KEY_RESERVED.c_str()};
    // The tree comes from the same Request as on the lean side, so the request rows mainly set the
    // two writing steps against each other.
    JsonUtil::JsonValueToString(Request(path, len, keys), out);
}

int32_t LibrarySessionId(const std::string& answer) {
    Json::Value reply;
    int32_t sessionId = -1;
    JsonUtil::StringToJsonValue(answer, reply);
    JsonUtil::JsonParseInt32(reply, KEY_SESSION_ID, sessionId);
    return sessionId;
}

int32_t LibraryPost(const PostCase& post) {
    Json::Value message;
    // A failed parse gives -1, as in LeanPost, whereas a failed member lookup below passes on the
    // helper's own code.
    if (JsonUtil::StringToJsonValue(post.text, message) != 0) {
        return -1;
    }
    int32_t number = 0;
    std::string text;
    int32_t ret = 0;
    if (post.keyCode == KEY_INIT_REGISTER_SESSION || post.keyCode == KEY_UNINIT_REGISTER_SESSION) {
        ret = JsonUtil::JsonParseString(message, KEY_DEVICE_ID, text);
        // Once a lookup has failed, its code is kept and the remaining ones are skipped, matching
        // the short-circuit in LeanPost.
        ret = ret != 0 ? ret : JsonUtil::JsonParseString(message, KEY_SERVICE_ID, text);
        ret = ret != 0 ? ret : JsonUtil::JsonParseInt32(message, KEY_TYPE, number);
    } else {
        ret = JsonUtil::JsonParseInt32(message, KEY_SESSION_ID, number);
        ret = ret != 0 ? ret : JsonUtil::JsonParseInt32(message, KEY_OPT_RET, number);
        // seqnum is looked up just for this key code, and only after the two members common to the
        // branch were found.
        if (ret == 0 && post.keyCode == KEY_NOTIFY_SET_PARAMETER_RESULT) {
            ret = JsonUtil::JsonParseInt32(message, KEY_SEQNUM, number);
        }
    }
    return ret;
}

}  // namespace

const Codec& leanCodec() {
    // The initialisers fill the fields by position, so their order must follow Codec: request,
    // sessionId, post. The table is built once, and callers may keep the reference.
    static const Codec codec{LeanRequest, LeanSessionId, LeanPost};
    return codec;
}

const Codec& libraryCodec() {
    static const Codec codec{LibraryRequest, LibrarySessionId, LibraryPost};
    return codec;
}

}  // namespace ar_bench
