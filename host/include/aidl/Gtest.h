// Names a parametrised test after the instance it runs against.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace android {

// The instance name with every character a test name may not hold replaced by '_'.
static inline std::string PrintInstanceNameToString(
    const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            c = '_';
    }
    return name;
}

}  // namespace android
