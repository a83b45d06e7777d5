// A program run as a child process: its stdout read line by line, its stdin optionally a pipe
// from this process, its stderr this process's or appended to a file, its end awaited with a
// bound and told as an exit code or a signal.
//
//   toolkit::ChildProcess child;
//   toolkit::ChildSpec spec{{"/path/to/program", "--flag"}};
//   spec.environment = {"NAME=value"};  // over this process's own
//   if (!child.start(spec, &error)) ...
//   while (child.readLine(&line, std::chrono::seconds(30))) ...
//   toolkit::ExitStatus status;
//   if (child.wait(std::chrono::seconds(30), &status) && status.exitCode() == 0) ...
//
// Or all at once, output and status: toolkit::runToEnd(spec, bound).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <toolkit/LineReader.h>

namespace toolkit {

struct ChildSpec {
    ChildSpec() = default;
    explicit ChildSpec(std::vector<std::string> program, std::vector<std::string> settings = {})
        : argv(std::move(program)), environment(std::move(settings)) {}

    std::vector<std::string> argv;  // argv[0] is the program's path
    // "NAME=value" settings, each replacing its namesake in this process's environment.
    std::vector<std::string> environment;
    // A pipe for writeLine; otherwise the child reads this process's stdin. With one, a
    // SIGPIPE is ignored process-wide: a child that dies while told something must not take
    // this process with it.
    bool pipeStdin = false;
    // The file the child's stderr is appended to (made owner-only); empty: this process's.
    std::string stderrPath;
};

// How a child ended, from wait4.
struct ExitStatus {
    int waitStatus = 0;
    long peakRssKb = 0;  // the child's peak resident size

    bool exited() const;
    int exitCode() const;  // -1 when it did not exit
    bool signaled() const;
    int signal() const;  // 0 when no signal ended it
    // "exit code 3", "signal 9 (Killed)".
    std::string describe() const;
};

class ChildProcess {
  public:
    ChildProcess() = default;
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False with the reason in `error` when it cannot be started (no such program too).
    bool start(const ChildSpec& spec, std::string* error);

    pid_t pid() const { return mPid; }
    // The next whole line of its stdout, or false at the end of it or after `bound`.
    bool readLine(std::string* line, std::chrono::milliseconds bound);
    // What followed its last newline, once its stdout ended.
    std::string unfinishedLine() const { return mOutput.rest(); }
    // Needs pipeStdin; false once the child no longer reads.
    bool writeLine(const std::string& line);
    void closeStdin();
    // Sends `number` to a child not yet reaped.
    void signal(int number);
    // True once it ended within `bound`, reaped, with how in `status`.
    bool wait(std::chrono::milliseconds bound, ExitStatus* status);
    // SIGKILL, then reap: true once it is gone, with how in `status`.
    bool kill(ExitStatus* status);

  private:
    bool reap(int flags, ExitStatus* status);

    pid_t mPid = -1;
    int mStdin = -1;
    int mStdout = -1;
    LineReader mOutput;
};

struct Finished {
    bool started = false;
    std::string error;               // why it did not start
    std::vector<std::string> lines;  // its stdout; a last line without newline is kept too
    bool timedOut = false;           // killed when `bound` ran out; `status` tells the SIGKILL
    ExitStatus status;
};

// Starts `spec`, reads its stdout to the end and waits for it, killing it after `bound`.
Finished runToEnd(const ChildSpec& spec, std::chrono::milliseconds bound);

}  // namespace toolkit
