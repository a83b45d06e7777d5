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

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool IsUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            point = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            point = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        if (extra > text.size() - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3f);
        }
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (point < least[extra] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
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
        // What was accepted comes out as one line that reads back to the same text. Bytes that
        // are not UTF-8 inside a string are taken as they are, but jsoncpp's writer turns them
        // into escapes of its own guessing, so only a UTF-8 text must come back unchanged.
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
        if (IsUtf8(text) && lineAgain != line) {
            ar_fuzz::Fault(kTarget, "written text changes when read back: " + line.substr(0, 80));
        }
    }
    return 0;
}
