// The stored client callback, connectDevInterface, and the registrations behind it: each one in
// the order it stored its callback, the process that made it, and whether its client is watched.
// Everything here takes connectLock for its one step (or is covered by a hold of this thread),
// and releases the callbacks it lets go of only after it.
//
// A registration is kept from the moment it stores its callback until its registration fails,
// its client unregisters or its client's process is gone; one whose session was refused is
// kept only to tell its process's refusals apart. When the stored callback goes (its session
// refused, its client dead), the latest kept registration whose session was not refused and
// whose client is alive and was told 0, or is still being registered, is stored again: a
// refused registration leaves the slot as it would be without it, and the device stays while
// a client that was told 0 is left. The caller watches the callback stored again, since a
// newer death-recipient handle may have unlinked it.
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

// True while some callback is stored: a registration links its own only then.
bool SomeCallbackStored();

// True until a later registration stores its callback. Needs no lock: the death watch asks it
// where it must not wait for connectLock.
bool IsLatestRegistration(RegistrationNumber number);

// The registration linked its client and is told 0.
void RecordWatched(RegistrationNumber registration);
// The registration failed, or its client unregistered: it is not kept. The slot is unchanged.
void ForgetRegistration(RegistrationNumber registration);
void ForgetRegistrationOf(const std::shared_ptr<IAudioRemoteConnectCallback>& callback);

// A refused session registration of process `registrant`: its latest registration that was told
// 0. When the stored callback is another registration's, it stays, and the refused one is not
// served again.
// Otherwise the stored callback is dropped with its registration, and the latest kept
// registration that can be served is stored again: returned when it was linked before, to be
// watched again; a registration still under way links its own.
std::shared_ptr<IAudioRemoteConnectCallback> DropCallbackRegisteredBy(pid_t registrant);

// A client's process died: registrations whose client is gone are no longer kept.
void ForgetDeadRegistrations();
// And `dead`, if still stored, is dropped with its registration, and the latest kept
// registration that can be served is stored again; returned as by DropCallbackRegisteredBy.
std::shared_ptr<IAudioRemoteConnectCallback> DropDeadAndServeNext(
    const std::shared_ptr<IAudioRemoteConnectCallback>& dead);

}  // namespace VIR_AUDIO_REMOTE
