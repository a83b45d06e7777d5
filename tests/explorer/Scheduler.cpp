/*
 * Keeps one thread running at a time by passing a single turn, `State::running`, from the deciding
 * loop in Run to a task and back. Tasks meet the loop in the `switch_point` hooks: a hook that may
 * have to wait records what its task needs next, gives the turn away and sleeps until Run picks
 * that task again. Run works out which tasks can go on, asks the Chooser for one, books the lock
 * it is about to take in `owners` and wakes it. DfsChooser walks schedules systematically within a
 * preemption bound, while PctChooser draws them from a seed. The threads share the State behind
 * S() under its mutex, and a lock taken without its hooks is unknown to the model.
 */
#include "Scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <host/binder_host.h>

#include "connection/SwitchPoints.h"

namespace explorer {
namespace {

using Clock = std::chrono::steady_clock;

// Longer than any step of the library takes on a loaded machine; only a real hang gets there.
constexpr std::chrono::seconds kStuckAfter{20};
// The clock connectLock reads moves this far per decision.
constexpr int64_t kNsPerStep = 100 * 1000;

// Where a task stands, which is what Enabled, Settled and Quiet judge it by. A task whose held
// call was answered normally keeps kInClient while it runs on, until it next parks or ends, so
// this value alone does not prove that a call is still held.
enum class At {
    kStarting,
    kRunning,
    kSwitchPoint,  // ready to go on, perhaps to take `wantLock`
    kWaiting,      // on `condition`, to take `conditionLock` again once notified
    kInClient,     // its call to the client is held in the client
    kReturning,    // its client died while the call was held; the call is on its way back
    kDone,
};

// One held upcall. The client's binder thread sleeps on it in HoldAnswer while the calling task
// points to it, so it is shared. It is opened once, either by Run (answer) or by ClientDied (no
// answer).
struct Gate {
    int client;
    bool open = false;
    bool clientDead = false;
};

// `wantLock` and `conditionLock` are only addresses, used as keys into `owners`; the real locks
// are never touched through them. `id` is also the task's index in State::tasks, which Run relies
// on when it looks up the chosen task.
struct Task {
    int id = 0;
    std::string name;
    bool lifecycle = true;
    bool deathNotice = false;
    At at = At::kStarting;
    bool betweenOperations = false;
    const void* wantLock = nullptr;
    const void* condition = nullptr;
    const void* conditionLock = nullptr;
    bool notified = false;
    bool inClientCall = false;
    std::shared_ptr<Gate> gate;
};

// Tasks are held by pointer because a death notice can append one during a run, and the Task
// pointers in `running`, `owners` and each thread's `tTask` must survive the vector growing.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> active{false};
    std::vector<std::unique_ptr<Task>> tasks;
    Task* running = nullptr;
    std::map<const void*, Task*> owners;
    std::vector<std::shared_ptr<Gate>> gates;
    int noticesInside = 0;
    int steps = 0;
};

// Allocated once and never destroyed, so a thread that still reaches a switch point while the
// program's statics are torn down finds a valid mutex.
State& S() {
    static State* state = new State;
    return *state;
}

// The task this thread runs as, or null for a thread the scheduler does not steer. The client's
// binder threads stay null, which is why HoldAnswer finds its caller through `running` instead.
thread_local Task* tTask = nullptr;

std::function<std::string()>& ReplayLine() {
    static std::function<std::string()>* line = new std::function<std::string()>;
    return *line;
}

// Leaves through _Exit, which runs no static destructors or exit handlers, so nothing waits for
// the threads that are still blocked.
[[noreturn]] void GiveUp(const std::string& why) {
    std::fprintf(stderr, "explorer: %s", why.c_str());
    if (ReplayLine()) {
        std::fprintf(stderr, "explorer: replay with %s\n", ReplayLine()().c_str());
    }
    std::fflush(stderr);
    std::_Exit(3);
}

Task* Known() {
    return S().active ? tTask : nullptr;
}

// Gives the turn away and waits for it to come back.
void Park(std::unique_lock<std::mutex>& lock, Task* self, At at) {
    State& s = S();
    self->at = at;
    if (s.running == self) {
        s.running = nullptr;
    }
    // The deciding loop and the parked threads all sleep on this one condition variable, so
    // everybody is woken and each checks its own predicate. Waking a single thread could pick one
    // whose turn it is not, and the signal would be lost.
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.running == self; });
    self->at = At::kRunning;
}

bool Enabled(const State& s, const Task& t) {
    switch (t.at) {
        case At::kStarting:
            return true;
        case At::kSwitchPoint:
            // A lock is free when `owners` has no entry for it. The entry's task is not compared,
            // so a task asking again for a lock it already holds counts as blocked.
            return t.wantLock == nullptr || s.owners.count(t.wantLock) == 0;
        case At::kWaiting:
            // A woken waiter also needs its lock back. If two waiters are notified together, both
            // are enabled while the lock is free, but once one is chosen it owns the lock and the
            // other must wait for the release.
            return t.notified && s.owners.count(t.conditionLock) == 0;
        // Choosing a task whose call is held means letting the client answer now, so it can always
        // be chosen.
        case At::kInClient:
            return true;
        default:
            return false;
    }
}

// Nothing is on its way that would change what can run: every death notice queued has joined
// (or ended), and every call held in a client that died is back.
bool Settled(const State& s) {
    for (const auto& t : s.tasks) {
        if (t->at == At::kReturning) {
            return false;
        }
    }
    // The binder host counts the notices not yet finished, `noticesInside` those that have joined
    // as tasks. With two outstanding and one joined, the second is still on its way to
    // DeathNoticeBegins, and deciding now would make the enabled set depend on thread timing,
    // which would spoil replay.
    return binder_host::deathNotificationsOutstanding() == static_cast<size_t>(s.noticesInside);
}

// Tasks that only make upcalls are ignored here, even in the middle of a call. A lifecycle task
// counts as quiet before its start, between two operations and after its end, but not at a switch
// point inside an operation.
bool Quiet(const State& s) {
    if (s.noticesInside > 0 || binder_host::deathNotificationsOutstanding() > 0) {
        return false;
    }
    for (const auto& t : s.tasks) {
        if (t->lifecycle && t->at != At::kDone &&
            !(t->betweenOperations || t->at == At::kStarting)) {
            return false;
        }
    }
    return true;
}

std::string Describe(const State& s) {
    std::ostringstream out;
    for (const auto& t : s.tasks) {
        out << "  " << t->name << ": ";
        switch (t->at) {
            case At::kStarting:
                out << "not started";
                break;
            case At::kRunning:
                out << "running";
                break;
            case At::kSwitchPoint:
                out << (t->wantLock ? "waits for a lock" : "at a switch point");
                break;
            case At::kWaiting:
                out << (t->notified ? "woken" : "waits on a condition");
                break;
            case At::kInClient:
                out << "call held in the client";
                break;
            case At::kReturning:
                out << "returning from a dead client";
                break;
            case At::kDone:
                out << "done";
                break;
        }
        out << "\n";
    }
    return out.str();
}

void TaskSwitch(At at, const void* wantLock) {
    Task* self = Known();
    if (self == nullptr) {
        return;
    }
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Set under the mutex before parking, so the loop never sees the task at a switch point
    // without the lock it wants. By the time Park returns, Run has already entered this task as
    // the lock's owner.
    self->wantLock = wantLock;
    Park(lock, self, at);
    self->wantLock = nullptr;
}

}  // namespace

RunOutcome Run(std::vector<TaskSpec> specs, Chooser& chooser,
               const std::function<void(bool quiet)>& atDecision) {
    State& s = S();
    RunOutcome outcome;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.tasks.clear();
        s.owners.clear();
        s.gates.clear();
        s.running = nullptr;
        s.noticesInside = 0;
        s.steps = 0;
        s.active = true;
        for (size_t i = 0; i < specs.size(); ++i) {
            auto task = std::make_unique<Task>();
            task->id = static_cast<int>(i);
            task->name = specs[i].name;
            task->lifecycle = specs[i].lifecycle;
            s.tasks.push_back(std::move(task));
        }
    }
    for (size_t i = 0; i < specs.size(); ++i) {
        Task* task = s.tasks[i].get();
        std::function<void()> body = specs[i].body;
        threads.emplace_back([task, body] {
            tTask = task;
            {
                std::unique_lock<std::mutex> lock(S().mutex);
                // The predicate makes it harmless for Run to choose this task before its thread
                // has got this far: the turn is then already there and the wait returns at once.
                S().changed.wait(lock, [&] { return S().running == task; });
                task->at = At::kRunning;
            }
            body();
            std::unique_lock<std::mutex> lock(S().mutex);
            task->at = At::kDone;
            S().running = nullptr;
            S().changed.notify_all();
            tTask = nullptr;
        });
    }

    int previous = -1;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        // The turn is free once the running task parks; then wait for what is on its way.
        const Clock::time_point since = Clock::now();
        while (s.running != nullptr || !Settled(s)) {
            if (Clock::now() - since > kStuckAfter) {
                GiveUp("no progress for " + std::to_string(kStuckAfter.count()) +
                       " s (a call waits for ever):\n" + Describe(s));
            }
            // The timeout makes the loop look again at the binder host's count and at the time
            // limit even if nobody notifies `changed`.
            s.changed.wait_for(lock, std::chrono::microseconds(200));
        }
        std::vector<int> enabled;
        bool allDone = true;
        for (const auto& t : s.tasks) {
            if (t->at != At::kDone) {
                allDone = false;
            }
            if (Enabled(s, *t)) {
                enabled.push_back(t->id);
            }
        }
        const bool quiet = Quiet(s);
        // The callback runs without the mutex, so it may call code that takes it. The enabled set
        // worked out above stays valid because every task is waiting for a turn that only this
        // loop gives.
        lock.unlock();
        atDecision(quiet);
        lock.lock();
        if (allDone) {
            break;
        }
        if (enabled.empty()) {
            GiveUp("deadlock: no task can go on:\n" + Describe(s));
        }
        const int chosen = chooser.choose(enabled, previous);
        previous = chosen;
        ++s.steps;
        Task* t = s.tasks[chosen].get();
        t->betweenOperations = false;
        // Ownership is booked before the task wakes, so no later decision can offer the same lock
        // to another task. The real lock is free by then, because AfterUnlock and WaitInstead
        // erase the entry only after the real unlock.
        if (t->at == At::kSwitchPoint && t->wantLock != nullptr) {
            s.owners[t->wantLock] = t;
        } else if (t->at == At::kWaiting) {
            s.owners[t->conditionLock] = t;
        } else if (t->at == At::kInClient) {
            t->gate->open = true;
        }
        s.running = t;
        s.changed.notify_all();
    }
    outcome.steps = s.steps;
    outcome.locksHeld = static_cast<int>(s.owners.size());
    // From here on Known returns null, so switch points pass straight through on any thread, and a
    // death notice that begins later does not become a task.
    s.active = false;
    lock.unlock();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcome;
}

void SetReplayLine(std::function<std::string()> line) {
    ReplayLine() = std::move(line);
}

void BetweenOperations() {
    Task* self = Known();
    if (self == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> lock(S().mutex);
    // The flag and the parked state change under one hold of the mutex, so Quiet sees both or
    // neither. Run clears the flag as soon as it picks the task for its next operation.
    self->betweenOperations = true;
    Park(lock, self, At::kSwitchPoint);
}

void InDevice() {
    TaskSwitch(At::kSwitchPoint, nullptr);
}

bool HoldAnswer(int client) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    Task* caller = s.running;
    // Only a call made between BeforeClientCall and AfterClientCall by the task holding the turn
    // is held. Anything else is answered at once, since no decision would ever open its gate.
    if (!s.active || caller == nullptr || !caller->inClientCall) {
        return true;
    }
    auto gate = std::make_shared<Gate>();
    gate->client = client;
    caller->gate = gate;
    s.gates.push_back(gate);
    caller->at = At::kInClient;
    // The caller is blocked inside its binder call and cannot park itself, so this thread gives
    // the turn away on its behalf. Run gives it back to the caller in the same step that opens the
    // gate.
    s.running = nullptr;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return gate->open; });
    return !gate->clientDead;
}

void ClientDied(int client) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.mutex);
    for (const auto& gate : s.gates) {
        if (gate->client == client && !gate->open) {
            gate->open = true;
            gate->clientDead = true;
        }
    }
    for (const auto& t : s.tasks) {
        // The gate test matters: a task whose call was already answered may still read kInClient,
        // but AfterClientCall has dropped its gate. Marking it kReturning would be wrong, as it is
        // not coming back from any call.
        if (t->at == At::kInClient && t->gate != nullptr && t->gate->client == client) {
            t->at = At::kReturning;
        }
    }
    s.changed.notify_all();
}

std::string CurrentTaskName() {
    return tTask != nullptr ? tTask->name : "(not a task)";
}

// DFS -----------------------------------------------------------------------------------------

DfsChooser::DfsChooser(int preemptionBound, std::string replay) : mBound(preemptionBound) {
    // "position:choice,..." with every other position taking choice 0.
    std::istringstream in(replay);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const size_t position = std::stoul(item.substr(0, colon));
        // Positions not named take choice 0. For example "3:1,7:2" first grows the prefix to four
        // entries and then to eight, giving 0,0,0,1,0,0,0,2.
        if (mPrefix.size() <= position) {
            mPrefix.resize(position + 1, 0);
        }
        mPrefix[position] = std::stoi(item.substr(colon + 1));
    }
}

// With tasks 0, 1 and 2 enabled and 1 the previous, the order is 1, 0, 2, so choice 0 keeps task 1
// running and choice 2 switches to task 2. Past the end of the prefix choice 0 is taken, which
// adds no preemption.
int DfsChooser::choose(const std::vector<int>& enabled, int previous) {
    // The previous task first (no preemption), then the rest in id order.
    std::vector<int> ordered;
    const bool previousEnabled =
        std::find(enabled.begin(), enabled.end(), previous) != enabled.end();
    if (previousEnabled) {
        ordered.push_back(previous);
    }
    for (int id : enabled) {
        if (id != previous) {
            ordered.push_back(id);
        }
    }
    const size_t position = mTrace.size();
    int choice = position < mPrefix.size() ? mPrefix[position] : 0;
    choice = std::min(choice, static_cast<int>(ordered.size()) - 1);
    // A preemption is a switch away from a task that could have gone on. Leaving a blocked or
    // finished task costs nothing, whatever the choice.
    const int before =
        mTrace.empty() ? 0
                       : mTrace.back().preemptionsBefore +
                             ((mTrace.back().previousEnabled && mTrace.back().choice != 0) ? 1 : 0);
    mTrace.push_back(Decision{choice, static_cast<int>(ordered.size()), before, previousEnabled});
    return ordered[choice];
}

// Backtracks from the deepest decision to the last one with an untried alternative within the
// bound, keeps the choices before it and raises that one by 1. Choices 0,1,0 with 2,2,1
// alternatives lead to the prefix 1, if the bound allows one preemption. This covers the schedules
// only if equal choices lead to equal runs.
bool DfsChooser::next() {
    for (size_t d = mTrace.size(); d-- > 0;) {
        const Decision& at = mTrace[d];
        if (at.choice + 1 >= at.alternatives) {
            continue;
        }
        // The raised choice is at least 1, so it preempts exactly when the previous task was
        // enabled. With bound 2 and two preemptions before, such a decision is skipped, but one
        // where the previous task was blocked may still change.
        const int preemptions = at.preemptionsBefore + (at.previousEnabled ? 1 : 0);
        if (preemptions > mBound) {
            continue;
        }
        mPrefix.clear();
        for (size_t i = 0; i < d; ++i) {
            mPrefix.push_back(mTrace[i].choice);
        }
        mPrefix.push_back(at.choice + 1);
        mTrace.clear();
        return true;
    }
    mTrace.clear();
    return false;
}

// Built from the trace of the run just made, so it has to be read before next(), which clears that
// trace.
std::string DfsChooser::schedule() const {
    std::ostringstream out;
    bool first = true;
    for (size_t i = 0; i < mTrace.size(); ++i) {
        if (mTrace[i].choice != 0) {
            out << (first ? "" : ",") << i << ":" << mTrace[i].choice;
            first = false;
        }
    }
    return out.str();
}

// PCT -----------------------------------------------------------------------------------------

namespace {

// Random priorities, the highest enabled runs; at depth-1 random steps the running task drops
// below every other. Tasks that join later (death notices) get a random priority on arrival.
class PctChooser : public Chooser {
  public:
    PctChooser(uint64_t seed, int depth, int expectedSteps) : mRandom(seed) {
        for (int i = 1; i < depth; ++i) {
            // `expectedSteps` must be at least 1 when `depth` is above 1, or the distribution has
            // no valid range. Drops are drawn only within that many steps, so a longer run meets
            // none after them.
            mChangeAt.push_back(std::uniform_int_distribution<int>(1, expectedSteps)(mRandom));
        }
    }

    int choose(const std::vector<int>& enabled, int /*previous*/) override {
        for (int id : enabled) {
            while (static_cast<int>(mPriority.size()) <= id) {
                // With depth 3 there are two change points, so starting priorities lie from 3.0 up
                // to 4.0, well above the 0.00 and 0.01 that dropped tasks receive.
                mPriority.push_back(static_cast<double>(mChangeAt.size() + 1) +
                                    std::uniform_real_distribution<double>(0.0, 1.0)(mRandom));
            }
        }
        int best = enabled.front();
        for (int id : enabled) {
            if (mPriority[id] > mPriority[best]) {
                best = id;
            }
        }
        ++mStep;
        for (size_t i = 0; i < mChangeAt.size(); ++i) {
            if (mChangeAt[i] == mStep) {
                // The drop comes after the choice: this task still runs the current step and loses
                // its rank from the next one.
                mPriority[best] = static_cast<double>(i) * 0.01;
            }
        }
        return best;
    }

  private:
    std::mt19937_64 mRandom;
    std::vector<int> mChangeAt;
    std::vector<double> mPriority;
    int mStep = 0;
};

}  // namespace

std::unique_ptr<Chooser> MakePctChooser(uint64_t seed, int depth, int expectedSteps) {
    return std::make_unique<PctChooser>(seed, depth, expectedSteps);
}

}  // namespace explorer

// The library's switch points, as this scheduler takes them.
namespace VIR_AUDIO_REMOTE {
namespace switch_point {

using explorer::At;

void BeforeLock(const void* lock) {
    explorer::TaskSwitch(At::kSwitchPoint, lock);
}

void AfterUnlock(const void* lock) {
    explorer::Task* self = explorer::Known();
    if (self == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(explorer::S().mutex);
    explorer::S().owners.erase(lock);
}

bool WaitInstead(const void* condition, const void* lock, void (*unlock)(void*),
                 void (*relock)(void*), void* context) {
    explorer::Task* self = explorer::Known();
    if (self == nullptr) {
        return false;
    }
    explorer::State& s = explorer::S();
    // The real lock is released before the model's entry goes, so whoever is offered it can really
    // take it. No wake-up is lost in between, because this task still holds the turn and no other
    // task can run to notify.
    unlock(context);
    {
        std::unique_lock<std::mutex> guard(s.mutex);
        s.owners.erase(lock);
        self->condition = condition;
        self->conditionLock = lock;
        self->notified = false;
        explorer::Park(guard, self, At::kWaiting);
        self->condition = nullptr;
        self->conditionLock = nullptr;
    }
    relock(context);
    return true;
}

// Marks every task now waiting on the condition. A notification with no waiter leaves no trace, as
// with a real condition variable.
void Notified(const void* condition) {
    if (explorer::Known() == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(explorer::S().mutex);
    for (const auto& t : explorer::S().tasks) {
        if (t->at == At::kWaiting && t->condition == condition) {
            t->notified = true;
        }
    }
}

void BeforeClientCall(const char* /*upcall*/) {
    explorer::TaskSwitch(At::kSwitchPoint, nullptr);
    explorer::Task* self = explorer::Known();
    if (self != nullptr) {
        std::lock_guard<std::mutex> guard(explorer::S().mutex);
        self->inClientCall = true;
    }
}

void AfterClientCall() {
    explorer::Task* self = explorer::Known();
    if (self == nullptr) {
        return;
    }
    explorer::State& s = explorer::S();
    std::unique_lock<std::mutex> guard(s.mutex);
    self->inClientCall = false;
    self->gate.reset();
    // Still having the turn means the call was answered normally or was never held. Otherwise
    // ClientDied released it while another task was running, and this thread must queue up before
    // it touches the library again.
    if (s.running == self) {
        return;
    }
    // Back from a client that died while it held the call: wait for a turn.
    self->at = At::kSwitchPoint;
    s.changed.notify_all();
    s.changed.wait(guard, [&] { return s.running == self; });
    self->at = At::kRunning;
}

void DeathNoticeBegins() {
    explorer::State& s = explorer::S();
    std::unique_lock<std::mutex> guard(s.mutex);
    // A notice delivered on a thread that is already a task stays part of that task and gets no
    // turn of its own.
    if (!s.active || explorer::tTask != nullptr) {
        return;
    }
    auto task = std::make_unique<explorer::Task>();
    task->id = static_cast<int>(s.tasks.size());
    task->name = "death notice " + std::to_string(task->id);
    task->deathNotice = true;
    task->at = At::kSwitchPoint;
    explorer::Task* self = task.get();
    s.tasks.push_back(std::move(task));
    ++s.noticesInside;
    explorer::tTask = self;
    s.changed.notify_all();
    s.changed.wait(guard, [&] { return s.running == self; });
    self->at = At::kRunning;
}

void DeathNoticeEnds() {
    explorer::Task* self = explorer::Known();
    if (self == nullptr || !self->deathNotice) {
        return;
    }
    explorer::State& s = explorer::S();
    std::lock_guard<std::mutex> guard(s.mutex);
    self->at = At::kDone;
    // Settled then holds the next decision back until the binder host's count matches again.
    --s.noticesInside;
    s.running = nullptr;
    explorer::tTask = nullptr;
    s.changed.notify_all();
}

int64_t MonotonicNs(int64_t real) {
    if (explorer::Known() == nullptr) {
        return real;
    }
    std::lock_guard<std::mutex> guard(explorer::S().mutex);
    // Time moves only with decisions: at step 250 a task reads 25 ms, however long the run really
    // took, so timing repeats on replay.
    return static_cast<int64_t>(explorer::S().steps) * explorer::kNsPerStep;
}

}  // namespace switch_point
}  // namespace VIR_AUDIO_REMOTE
