// Binder stability: how far a binder may travel.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Marks a local binder as part of a VINTF-stable interface. The service manager publishes
// such a binder only under an instance a VINTF manifest declares. A null binder aborts.
void AIBinder_markVintfStability(AIBinder* binder);

#ifdef __cplusplus
}
#endif
