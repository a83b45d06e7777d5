// The VINTF manifest as the host's service manager sees it: the AIDL instances declared by
// the fragments in one folder.
#pragma once

#include <string>

#include <android/binder_ibinder.h>

namespace binder_impl {

// $AR_VINTF_MANIFEST_DIR when set, else the source tree's own fragment folder.
std::string vintfManifestDir();

// Whether a fragment declares `instance` ("package.IInterface/instance") as an AIDL HAL. One
// unreadable fragment leaves nothing declared: on a device it leaves no manifest at all.
bool vintfDeclares(const char* instance);

// What addService demands: a VINTF-stable binder only under a declared instance. Logs why
// when it refuses.
bool meetsVintfDeclaration(const AIBinder* binder, const char* instance);

}  // namespace binder_impl
