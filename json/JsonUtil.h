// Text <-> value conversion and typed member lookup, with fixed failure codes.
#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

namespace VIR_AUDIO_REMOTE {

constexpr int32_t JSON_ERR_NO_MEMBER = -192001;
constexpr int32_t JSON_ERR_MEMBER_NULL = -192002;
constexpr int32_t JSON_ERR_INT_TYPE = -192003;
constexpr int32_t JSON_ERR_STRING_TYPE = -192004;
constexpr int32_t JSON_ERR_PARSE = -192007;

namespace JsonUtil {

// Compact one-line text, no trailing line feed; always 0.
int32_t JsonValueToString(const Json::Value& value, std::string& out);
// Strict parse; 0 or JSON_ERR_PARSE.
int32_t StringToJsonValue(const std::string& text, Json::Value& value);
// out is written only on success.
int32_t JsonParseInt32(const Json::Value& object, const std::string& key, int32_t& out);
int32_t JsonParseString(const Json::Value& object, const std::string& key, std::string& out);

}  // namespace JsonUtil
}  // namespace VIR_AUDIO_REMOTE
