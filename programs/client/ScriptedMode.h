// audioremote-client --scripted: the reference client driven line by line by the module
// checker (ScriptedWire.h). It answers the device as the checker's script says, delivers
// the stream at the cadence the device set, and dies inside an upcall when told, as a
// crashing client would.
#pragma once

#include "ReferenceClient.h"

namespace audioremote {

// Serves the commands on stdin until it ends; the process's exit status.
int runScripted(ClientOptions options);

}  // namespace audioremote
