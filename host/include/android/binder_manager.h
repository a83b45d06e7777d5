// The service manager: publish a binder under an instance name, look one up.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 (EX_NONE) once the binder is published; the manager keeps its own reference.
// EX_ILLEGAL_ARGUMENT for a VINTF-stable binder whose instance no VINTF manifest declares.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// A strong reference for the caller, or null when nothing is published under the name.
AIBinder* AServiceManager_checkService(const char* instance);
// As checkService, but waits until the name is published.
AIBinder* AServiceManager_waitForService(const char* instance);
// Whether a VINTF manifest declares the instance ("package.IInterface/instance").
bool AServiceManager_isDeclared(const char* instance);

#ifdef __cplusplus
}
#endif
