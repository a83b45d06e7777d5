// The marks around each counted run: what they count depends on the program they are built into.
#pragma once

#include <string>

namespace ar_count {

// The thread that calls the paths; the marks tell its counts from the other threads'.
void markCallingThread();
// Starts a counted run.
void markStart();
// Ends it; `label` names the path, the implementation, the number of calls and the side.
void markStop(const std::string& label);
// Prints what the marks collected, where they collect it themselves.
void reportMarks();

}  // namespace ar_count
