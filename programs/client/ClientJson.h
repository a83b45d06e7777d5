// The client's few JSON needs: one-line text, an object parsed leniently, an integer member
// with a fallback. jsoncpp aborts on a conversion it cannot make, so none is asked of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

namespace audioremote {

inline std::string toText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

inline bool parseObject(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), out, &errors) && out->isObject();
}

inline int32_t intMember(const Json::Value& object, const char* key, int32_t fallback) {
    if (!object.isObject())
        return fallback;
    const Json::Value& member = object[key];
    return member.isInt() ? member.asInt() : fallback;
}

}  // namespace audioremote
