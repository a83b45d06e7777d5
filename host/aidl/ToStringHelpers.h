// Text forms of field values for the parcelables' toString().
#pragma once

#include <string>
#include <vector>

namespace aidl_support {

// "[a, b, c]" with each element rendered by `render`.
template <typename T, typename Render>
std::string listToString(const std::vector<T>& values, Render&& render) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += render(values[i]);
    }
    return out + "]";
}

}  // namespace aidl_support
