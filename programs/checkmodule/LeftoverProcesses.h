// Processes the drive leaves behind. The checker is their subreaper: every orphan of the drive
// becomes its child, however it detached itself (a new session, a double fork), so once the
// drive has ended each one can be named and ended.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace checkmodule {

struct LeftoverProcess {
    pid_t pid = 0;
    std::string name;  // its comm, as ps shows it
};

// From now on orphans of this process's descendants become its children. False where the
// kernel has no such setting.
bool adoptOrphans();

// Kills every child process still running but `own`, reaps them and the orphans they leave in
// turn, and returns those that were not `own`. Children that already ended are only reaped.
std::vector<LeftoverProcess> endLeftovers(const std::set<pid_t>& own);

// "pid 4321 (helper), pid 4322 (helper)".
std::string describe(const std::vector<LeftoverProcess>& processes);

}  // namespace checkmodule
