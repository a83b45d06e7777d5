/*
 * Finds this process's direct children by scanning /proc and ends them in rounds, because killing
 * a parent hands its own children up to this process, where the next scan picks them up. The
 * rounds stop when a scan finds no child or when the one deadline shared by all the waits has
 * passed. adoptOrphans has to succeed first, or the kernel gives the orphans to another process
 * and the scans miss them.
 */
#include "LeftoverProcesses.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace checkmodule {
namespace {

using Clock = std::chrono::steady_clock;

// A killed process is gone within milliseconds; one stuck in the kernel is not waited for
// longer than this.
constexpr std::chrono::seconds kReapBound{5};
constexpr std::chrono::milliseconds kReapPoll{5};

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    std::string name;
};

// From /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may hold any character.
bool readEntry(pid_t pid, ProcessEntry* out) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return false;
    const size_t open = stat.find('(');
    // The last parenthesis ends the name, since comm may hold one itself: "7 (a) b) S 1" gives the
    // name "a) b", state S two characters further on and parent 1 four further on.
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
        return false;
    out->pid = pid;
    out->name = stat.substr(open + 1, close - open - 1);
    out->state = stat[close + 2];
    out->parent = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    return true;
}

std::vector<ProcessEntry> children() {
    std::vector<ProcessEntry> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        ProcessEntry e;
        // Entries such as "self" parse to 0 and are skipped; a process that ended since it was
        // listed fails in readEntry.
        if (pid <= 0 || *end != '\0' || !readEntry(static_cast<pid_t>(pid), &e))
            continue;
        if (e.parent == self)
            found.push_back(e);
    }
    ::closedir(proc);
    return found;
}

void reap(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        // WNOHANG keeps the wait under the deadline. An error other than EINTR means there is
        // nothing to wait for, so it ends the loop too.
        const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR) || Clock::now() >= deadline)
            return;
        if (got == 0)
            std::this_thread::sleep_for(kReapPoll);
    }
}

}  // namespace

bool adoptOrphans() {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

std::vector<LeftoverProcess> endLeftovers(const std::set<pid_t>& own) {
    std::vector<LeftoverProcess> left;
    std::set<pid_t> seen;
    const auto deadline = Clock::now() + kReapBound;
    // Each round kills what is there; the orphans of those come to this process next round.
    for (;;) {
        const std::vector<ProcessEntry> now = children();
        if (now.empty() || Clock::now() >= deadline)
            break;
        for (const ProcessEntry& e : now) {
            // A zombie has already ended and is not reported, and `seen` keeps a process that
            // outlives a round from being named twice. The pids in `own` are killed like the rest,
            // just not returned.
            if (e.state != 'Z' && seen.insert(e.pid).second && own.count(e.pid) == 0)
                left.push_back(LeftoverProcess{e.pid, e.name});
            ::kill(e.pid, SIGKILL);
        }
        for (const ProcessEntry& e : now)
            reap(e.pid, deadline);
    }
    return left;
}

std::string describe(const std::vector<LeftoverProcess>& processes) {
    std::string out;
    for (const LeftoverProcess& p : processes)
        out += (out.empty() ? "" : ", ") + std::string("pid ") + std::to_string(p.pid) + " (" +
               p.name + ")";
    return out;
}

}  // namespace checkmodule
