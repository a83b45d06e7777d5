// The programs' command lines: each takes `--opt value` and `--opt=value`, and tells every
// mistake in the same two lines with status 2; a file or program named that cannot be used is
// one line and status 2 before anything runs. Accepted options are followed by --help, so that
// the program stops after parsing them (status 0, its usage) instead of running.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <toolkit/ChildProcess.h>

#include "PrivateFolder.h"

namespace {

// Runs each program as a child process and compares its exit status, stdout and stderr with a
// table row. A row pairs a program with its arguments; run() puts the program's path in front of
// them, waits for the child to end and hands back what it caught in a Ran. One test expects usage
// on stdout and nothing on stderr, the other the reverse with an exact message. Rows hold pointers
// to the program constants, so those have to outlive the tables.
struct Program {
    const char* path;
    const char* name;  // as it names itself in its usage and mistakes
};

const Program kClient{AR_CLIENT_PROGRAM, "audioremote-client"};
// Three clients give themselves the same name, so a failure can't be placed by the name in its
// output; the traces in the tests print the path instead.
const Program kDeviceClient{AR_DEVICE_CLIENT_PROGRAM, "audioremote-client"};
const Program kTestClient{AR_TEST_CLIENT_PROGRAM, "audioremote-client"};
const Program kHost{AR_HOST_PROGRAM, "audioremote-host"};
const Program kRun{AR_RUN_PROGRAM, "audioremote-run"};
const Program kChecker{AR_CHECKER, "audioremote-check-module"};

struct Ran {
    // Stays -1 until run() stores the child's exit code, so an unfilled Ran matches neither 0 nor
    // 2.
    int status = -1;
    std::string out;
    std::string err;
};

// Stdout comes back as lines from runToEnd, while stderr goes through a temporary file, which
// keeps the two apart for separate checks.
Ran run(const Program& program, std::vector<std::string> args) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char errPath[] = "/tmp/ar-program-options-XXXXXX";
    const int fd = ::mkstemp(errPath);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The path takes the place of argv[0]. It has to go in before args is moved into the spec.
    args.insert(args.begin(), program.path);
    toolkit::ChildSpec spec(std::move(args));
    spec.stderrPath = errPath;
    const toolkit::Finished finished = toolkit::runToEnd(spec, std::chrono::seconds(60));
    EXPECT_TRUE(finished.started) << finished.error;
    EXPECT_FALSE(finished.timedOut);
    Ran ran;
    ran.status = finished.status.exitCode();
    // Each line gets a newline back, so even one blank line makes out non-empty; out equals ""
    // just when the child printed no line.
    for (const std::string& line : finished.lines)
        ran.out += line + "\n";
    std::ifstream err(errPath);
    std::ostringstream text;
    text << err.rdbuf();
    ran.err = text.str();
    ::unlink(errPath);
    return ran;
}

struct Accepted {
    const Program* program;
    std::vector<std::string> args;
};

TEST(ProgramOptions, EveryProgramTakesValuesAfterAnEqualsSign) {
    const std::vector<Accepted> cases = {
        {&kClient,
         {"--seconds=2", "--sessions=2", "--wav=out.wav", "--service=x/default", "--device-id=d",
          "--service-id=s", "--reconnect", "--wait-for-stdin", "--scripted", "--trace=t.json"}},
        {&kClient, {"--seconds", "0.5", "--sessions", "4"}},
        {&kDeviceClient, {"--seconds=2", "--reconnect"}},
        {&kTestClient, {"--refuse-opens=-5", "--hang-at-write=3", "--post-inside-answers"}},
        {&kHost, {"--seconds=2", "--threads=4", "--fast", "--library=/x.so", "--trace=t.json"}},
        {&kRun, {"--seconds=2", "--streams=2", "--fast", "--in-process", "--wav=a.wav"}},
        {&kChecker,
         {"--seconds=2", "--timeout=1.5", "--json", "--log", "--client=/x", "module.so"}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(std::string(c.program->path) + " " + ::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.push_back("--help");
        const Ran ran = run(*c.program, args);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, "");
        // rfind from position 0 can match at the start or not at all, which makes this a prefix
        // test: the result is 0 or npos.
        EXPECT_EQ(ran.out.rfind(std::string("usage: ") + c.program->name, 0), 0u) << ran.out;
    }
}

struct Refused {
    const Program* program;
    std::vector<std::string> args;
    // The middle of the expected message, without the program's name in front or the hint after
    // it.
    std::string what;
};

TEST(ProgramOptions, EveryProgramTellsAMistakeTheSameWay) {
    // Numeric rows sit just outside a limit where they can: 5 for 1 to 4, 65 for 1 to 64, 601 for
    // up to 600. A numeric option with its value left out names the range but has no "not '...'"
    // part.
    const std::vector<Refused> cases = {
        {&kClient, {"--seconds=abc"}, "--seconds wants a number from 0 to 3600, not 'abc'"},
        {&kClient, {"--sessions", "5"}, "--sessions wants a whole number from 1 to 4, not '5'"},
        {&kClient, {"--wav"}, "--wav wants a value"},
        {&kClient, {"--frob"}, "unknown option '--frob'"},
        {&kClient, {"extra"}, "unexpected argument 'extra'"},
        // --trace is the host build's own.
        {&kDeviceClient, {"--trace=t.json"}, "unknown option '--trace'"},
        {&kTestClient, {"--refuse-opens=0"}, "--refuse-opens wants a non-zero ret, not '0'"},
        {&kTestClient,
         {"--hang-at-write", "0"},
         "--hang-at-write wants a whole number from 1 to 4294967295, not '0'"},
        {&kHost, {"--threads", "65"}, "--threads wants a whole number from 1 to 64, not '65'"},
        {&kHost, {"--seconds"}, "--seconds wants a number from 0.01 to 3600"},
        {&kHost, {"--fast=yes"}, "--fast takes no value"},
        {&kRun, {"--streams=5"}, "--streams wants a whole number from 1 to 4, not '5'"},
        {&kChecker, {}, "which module file?"},
        {&kChecker,
         {"--seconds=0", "module.so"},
         "--seconds wants a number above 0 and up to 3600, not '0'"},
        {&kChecker,
         {"--timeout", "601", "module.so"},
         "--timeout wants a number above 0 and up to 600, not '601'"},
        {&kChecker, {"a.so", "b.so"}, "unexpected argument 'b.so'"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(std::string(c.program->path) + " " + ::testing::PrintToString(c.args));
        const Ran ran = run(*c.program, c.args);
        EXPECT_EQ(ran.status, 2);
        const std::string name = c.program->name;
        // For --frob this builds "audioremote-client: unknown option '--frob'", a newline, "Try
        // 'audioremote-client --help'." and a newline. The whole text is compared, so an extra log
        // line on stderr fails too.
        EXPECT_EQ(ran.err, name + ": " + c.what + "\nTry '" + name + " --help'.\n");
        EXPECT_EQ(ran.out, "");
    }
}

// A scratch folder with a file that is no program and a program that is no executable format.
class Scratch {
  public:
    Scratch() {
        write("plain", 0644);
        write("not-a-program", 0755);
    }
    std::string at(const std::string& name) const { return mFolder.file(name); }
    const std::string& path() const { return mFolder.path(); }

  private:
    void write(const char* name, mode_t mode) const {
        std::ofstream(at(name)) << "just text\n";
        ::chmod(at(name).c_str(), mode);
    }
    const ar_test::PrivateFolder mFolder{"program-paths"};
};

struct Unusable {
    const Program* program;
    std::vector<std::string> args;
    std::string what;  // the line, without the program's name; a prefix where the loader words it
};

TEST(ProgramOptions, APathOrProgramThatCannotBeUsedIsOneLineBeforeTheRun) {
    const Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string missing = "/nonexistent-ar-folder";
    const std::string plain = scratch.at("plain");
    const std::string notAProgram = scratch.at("not-a-program");
    const std::string leftOver = scratch.at("out.wav");
    const std::vector<Unusable> cases = {
        {&kRun, {"--wav", missing + "/x.wav"}, "cannot write --wav " + missing + "/x.wav: No such"},
        // Each stream's own file is what is written.
        {&kRun,
         {"--streams", "2", "--wav", missing + "/x.wav"},
         "cannot write --wav " + missing + "/x-1.wav: No such"},
        {&kRun, {"--trace", scratch.path()}, "cannot write --trace " + scratch.path() + ": Is a"},
        {&kRun, {"--client", missing + "/c"}, "cannot run --client " + missing + "/c: No such"},
        {&kRun, {"--client", plain}, "cannot run --client " + plain + ": Permission denied"},
        {&kRun, {"--client", notAProgram}, "cannot run --client " + notAProgram + ": Exec format"},
        {&kRun, {"--library", missing + "/l.so"}, "cannot load " + missing + "/l.so: "},
        {&kRun, {"--library", plain}, "cannot load " + plain + ": "},
        // One line, even with another failure behind it.
        {&kRun,
         {"--client", missing + "/c", "--trace", missing + "/t.json"},
         "cannot run --client " + missing + "/c: No such"},
        // The WAV it could write is not left made.
        {&kRun,
         {"--wav", leftOver, "--trace", missing + "/t.json"},
         "cannot write --trace " + missing + "/t.json: No such"},
        {&kHost, {"--trace", missing + "/t.json"}, "cannot write --trace " + missing + "/t.json"},
        {&kHost, {"--library", missing + "/l.so"}, "cannot load " + missing + "/l.so: "},
        {&kClient, {"--wav", missing + "/x.wav"}, "cannot write --wav " + missing + "/x.wav: No"},
        {&kClient,
         {"--trace", missing + "/t.json"},
         "cannot write --trace " + missing + "/t.json: No"},
        {&kDeviceClient, {"--wav", scratch.path()}, "cannot write --wav " + scratch.path()},
    };
    for (const Unusable& c : cases) {
        SCOPED_TRACE(std::string(c.program->path) + " " + ::testing::PrintToString(c.args));
        const Ran ran = run(*c.program, c.args);
        EXPECT_EQ(ran.status, 2);
        const std::string name = c.program->name;
        EXPECT_EQ(ran.err.rfind(name + ": " + c.what, 0), 0u) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_EQ(ran.out, "");
    }
    EXPECT_NE(::access(leftOver.c_str(), F_OK), 0);
}

}  // namespace
