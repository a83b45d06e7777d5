// How deep a JSON text nests, measured before the reader sees it: the reader gives up on a
// text nested deeper than its limit by raising an error, which aborts a build without
// exceptions, so such a text must never reach it.
#pragma once

#include <string>

namespace VIR_AUDIO_REMOTE {
namespace JsonUtil {

// The strict reader's own limit: values nested this deep are read, one level more is an error.
constexpr int kMaxNestedValues = 1000;

// False when the reader would have to read a value deeper than kMaxNestedValues. It never
// under-counts; it may refuse a text the reader would refuse anyway, or text the reader leaves
// unread after the root.
bool NestingWithinLimit(const std::string& text);

}  // namespace JsonUtil
}  // namespace VIR_AUDIO_REMOTE
