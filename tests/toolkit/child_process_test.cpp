// Child processes through the toolkit: their lines, how they ended, their input and
// environment, and the bounds that keep a stuck one from stalling the caller.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <toolkit/ChildProcess.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs short /bin/sh scripts as real children and checks what the toolkit reports of them. Some
// tests go through runToEnd, which does everything in one call and returns a Finished; the others
// drive a ChildProcess by hand, from start through readLine and writeLine to wait, kill or the
// destructor. Scripts that must outstay a bound end in exec sleep 30, so the sleep takes over the
// shell's own pid and a signal hits it directly. The 30-second bounds are ceilings against a hang,
// not expected times.
toolkit::ChildSpec shell(const std::string& script) {
    return toolkit::ChildSpec{{"/bin/sh", "-c", script}};
}

// One script and the end it must report. A normal exit has signal 0; a death by signal has
// exitCode -1.
struct EndCase {
    const char* script;
    std::vector<std::string> lines;
    int exitCode;  // -1: ended by `signal`
    int signal;
    const char* described;
};

TEST(ChildProcess, ToldHowItEndedWithItsLines) {
    // The doubled backslash leaves the newline to the shell's printf. A last line without a
    // newline still counts, and a script that writes nothing gives no lines rather than one empty
    // line. $$ is the shell's own pid, so those scripts kill themselves.
    const std::vector<EndCase> cases = {
        {"printf 'a\\nb\\n'", {"a", "b"}, 0, 0, "exit code 0"},
        {"printf 'a\\nlast'; exit 3", {"a", "last"}, 3, 0, "exit code 3"},
        {"echo before; kill -TERM $$", {"before"}, -1, SIGTERM, "signal 15 (Terminated)"},
        {"kill -KILL $$", {}, -1, SIGKILL, "signal 9 (Killed)"},
        {"", {}, 0, 0, "exit code 0"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.script);
        const toolkit::Finished f = toolkit::runToEnd(shell(c.script), seconds(30));
        ASSERT_TRUE(f.started) << f.error;
        EXPECT_FALSE(f.timedOut);
        EXPECT_EQ(f.lines, c.lines);
        EXPECT_EQ(f.status.exitCode(), c.exitCode);
        EXPECT_EQ(f.status.exited(), c.exitCode >= 0);
        EXPECT_EQ(f.status.signal(), c.signal);
        EXPECT_EQ(f.status.describe(), c.described);
        // Checked for the killed children too: the memory figure must be there however the child
        // ended.
        EXPECT_GT(f.status.peakRssKb, 0);
    }
}

TEST(ChildProcess, AProgramThatIsNotThereDoesNotStart) {
    const toolkit::Finished f =
        toolkit::runToEnd(toolkit::ChildSpec({"/nonexistent/program"}), seconds(5));
    EXPECT_FALSE(f.started);
    EXPECT_NE(f.error.find("cannot start /nonexistent/program"), std::string::npos) << f.error;

    // With an empty spec there is no program to name, so the error differs. The object is then
    // destroyed without ever having had a child.
    toolkit::ChildProcess none;
    std::string error;
    EXPECT_FALSE(none.start(toolkit::ChildSpec(), &error));
    EXPECT_EQ(error, "no program given");
}

TEST(ChildProcess, AChildPastItsBoundIsKilledWithWhatItWrote) {
    const auto begin = std::chrono::steady_clock::now();
    // Without exec the sleep would be the shell's child: killing the shell would leave it holding
    // the output pipe open. The 300 ms must also be enough for the echo to arrive.
    const toolkit::Finished f =
        toolkit::runToEnd(shell("echo started; exec sleep 30"), milliseconds(300));
    // Well above the 300 ms bound for a slow machine, yet well below the 30 s sleep, so only a
    // kill can meet it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, seconds(10));
    EXPECT_TRUE(f.timedOut);
    EXPECT_EQ(f.status.signal(), SIGKILL);
    EXPECT_EQ(f.lines, std::vector<std::string>{"started"});
}

TEST(ChildProcess, ReadsWhatItIsToldAndSeesTheEnvironmentGiven) {
    ::setenv("TOOLKIT_TEST_KEPT", "kept", 1);
    ::setenv("TOOLKIT_TEST_REPLACED", "old", 1);
    toolkit::ChildSpec spec =
        shell("echo \"$TOOLKIT_TEST_KEPT $TOOLKIT_TEST_REPLACED\"; read line; echo \"got $line\"");
    // Names only one of the two variables. The expected "kept new" shows that the list is laid
    // over the inherited environment and does not replace it.
    spec.environment = {"TOOLKIT_TEST_REPLACED=new"};
    spec.pipeStdin = true;
    toolkit::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.start(spec, &error)) << error;
    std::string line;
    ASSERT_TRUE(child.readLine(&line, seconds(30)));
    EXPECT_EQ(line, "kept new");
    // The shell's read returns at a newline or at end of input. The pipe stays open here, so the
    // answer comes only because writeLine ends the line itself.
    ASSERT_TRUE(child.writeLine("hello"));
    ASSERT_TRUE(child.readLine(&line, seconds(30)));
    EXPECT_EQ(line, "got hello");
    EXPECT_FALSE(child.readLine(&line, seconds(30)));  // its output ended
    toolkit::ExitStatus status;
    ASSERT_TRUE(child.wait(seconds(30), &status));
    EXPECT_EQ(status.exitCode(), 0);
    // Gone and reaped: nothing more to wait for, and telling it fails rather than raising
    // SIGPIPE here.
    EXPECT_FALSE(child.wait(milliseconds(10), &status));
    EXPECT_FALSE(child.writeLine("late"));
    ::unsetenv("TOOLKIT_TEST_KEPT");
    ::unsetenv("TOOLKIT_TEST_REPLACED");
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFailsInsteadOfKillingThisProcess) {
    // Input is closed before the echo, so once "closed" has been read no reader is left on the
    // pipe and the write must fail. Writing earlier could still succeed into the pipe's buffer.
    toolkit::ChildSpec spec = shell("exec 0<&-; echo closed; exec sleep 30");
    spec.pipeStdin = true;
    toolkit::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.start(spec, &error)) << error;
    std::string line;
    ASSERT_TRUE(child.readLine(&line, seconds(30)));
    EXPECT_FALSE(child.writeLine("anyone?"));
    toolkit::ExitStatus status;
    // kill hands back the status itself, so no wait follows.
    ASSERT_TRUE(child.kill(&status));
    EXPECT_EQ(status.signal(), SIGKILL);
}

TEST(ChildProcess, WaitIsBoundedAndSignalReachesIt) {
    toolkit::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.start(shell("exec sleep 30"), &error)) << error;
    toolkit::ExitStatus status;
    // Running out of time must leave the child alone and still waitable, since the next wait has
    // to collect its status.
    EXPECT_FALSE(child.wait(milliseconds(50), &status));
    child.signal(SIGINT);
    ASSERT_TRUE(child.wait(seconds(30), &status));
    EXPECT_EQ(status.signal(), SIGINT);
}

TEST(ChildProcess, StderrGoesToTheFileGiven) {
    char path[] = "/tmp/toolkit-test-XXXXXX";
    // Only a unique name is needed: the descriptor is closed at once and the child's stderr is
    // directed to the path.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    toolkit::ChildSpec spec = shell("echo out; echo err >&2");
    spec.stderrPath = path;
    const toolkit::Finished f = toolkit::runToEnd(spec, seconds(30));
    EXPECT_EQ(f.lines, std::vector<std::string>{"out"});
    std::ifstream log(path);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str(), "err\n");
    std::remove(path);
}

TEST(ChildProcess, TheDestructorKillsAChildStillRunning) {
    // Kept outside the block, because the pid is needed after the object is gone.
    pid_t pid = -1;
    {
        toolkit::ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.start(shell("exec sleep 30"), &error)) << error;
        pid = child.pid();
    }
    // Reaped too: no such process any more.
    EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
