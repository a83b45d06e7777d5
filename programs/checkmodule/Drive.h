// The module driven through the real service library by the scripted client, in the order a
// device meets it: init and a session, the stream, the refusals, a session again and the
// client's death in the middle of it, and the teardown that follows. Runs in the child that the
// supervisor watches, and reports every check on the channel. The library is linked in, and
// its lookup of the module finds the checker's proxy (ModuleInterposer.cpp).
#pragma once

#include "Channel.h"
#include "Options.h"
#include "Transport.h"

namespace checkmodule {

void runDrive(const Options& options, const Channel& channel, Transport& transport);

}  // namespace checkmodule
