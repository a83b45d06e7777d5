// Message texts that several test areas build.
#pragma once

#include <string>

namespace ar_test {

// The members of a session registration (key codes 40004, 40005).
inline std::string SessionText(const std::string& deviceId, const std::string& serviceId,
                               int type) {
    return R"({"deviceId":")" + deviceId + R"(","serviceId":")" + serviceId + R"(","type":)" +
           std::to_string(type) + "}";
}

// `depth` times `open`, then `inside`, then `depth` times `close`.
inline std::string Nested(int depth, const std::string& inside = "", const std::string& open = "[",
                          const std::string& close = "]") {
    std::string text;
    text.reserve((open.size() + close.size()) * depth + inside.size());
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    text += inside;
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

}  // namespace ar_test
