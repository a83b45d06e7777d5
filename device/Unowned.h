// A request lives only while its upcall runs, and the keys and the device's ids outlive it, so
// jsoncpp is told not to copy them; the text written is the same.
#pragma once

#include <string>

#include <json/json.h>

namespace VIR_AUDIO_REMOTE {

inline Json::StaticString Unowned(const char* text) {
    return Json::StaticString(text);
}

inline Json::StaticString Unowned(const std::string& key) {
    return Json::StaticString(key.c_str());
}

}  // namespace VIR_AUDIO_REMOTE
