// The binder classes of the two interfaces, shared by fromBinder and the stubs.
#pragma once

#include <android/binder_ibinder.h>

namespace aidl_support {

const AIBinder_Class* audioRemoteConnectClass();
const AIBinder_Class* audioRemoteConnectCallbackClass();

}  // namespace aidl_support
