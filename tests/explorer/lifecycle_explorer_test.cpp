// The lifecycle under every interleaving the explorer reaches: small cases exhaustively (up to
// a bound on preemptions), larger ones by random priority schedules with a printed seed.
//
//   AR_EXPLORER_PCT_RUNS=N        random schedules per case (default: the CI budget below)
//   AR_EXPLORER_SEED=N            the first seed of the random schedules (default 1)
//   AR_EXPLORER_PREEMPTIONS=N     the bound of the exhaustive cases (default 2)
//   AR_EXPLORER_REPLAY=SCHEDULE   runs only the named case's one schedule, as printed on failure:
//                                 "<case>/pct/<seed>" or "<case>/dfs/<choices>"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExplorerCase.h"
#include "Scheduler.h"

namespace explorer {
namespace {

using S = Step;

constexpr int kPreemptionBoundInCi = 2;
constexpr int kPctDepth = 3;
constexpr int kPctExpectedSteps = 400;
constexpr int kPctRunsInCi = 1000;

std::string Joined(const std::vector<std::string>& failures) {
    std::string text;
    for (const std::string& failure : failures) {
        text += "\n  " + failure;
    }
    return text;
}

std::string Replay() {
    const char* text = std::getenv("AR_EXPLORER_REPLAY");
    return text != nullptr ? text : "";
}

int PreemptionBound() {
    const char* text = std::getenv("AR_EXPLORER_PREEMPTIONS");
    return text != nullptr ? std::atoi(text) : kPreemptionBoundInCi;
}

int PctRuns() {
    const char* text = std::getenv("AR_EXPLORER_PCT_RUNS");
    return text != nullptr ? std::atoi(text) : kPctRunsInCi;
}

uint64_t PctSeedBase() {
    const char* text = std::getenv("AR_EXPLORER_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 1;
}

// "<case>/<kind>/<rest>" when it names this case and kind, else "".
std::string ReplayFor(const std::string& name, const std::string& kind) {
    const std::string replay = Replay();
    const std::string prefix = name + "/" + kind + "/";
    return replay.compare(0, prefix.size(), prefix) == 0 ? replay.substr(prefix.size()) : "";
}

bool ReplayingAnother(const std::string& name) {
    const std::string replay = Replay();
    return !replay.empty() && replay.compare(0, name.size() + 1, name + "/") != 0;
}

// Every schedule up to the preemption bound; the first failing one is reported.
void Exhaustively(const CaseSpec& spec) {
    if (ReplayingAnother(spec.name)) {
        GTEST_SKIP() << "replaying another case";
    }
    const std::string replay = ReplayFor(spec.name, "dfs");
    DfsChooser chooser(PreemptionBound(), replay);
    SetReplayLine([&] { return "AR_EXPLORER_REPLAY=" + spec.name + "/dfs/" + chooser.schedule(); });
    int schedules = 0;
    do {
        ++schedules;
        int steps = 0;
        const std::vector<std::string> failures = RunSchedule(spec, chooser, &steps);
        if (!failures.empty()) {
            ADD_FAILURE() << spec.name << ": schedule " << schedules << " failed; replay with "
                          << "AR_EXPLORER_REPLAY=" << spec.name << "/dfs/" << chooser.schedule()
                          << Joined(failures);
            return;
        }
    } while (replay.empty() && chooser.next());
    std::printf("%s: %d schedules, every one held\n", spec.name.c_str(), schedules);
}

// Random priority schedules, seeds in order from AR_EXPLORER_SEED (default 1).
void Randomly(const CaseSpec& spec) {
    if (ReplayingAnother(spec.name)) {
        GTEST_SKIP() << "replaying another case";
    }
    const std::string replay = ReplayFor(spec.name, "pct");
    const int runs = replay.empty() ? PctRuns() : 1;
    const uint64_t base =
        replay.empty() ? PctSeedBase() : std::strtoull(replay.c_str(), nullptr, 10);
    for (int i = 0; i < runs; ++i) {
        const uint64_t seed = base + static_cast<uint64_t>(i);
        std::unique_ptr<Chooser> chooser = MakePctChooser(seed, kPctDepth, kPctExpectedSteps);
        SetReplayLine(
            [&] { return "AR_EXPLORER_REPLAY=" + spec.name + "/pct/" + std::to_string(seed); });
        const std::vector<std::string> failures = RunSchedule(spec, *chooser, nullptr);
        if (!failures.empty()) {
            ADD_FAILURE() << spec.name << ": random schedule " << (i + 1) << " failed; replay with "
                          << "AR_EXPLORER_REPLAY=" << spec.name << "/pct/" << seed
                          << " (with the schedule before it, which may have left the library in "
                          << "another state: AR_EXPLORER_SEED=" << (seed - 1)
                          << " AR_EXPLORER_PCT_RUNS=2)" << Joined(failures);
            return;
        }
    }
    std::printf("%s: %d random schedules from seed %llu, every one held\n", spec.name.c_str(), runs,
                static_cast<unsigned long long>(base));
}

// Two clients, each registering and dying: loads, links and teardowns against each other.
TEST(LifecycleExplorer, TwoRegistrationsAndDeathsInEveryOrder) {
    Exhaustively({"two-die", {{{S::kRegister, S::kDie}}, {{S::kRegister, S::kDie}}}, 0});
}

// A client killed at any moment of its registration, another registering and dying meanwhile:
// failed links, late death notices and teardowns against a registration.
TEST(LifecycleExplorer, AClientKilledAtAnyMomentBesideAnotherInEveryOrder) {
    Exhaustively(
        {"killed-any-time", {{{S::kRegister}, false, true}, {{S::kRegister, S::kDie}}}, 0});
}

// One client's session accepted, the other's refused, then both die.
TEST(LifecycleExplorer, AnAcceptedAndARefusedSessionInEveryOrder) {
    Exhaustively(
        {"refusal",
         {{{S::kRegister, S::kSession, S::kDie}}, {{S::kRegister, S::kRefusedSession, S::kDie}}},
         0});
}

// A client whose session is refused before it has registered at all, beside one that registers.
TEST(LifecycleExplorer, ARefusalFromAnUnregisteredClientInEveryOrder) {
    Exhaustively(
        {"refusal-unregistered", {{{S::kRegister, S::kDie}}, {{S::kRefusedSession, S::kDie}}}, 0});
}

// An unregistration racing a registration, both clients dying afterwards.
TEST(LifecycleExplorer, AnUnregistrationAgainstARegistrationInEveryOrder) {
    Exhaustively({"unregister", {{{S::kRegister, S::kDie}}, {{S::kUnregister, S::kDie}}}, 0});
}

// The device asks the client while it registers; the client holds its answer and is killed at
// any moment.
TEST(LifecycleExplorer, AnUpcallHeldInTheClientWhileItRegistersAndDies) {
    Exhaustively({"held-upcall", {{{S::kRegister}, true, true}}, 1});
}

// Three clients doing a bit of everything, with upcalls held in the clients meanwhile.
TEST(LifecycleExplorer, ThreeClientsAtRandom) {
    Randomly({"three-clients",
              {{{S::kRegister, S::kSession, S::kUnregister, S::kDie}, true},
               {{S::kRegister, S::kRefusedSession}, false, true},
               {{S::kRegister, S::kSession}, true, true}},
              2});
}

// A client that re-registers while others register, refuse and die.
TEST(LifecycleExplorer, ReRegistrationAmongRefusalsAtRandom) {
    Randomly({"re-register",
              {{{S::kRegister, S::kSession, S::kRegister, S::kDie}},
               {{S::kRegister, S::kRefusedSession, S::kRegister, S::kDie}},
               {{S::kUnregister, S::kRegister, S::kDie}}},
              1});
}

}  // namespace
}  // namespace explorer
