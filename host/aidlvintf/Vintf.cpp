// The host's manifests are the fragments its service manager reads, so a test finds exactly
// the instances the service manager would let a server publish.
#include <aidl/Vintf.h>

#include "VintfManifest.h"

namespace android {

std::vector<std::string> getAidlHalInstanceNames(const std::string& descriptor) {
    return binder_impl::vintfDeclaredInstances(descriptor);
}

}  // namespace android
