// Runs real library code on real threads, one at a time, and decides at every switch point of
// the library (connection/SwitchPoints.h) which thread goes on. Threads it started are its
// tasks; a death notice joins as a task of its own while it runs; any other thread passes the
// switch points untouched. Its model of the library's locks and conditions tells which tasks
// can go on; a Chooser picks one of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace explorer {

// Picks the next task among those that can go on: ids in increasing order, never empty.
// `previous` is the task that ran last (-1 at the start).
class Chooser {
  public:
    virtual ~Chooser() = default;
    virtual int choose(const std::vector<int>& enabled, int previous) = 0;
};

struct TaskSpec {
    std::string name;
    // A task that changes who is registered; the others only make upcalls.
    bool lifecycle = true;
    std::function<void()> body;
};

struct RunOutcome {
    int steps = 0;
    // Locks the model still sees held once every task has ended.
    int locksHeld = 0;
};

// Runs the tasks to their end under `chooser`. `atDecision` runs on the deciding thread before
// each choice, and once at the end, while every task waits; `quiet`: no lifecycle task is
// inside an operation and no death notice is pending.
RunOutcome Run(std::vector<TaskSpec> tasks, Chooser& chooser,
               const std::function<void(bool quiet)>& atDecision);

// Says how to replay the schedule under way; printed when a schedule cannot go on, which ends
// the program (threads blocked for ever cannot be joined).
void SetReplayLine(std::function<std::string()> line);

// For the tasks' own code.

// A switch point of a script between two of its operations; where the system may be quiet.
void BetweenOperations();
// A switch point inside the device's code (an entry point the library called).
void InDevice();
// On a client's binder thread, inside its answer to an upcall: the call stays unanswered until
// the scheduler lets it go on, or the client dies. True: answer; false: the client is dead.
bool HoldAnswer(int client);
// Called by a task right after the client's process was killed.
void ClientDied(int client);
// The name of the running task, for messages.
std::string CurrentTaskName();

// A replayable PCT chooser and a depth-first one bounded by preemptions.
std::unique_ptr<Chooser> MakePctChooser(uint64_t seed, int depth, int expectedSteps);

class DfsChooser : public Chooser {
  public:
    explicit DfsChooser(int preemptionBound, std::string replay = "");
    int choose(const std::vector<int>& enabled, int previous) override;
    // After a run: moves to the next schedule; false once all are done.
    bool next();
    // The current schedule as text ("position:choice,..."), replayable.
    std::string schedule() const;

  private:
    struct Decision {
        int choice;  // index into the ordered alternatives
        int alternatives;
        int preemptionsBefore;
        bool previousEnabled;
    };
    int mBound;
    std::vector<int> mPrefix;  // choices to replay
    std::vector<Decision> mTrace;
};

}  // namespace explorer
