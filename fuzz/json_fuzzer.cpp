// The JSON functions: parse a text, then look a key up as an integer and as a text.
//
// Input: u8 key choice (one of the message keys, or for n >= 13: u8 length and the key's
// bytes), then the text.
#include <cstdint>
#include <string>

#include <json/json.h>

#include "FuzzWorld.h"
#include "json/JsonUtil.h"
#include "json/MessageKeys.h"

namespace {

using namespace VIR_AUDIO_REMOTE;

constexpr const char* kTarget = "json_fuzzer";

std::string Key(ar_fuzz::FuzzInput& in) {
    const std::string* const keys[] = {
        &KEY_DEVICE_ID,   &KEY_SERVICE_ID,   &KEY_SESSION_ID,   &KEY_OPT_RET,         &KEY_SEQNUM,
        &KEY_TYPE,        &KEY_HEAD,         &KEY_LEN,          &KEY_STREAM_RESERVED, &KEY_RESERVED,
        &KEY_SAMPLE_RATE, &KEY_CHANNEL_MASK, &KEY_AUDIO_FORMAT,
    };
    const uint8_t choice = in.u8();
    if (choice < sizeof keys / sizeof keys[0]) {
        return *keys[choice];
    }
    return in.bytes(in.u8());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (ar_fuzz::QuietLog(), true);
    (void)quiet;
    ar_fuzz::FuzzInput in(data, size);
    const std::string key = Key(in);
    const std::string text = in.rest();

    Json::Value value;
    const int32_t parsed = JsonUtil::StringToJsonValue(text, value);
    if (parsed != 0 && parsed != JSON_ERR_PARSE) {
        ar_fuzz::Fault(kTarget, "parse gave " + std::to_string(parsed));
    }

    int32_t number = 42;
    const int32_t asInt = JsonUtil::JsonParseInt32(value, key, number);
    std::string textOut = "kept";
    const int32_t asString = JsonUtil::JsonParseString(value, key, textOut);
    if ((asInt != 0 && asInt != JSON_ERR_NO_MEMBER && asInt != JSON_ERR_MEMBER_NULL &&
         asInt != JSON_ERR_INT_TYPE) ||
        (asInt != 0 && number != 42)) {
        ar_fuzz::Fault(
            kTarget, "int lookup gave " + std::to_string(asInt) + " and " + std::to_string(number));
    }
    if ((asString != 0 && asString != JSON_ERR_NO_MEMBER && asString != JSON_ERR_MEMBER_NULL &&
         asString != JSON_ERR_STRING_TYPE) ||
        (asString != 0 && textOut != "kept")) {
        ar_fuzz::Fault(kTarget, "string lookup gave " + std::to_string(asString));
    }
    // Both look at the same member: missing or null for one is missing or null for the other,
    // and no member is both a number and a text.
    const bool sameVerdict = (asInt == JSON_ERR_NO_MEMBER) == (asString == JSON_ERR_NO_MEMBER) &&
                             (asInt == JSON_ERR_MEMBER_NULL) == (asString == JSON_ERR_MEMBER_NULL);
    if (!sameVerdict || (asInt == 0 && asString == 0)) {
        ar_fuzz::Fault(kTarget, "the lookups disagree: " + std::to_string(asInt) + " and " +
                                    std::to_string(asString));
    }

    if (parsed == 0) {
        // What was accepted comes out as one line that reads back to the same text.
        std::string line;
        JsonUtil::JsonValueToString(value, line);
        if (line.empty() || line.find('\n') != std::string::npos) {
            ar_fuzz::Fault(kTarget, "written text is not one line: " + line.substr(0, 80));
        }
        Json::Value again;
        std::string lineAgain;
        if (JsonUtil::StringToJsonValue(line, again) != 0) {
            ar_fuzz::Fault(kTarget, "written text does not parse: " + line.substr(0, 80));
        }
        JsonUtil::JsonValueToString(again, lineAgain);
        if (lineAgain != line) {
            ar_fuzz::Fault(kTarget, "written text changes when read back: " + line.substr(0, 80));
        }
    }
    return 0;
}
