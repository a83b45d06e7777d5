// The VINTF lookup a HAL's test parametrises over: the instances of an interface that the
// device's manifests declare.
#pragma once

#include <string>
#include <vector>

namespace android {

// "descriptor/instance" for each instance of the AIDL interface `descriptor` that a VINTF
// manifest declares; empty when none does.
std::vector<std::string> getAidlHalInstanceNames(const std::string& descriptor);

}  // namespace android
