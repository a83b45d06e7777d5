// audioremote-check-module run as a vendor runs it, on modules whose faults are known: the
// simulated device and the well-behaved test module pass every check, and each faulty test
// module fails exactly the check it breaks, with a reason that names the fault.
#include <elf.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <toolkit/ChildProcess.h>

#include "PrivateFolder.h"

namespace {

struct CheckerRun {
    int exitStatus = -1;
    std::string out;
    std::chrono::steady_clock::duration took{};
};

CheckerRun runChecker(std::vector<std::string> args) {
    args.insert(args.begin(), AR_CHECKER);
    const auto start = std::chrono::steady_clock::now();
    // stderr stays: a sanitizer's report in the checked process shows there.
    const toolkit::Finished finished =
        toolkit::runToEnd(toolkit::ChildSpec(std::move(args)), std::chrono::minutes(3));
    CheckerRun run;
    run.took = std::chrono::steady_clock::now() - start;
    for (const std::string& line : finished.lines)
        run.out += line + "\n";
    run.exitStatus = finished.status.exitCode();
    EXPECT_TRUE(finished.started) << finished.error;
    EXPECT_FALSE(finished.timedOut);
    return run;
}

// Every build has the same file name, so the fault is told by the folder: "SlowDeinit" gives
// <dir>/SlowDeinit/audio.r_connect.default.so.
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
    // Where set, the report must come well before the checker's overall limit would end it.
    int withinSeconds = 0;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would print the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CheckModuleTest : public ::testing::TestWithParam<Case> {};

TEST_P(CheckModuleTest, FailsExactlyTheChecksTheModuleBreaks) {
    const Case& c = GetParam();
    const CheckerRun run =
        runChecker({"--json", "--seconds", "0.3", "--timeout", c.timeout, c.module});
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
    if (c.withinSeconds > 0) {
        EXPECT_LT(run.took, std::chrono::seconds(c.withinSeconds)) << run.out;
    }
    // Every process the report names has been ended.
    for (size_t at = run.out.find("pid "); at != std::string::npos;
         at = run.out.find("pid ", at + 1)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(run.out.c_str() + at + 4));
        if (pid > 0) {
            EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "pid " << pid << " still runs";
        }
    }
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
        // A helper process outlives the run; every other check keeps its pass. The overall
        // limit at these settings is 80 s.
        Case{"LeavesChildProcess",
             testModule("LeavesChildProcess"),
             {"processes"},
             "ar-test-helper",
             "5",
             40},
        Case{"ExitsInInit",
             testModule("ExitsInInit"),
             {"init_and_registration"},
             "exit status 0 inside init",
             "5"},
        // Stopped at twice the limit, as a deinit is; the overall limit here is 38 s.
        Case{"BlocksInOpen", testModule("BlocksInOpen"), {"open"}, "open did not return", "2", 20},
        Case{"BlocksInInit",
             testModule("BlocksInInit"),
             {"init_and_registration"},
             "init did not return",
             "2",
             20},
        // Not a module file at all, and not under the name the loader looks for.
        Case{"NotAModuleFile", AR_CHECKER, {"module_record"}, "audio.r_connect.default.so", "5"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A text that doesn't parse marks the test failed but doesn't end it, so callers must cope with an
// incomplete report.
Json::Value parseReport(const CheckerRun& run) {
    Json::Value report;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(run.out.data(), run.out.data() + run.out.size(), &report, &errors))
        << run.out;
    return report;
}

// Returns a reference into the report, so the report must outlive it; don't pass a temporary.
const Json::Value& checkNamed(const Json::Value& report, const std::string& name) {
    for (const Json::Value& check : report["checks"]) {
        if (check["name"].asString() == name)
            return check;
    }
    // Static, so that the reference stays valid after the return. A null value reads as an empty
    // string, so a missing check fails the caller's comparison with "FAIL" and doesn't crash.
    static const Json::Value none;
    return none;
}

// The simulated device passes every check by itself, so the failure here can come from the client
// path alone.
TEST(CheckModuleClient, AClientProgramThatCannotStartFailsTheRegistrationWithTheReason) {
    const CheckerRun run = runChecker(
        {"--json", "--seconds", "0.3", "--client", "/no/such/audioremote-client", AR_SIM_MODULE});
    const Json::Value report = parseReport(run);
    const Json::Value& check = checkNamed(report, "init_and_registration");
    EXPECT_EQ("FAIL", check["status"].asString());
    EXPECT_NE(std::string::npos,
              check["reason"].asString().find("cannot start /no/such/audioremote-client"))
        << check["reason"].asString();
    EXPECT_EQ(1, run.exitStatus);
}

// A module file of another machine, word size or C library: its ELF header and, for Android,
// the note the toolchain puts into every binary.
struct ForeignCase {
    const char* name;
    // Also decides whether the 32-bit or the 64-bit header structs are written.
    unsigned char elfClass;
    uint16_t machine;
    bool androidNote;
    std::vector<std::string> mentions;
};

void PrintTo(const ForeignCase& c, std::ostream* out) {
    *out << c.name;
}

// Ehdr and Phdr must be of the class in c.elfClass. With a note, a 64-bit file is 64 bytes of
// header, 56 of program header and 24 of note, 144 in all; without one it ends after the header.
template <class Ehdr, class Phdr>
std::string elfBytes(const ForeignCase& c) {
    // The note: namesz 8, descsz 4, type 1, "Android\0", then the API level.
    const uint32_t note[] = {8, 4, 1};
    std::string noteBytes(reinterpret_cast<const char*>(note), sizeof note);
    // The explicit lengths keep the zero bytes, at which a plain append of the literal would stop.
    noteBytes.append("Android\0", 8);
    noteBytes.append("\x22\0\0\0", 4);
    Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = c.elfClass;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = c.machine;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Ehdr);
    header.e_phoff = sizeof(Ehdr);
    header.e_phentsize = sizeof(Phdr);
    header.e_phnum = c.androidNote ? 1 : 0;
    Phdr segment{};
    segment.p_type = PT_NOTE;
    // The note follows the single program header directly: 64 + 56 = 120 in a 64-bit file, 52 + 32
    // = 84 in a 32-bit one.
    segment.p_offset = sizeof(Ehdr) + sizeof(Phdr);
    segment.p_filesz = noteBytes.size();
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    if (c.androidNote) {
        bytes.append(reinterpret_cast<const char*>(&segment), sizeof segment);
        bytes += noteBytes;
    }
    return bytes;
}

class ForeignModuleTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignModuleTest, IsNamedFromItsHeaderWithWhatToDo) {
    const ForeignCase& c = GetParam();
    const ar_test::PrivateFolder folder("foreign");
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("audio.r_connect.default.so");
    {
        std::ofstream file(path, std::ios::binary);
        file << (c.elfClass == ELFCLASS64 ? elfBytes<Elf64_Ehdr, Elf64_Phdr>(c)
                                          : elfBytes<Elf32_Ehdr, Elf32_Phdr>(c));
    }
    const CheckerRun run = runChecker({"--json", path});
    const Json::Value report = parseReport(run);
    const Json::Value& check = checkNamed(report, "module_record");
    EXPECT_EQ("FAIL", check["status"].asString());
    const std::string reason = check["reason"].asString();
    for (const std::string& word : c.mentions)
        EXPECT_NE(std::string::npos, reason.find(word)) << word << " in: " << reason;
    // Not the loader's words, which name no machine.
    EXPECT_EQ(std::string::npos, reason.find("No such file or directory")) << reason;
    EXPECT_EQ(1, run.exitStatus);
}

// The semicolon in "RISC-V, 64-bit;" shows that no ", Android" follows when the file has no note.
INSTANTIATE_TEST_SUITE_P(
    Modules, ForeignModuleTest,
    ::testing::Values(
        ForeignCase{"Arm64Android",
                    ELFCLASS64,
                    EM_AARCH64,
                    true,
                    {"AArch64 (arm64-v8a), 64-bit, Android",
                     "adb shell /vendor/bin/audioremote-check-module",
                     "build the module for this machine"}},
        ForeignCase{"Arm32Android",
                    ELFCLASS32,
                    EM_ARM,
                    true,
                    {"32-bit ARM (armeabi-v7a), 32-bit, Android", "on the device"}},
        // The host's own machine, but linked against bionic: loadable only on a device.
        ForeignCase{"ThisMachineForAndroid",
                    ELFCLASS64,
                    EM_X86_64,
                    true,
                    {"x86-64, 64-bit, Android", "on the device"}},
        ForeignCase{"RiscvLinux",
                    ELFCLASS64,
                    EM_RISCV,
                    false,
                    {"RISC-V, 64-bit;", "Build the module for this machine"}}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

}  // namespace
