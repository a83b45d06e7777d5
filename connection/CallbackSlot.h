// Which registration the stored client callback, connectDevInterface, came from: its place in
// the order of registrations and the process that made it. Everything here takes connectLock
// for its one step (or is covered by a hold of this thread).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "connection/AudioRemoteConnect.h"

namespace VIR_AUDIO_REMOTE {

// Registrations in the order they stored their callbacks, from 1.
using RegistrationNumber = uint64_t;

// Stores `callback` as registered by process `registrant`; the callback it replaces is
// released after connectLock. The number tells this registration from any later one.
RegistrationNumber StoreRegisteredCallback(std::shared_ptr<IAudioRemoteConnectCallback> callback,
                                           pid_t registrant);

// The stored callback (possibly none) and the registration it counts as, read together.
std::shared_ptr<IAudioRemoteConnectCallback> StoredCallback(RegistrationNumber& registration);

// True until a later registration stores its callback. Needs no lock: the death watch asks it
// where it must not wait for connectLock.
bool IsLatestRegistration(RegistrationNumber number);

// The stored callback is dropped unless it is known to be another process's registration: a
// process's refused session registration takes only its own callback with it.
void DropCallbackRegisteredBy(pid_t registrant);

}  // namespace VIR_AUDIO_REMOTE
