/*
 * Runs a child process with its stdout, and on request its stdin, on pipes. start spawns it and
 * gives the read end to a LineReader; readLine and writeLine then talk to it until wait or kill
 * collects its status through reap. mPid is above zero while a child has not been reaped, and
 * signal, wait and kill act only then. The output pipe stays open after reaping, which lets
 * runToEnd pick up the last lines.
 */
#include <toolkit/ChildProcess.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace toolkit {

namespace {

// This process's environment, with each setting replacing its namesake.
std::vector<std::string> childEnvironment(const std::vector<std::string>& settings) {
    std::map<std::string, std::string> byName;
    auto add = [&byName](const std::string& entry) {
        byName[entry.substr(0, entry.find('='))] = entry;
    };
    for (char** e = environ; *e != nullptr; ++e)
        add(*e);
    // Added last so that a setting overwrites the inherited entry: PATH=/a inherited and PATH=/b
    // set leave only PATH=/b.
    for (const auto& entry : settings)
        add(entry);
    std::vector<std::string> out;
    for (auto& entry : byName)
        out.push_back(entry.second);
    return out;
}

// Builds the null-terminated array posix_spawn takes. The pointers refer into `strings`, which
// must outlive the result unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

// Resetting to -1 makes a second call do nothing, so it cannot close a number since reused for
// another file.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

bool ExitStatus::exited() const {
    return WIFEXITED(waitStatus);
}

int ExitStatus::exitCode() const {
    // A child that did not exit normally gives -1, which no real exit code (0 to 255) equals.
    return exited() ? WEXITSTATUS(waitStatus) : -1;
}

bool ExitStatus::signaled() const {
    return WIFSIGNALED(waitStatus);
}

int ExitStatus::signal() const {
    return signaled() ? WTERMSIG(waitStatus) : 0;
}

std::string ExitStatus::describe() const {
    if (exited())
        return "exit code " + std::to_string(exitCode());
    if (signaled())
        return "signal " + std::to_string(signal()) + " (" + strsignal(signal()) + ")";
    return "wait status " + std::to_string(waitStatus);
}

bool ChildProcess::start(const ChildSpec& spec, std::string* error) {
    if (mPid > 0 || spec.argv.empty()) {
        *error = mPid > 0 ? "a child is running already" : "no program given";
        return false;
    }
    // Otherwise writing to a child that has ended would kill this process; with the signal
    // ignored, writeLine returns false instead. This holds for the whole process from here on.
    if (spec.pipeStdin)
        ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps the original pipe ends from surviving exec in a child; the copies dup2 makes
    // below lack the flag and do survive.
    if ((spec.pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("no pipe: ") + std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.pipeStdin)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!spec.stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, spec.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    std::vector<std::string> args = spec.argv;
    std::vector<std::string> env = childEnvironment(spec.environment);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    const int rc = posix_spawn(&mPid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are dropped here: while this process held out[1], reading the output would
    // never reach end of file.
    closeFd(in[0]);
    closeFd(out[1]);
    mStdin = in[1];
    mStdout = out[0];
    // posix_spawn returns the error number instead of setting errno, and mPid has no defined value
    // after a failure, so it is reset.
    if (rc != 0) {
        mPid = -1;
        closeFd(mStdin);
        closeFd(mStdout);
        *error = "cannot start " + spec.argv[0] + ": " + std::strerror(rc);
        return false;
    }
    mOutput = LineReader();
    mOutput.attach(mStdout);
    return true;
}

// Kills and reaps a child still running, so that no zombie is left.
ChildProcess::~ChildProcess() {
    ExitStatus status;
    kill(&status);
    closeFd(mStdin);
    closeFd(mStdout);
}

bool ChildProcess::readLine(std::string* line, std::chrono::milliseconds bound) {
    return mOutput.readLine(line, bound);
}

bool ChildProcess::writeLine(const std::string& line) {
    if (mStdin < 0)
        return false;
    const std::string text = line + "\n";
    size_t done = 0;
    // write may take only part of the text; the loop goes on from `done`.
    while (done < text.size()) {
        const ssize_t n = ::write(mStdin, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::closeStdin() {
    closeFd(mStdin);
}

void ChildProcess::signal(int number) {
    if (mPid > 0)
        ::kill(mPid, number);
}

// True only when `status` was filled in. After false, mPid tells the cases apart: above zero the
// child still runs, -1 means the wait itself failed.
bool ChildProcess::reap(int flags, ExitStatus* status) {
    rusage usage{};
    int waitStatus = 0;
    pid_t reaped;
    do {
        reaped = ::wait4(mPid, &waitStatus, flags, &usage);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;  // still running
    // Once reaped, the pid can go to another process, so it is forgotten before a later signal
    // could hit that one.
    mPid = -1;
    closeFd(mStdin);
    if (reaped < 0)
        return false;
    status->waitStatus = waitStatus;
    status->peakRssKb = usage.ru_maxrss;
    return true;
}

// Polls every 5 ms and tries the child before the deadline, so a bound of 0 still collects one
// that has ended.
bool ChildProcess::wait(std::chrono::milliseconds bound, ExitStatus* status) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (mPid > 0) {
        if (reap(WNOHANG, status))
            return true;
        if (mPid <= 0 || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool ChildProcess::kill(ExitStatus* status) {
    if (mPid <= 0)
        return false;
    ::kill(mPid, SIGKILL);
    // Without WNOHANG this blocks until the killed child is gone.
    return reap(0, status);
}

Finished runToEnd(const ChildSpec& spec, std::chrono::milliseconds bound) {
    Finished finished;
    ChildProcess child;
    finished.started = child.start(spec, &finished.error);
    if (!finished.started)
        return finished;
    // Reading and waiting share one deadline: of 1000 ms, 900 spent on reading leave 100 for the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto left = [deadline] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()));
    };
    std::string line;
    while (child.readLine(&line, left()))
        finished.lines.push_back(line);
    // The reading may have ended because the child closed its stdout or the time ran out, so the
    // child may still be running here.
    if (!child.wait(left(), &finished.status)) {
        finished.timedOut = true;
        child.kill(&finished.status);
    }
    // What a killed child had written still counts.
    while (child.readLine(&line, std::chrono::milliseconds(0)))
        finished.lines.push_back(line);
    const std::string rest = child.unfinishedLine();
    if (!rest.empty())
        finished.lines.push_back(rest);
    return finished;
}

}  // namespace toolkit
