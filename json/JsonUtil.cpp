#include "json/JsonUtil.h"

#include <algorithm>

#include <android/log.h>

#include "LogTag.h"
#include "json/NestingDepth.h"

namespace VIR_AUDIO_REMOTE {
namespace JsonUtil {
namespace {

// More than any logger prints of one line (the platform's keeps about 4 KiB).
constexpr size_t kMaxQuotedBytes = 4096;

// jsoncpp fails an assertion in isMember/operator[] on an array or a scalar (an abort where it
// is built without exceptions), so only an object is asked; any other value has no members.
const Json::Value* FindMember(const Json::Value& object, const std::string& key) {
    if (!object.isObject()) {
        return nullptr;
    }
    // One lookup; isMember and operator[] would each search the object.
    return object.find(key.data(), key.data() + key.size());
}

// The shared steps of the typed lookups: present, not null, of the wanted kind.
template <typename Accepts, typename Store>
int32_t ParseMember(const char* func, const Json::Value& object, const std::string& key,
                    int32_t typeErr, Accepts accepts, Store store) {
    const Json::Value* member = FindMember(object, key);
    if (member == nullptr) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "%s convert failed. because no member %s",
                            func, key.c_str());
        return JSON_ERR_NO_MEMBER;
    }
    if (member->isNull()) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag,
                            "%s convert failed. because member %s is null", func, key.c_str());
        return JSON_ERR_MEMBER_NULL;
    }
    if (!accepts(*member)) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag,
                            "%s convert failed. because member %s type err %d", func, key.c_str(),
                            static_cast<int>(member->type()));
        return typeErr;
    }
    store(*member);
    return 0;
}

}  // namespace

// Debian's jsoncpp marks the writer and the reader used here deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

int32_t JsonValueToString(const Json::Value& value, std::string& out) {
    Json::FastWriter writer;
    std::string text = writer.write(value);
    if (!text.empty()) {
        text.pop_back();  // the writer's line feed
    }
    out = std::move(text);
    return 0;
}

int32_t StringToJsonValue(const std::string& text, Json::Value& value) {
    // A text nested too deep is refused like any other the reader would not accept; the
    // reader itself must not see it.
    bool parsed = false;
    if (NestingWithinLimit(text)) {
        Json::Reader reader(Json::Features::strictMode());
        parsed = reader.parse(text, value, true);
    }
    if (parsed) {
        return 0;
    }
    // A logger keeps at most a few KiB of a line: formatting more of a long text costs its
    // whole length for nothing, and the printed line is the same.
    const int quoted = static_cast<int>(std::min(text.size(), kMaxQuotedBytes));
    __android_log_print(ANDROID_LOG_WARN, kLogTag, "%s convert (%.*s) failed.", "StringToJsonValue",
                        quoted, text.c_str());
    return JSON_ERR_PARSE;
}

#pragma GCC diagnostic pop

int32_t JsonParseInt32(const Json::Value& object, const std::string& key, int32_t& out) {
    return ParseMember(
        "JsonParseInt32", object, key, JSON_ERR_INT_TYPE,
        [](const Json::Value& m) { return m.isInt(); },
        [&out](const Json::Value& m) { out = m.asInt(); });
}

int32_t JsonParseString(const Json::Value& object, const std::string& key, std::string& out) {
    return ParseMember(
        "JsonParseString", object, key, JSON_ERR_STRING_TYPE,
        [](const Json::Value& m) { return m.isString(); },
        [&out](const Json::Value& m) { out = m.asString(); });
}

}  // namespace JsonUtil
}  // namespace VIR_AUDIO_REMOTE
