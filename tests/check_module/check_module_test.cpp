// audioremote-check-module run as a vendor runs it, on modules whose faults are known: the
// simulated device and the well-behaved test module pass every check, and each faulty test
// module fails exactly the check it breaks, with a reason that names the fault.
#include <sys/wait.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

namespace {

struct CheckerRun {
    int exitStatus = -1;
    std::string out;
};

CheckerRun runChecker(const std::string& args) {
    CheckerRun run;
    // stderr stays: a sanitizer's report in the checked process shows there.
    const std::string command = std::string(AR_CHECKER) + " " + args;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string testModule(const char* fault) {
    return std::string(AR_TEST_MODULE_DIR) + "/" + fault + "/audio.r_connect.default.so";
}

struct Case {
    const char* name;
    std::string module;
    // The checks that must fail, and a word each reason must hold.
    std::set<std::string> failing;
    const char* reasonMentions;
    // The deinit/close limit; 1 s where the module overruns it.
    const char* timeout;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CheckModuleTest : public ::testing::TestWithParam<Case> {};

TEST_P(CheckModuleTest, FailsExactlyTheChecksTheModuleBreaks) {
    const Case& c = GetParam();
    const CheckerRun run =
        runChecker("--json --seconds 0.3 --timeout " + std::string(c.timeout) + " " + c.module);
    Json::Value report;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(run.out.data(), run.out.data() + run.out.size(), &report, &errors))
        << run.out;

    std::set<std::string> failed;
    std::set<std::string> skipped;
    for (const Json::Value& check : report["checks"]) {
        const std::string status = check["status"].asString();
        if (status == "FAIL") {
            failed.insert(check["name"].asString());
            EXPECT_NE(std::string::npos, check["reason"].asString().find(c.reasonMentions))
                << check["name"].asString() << ": " << check["reason"].asString();
        } else if (status == "SKIP") {
            skipped.insert(check["name"].asString());
        } else {
            EXPECT_EQ("PASS", status) << check["name"].asString();
        }
    }
    EXPECT_EQ(c.failing, failed) << run.out;
    if (c.failing.empty()) {
        EXPECT_TRUE(skipped.empty()) << run.out;
        EXPECT_EQ("PASS", report["result"].asString());
        EXPECT_EQ(0, run.exitStatus);
    } else {
        EXPECT_EQ("FAIL", report["result"].asString());
        EXPECT_EQ(1, run.exitStatus);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, CheckModuleTest,
    ::testing::Values(
        Case{"SimulatedDevice", AR_SIM_MODULE, {}, "", "5"},
        Case{"WellBehaved", testModule("None"), {}, "", "5"},
        Case{"InitFails", testModule("InitFails"), {"init_and_registration"}, "init gave -5", "5"},
        // deinit joins a stream thread nobody told to stop: the checker stops the run.
        Case{"JoinWithoutStop", testModule("JoinWithoutStop"), {"deinit_time"}, "deinit", "1"},
        Case{"UpcallAfterClose",
             testModule("UpcallAfterClose"),
             {"no_upcall_after_close"},
             "close_ctrl_session_cb",
             "5"},
        Case{"NullEntryPoint",
             testModule("NullEntryPoint"),
             {"device_record"},
             "unregister_session",
             "5"},
        Case{"SlowDeinit", testModule("SlowDeinit"), {"deinit_time"}, "1 s", "1"},
        Case{"OverwriteSlot",
             testModule("OverwriteSlot"),
             {"callback_slots"},
             "write_stream_buffer_cb",
             "5"},
        Case{
            "NullStreamData", testModule("NullStreamData"), {"upcall_arguments"}, "null data", "5"},
        Case{"ThreadAfterClose", testModule("ThreadAfterClose"), {"threads"}, "still running", "5"},
        // Not a module file at all, and not under the name the loader looks for.
        Case{"NotAModuleFile", AR_CHECKER, {"module_record"}, "audio.r_connect.default.so", "5"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(CheckModuleUsage, WantsAModuleFile) {
    EXPECT_EQ(2, runChecker("").exitStatus);
    EXPECT_EQ(2, runChecker("--seconds 0 " + std::string(AR_SIM_MODULE)).exitStatus);
}

}  // namespace
