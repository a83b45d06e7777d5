// What every process that hosts the service does before it serves: size the binder pool, call
// the library's entry, and make sure the instance is really published. The entry returns 0 on
// every path, so only the service manager can tell.
#pragma once

#include <cstdint>
#include <string>

#include "ServiceInstance.h"

namespace audioremote {

using VIR_AUDIO_REMOTE::kServiceInstance;
constexpr const char* kServiceEntryName = "CreateIAudioRemoteConnectDefault";
// The default pool: one thread per concurrent call the service has to answer (registrations,
// posts and death notices of four streaming sessions) with room to spare.
constexpr uint32_t kDefaultPoolThreads = 15;

using ServiceEntry = int32_t (*)();

// Sets the pool size, starts the pool, calls `entry` and asks the service manager for the
// instance. False, with the reason in `why`, when any step fails; the caller then exits
// non-zero so that init restarts it.
bool startService(ServiceEntry entry, uint32_t poolThreads, std::string* why);

}  // namespace audioremote
