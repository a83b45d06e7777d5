// The VINTF manifest as the host's service manager sees it: the AIDL instances declared by
// the fragments in one folder.
#pragma once

#include <string>
#include <vector>

#include <android/binder_ibinder.h>

namespace binder_impl {

// $AR_VINTF_MANIFEST_DIR when set, else the source tree's own fragment folder.
std::string vintfManifestDir();

// Whether a fragment declares `instance` ("package.IInterface/instance") as an AIDL HAL. One
// unreadable fragment leaves nothing declared: on a device it leaves no manifest at all.
bool vintfDeclares(const char* instance);

// Every instance a fragment declares for the interface `descriptor`, as
// "descriptor/instance", in name order; none when a fragment cannot be read.
std::vector<std::string> vintfDeclaredInstances(const std::string& descriptor);

// What addService demands: a VINTF-stable binder only under a declared instance. Logs why
// when it refuses.
bool meetsVintfDeclaration(const AIBinder* binder, const char* instance);

}  // namespace binder_impl
