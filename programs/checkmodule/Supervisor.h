// Runs the drive in a child process and turns what it reports into the report. The child may
// hang or die with the module; the supervisor enforces the time limits, kills a child that
// overruns them, and names the check that was in progress. Once the child has ended, any
// process the module left behind is named in the report and killed.
#pragma once

#include <functional>

#include "Channel.h"
#include "Options.h"
#include "Report.h"

namespace checkmodule {

using Drive = std::function<void(const Channel&)>;

// Must be called while the process has one thread: the child is forked without exec.
Report supervise(const Options& options, const Drive& drive);

}  // namespace checkmodule
